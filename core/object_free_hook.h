// The class library's part in freeing objects: before a persistent object goes, its published
// method properties (its handlers) are cleared, so no handler reference outlives it.
#ifndef CORE_OBJECT_FREE_HOOK_H_
#define CORE_OBJECT_FREE_HOOK_H_

#include <vector>

#include "core/object_base.h"
#include "core/type_info.h"

namespace core {

// The free hook: asks the hook it was installed in front of (none: yes), then clears every
// published method property of a tPersistent. Answers the earlier hook's answer.
bool DisposeObjectRef(TObject* object);
// Puts DisposeObjectRef in front of the hook in force; RemoveObjectFreeHook puts that back.
void InstallObjectFreeHook();
void RemoveObjectFreeHook();

// The published properties of the class and its ancestors (ancestors' first) whose kind is in
// `kinds` (a bit per tTypeKind); their number.
int GetPropListEx(const TMetaClass* meta, uint32_t kinds, std::vector<const PropInfo*>& list);

}  // namespace core

#endif  // CORE_OBJECT_FREE_HOOK_H_
