// The registry of persistent classes, looked up by name without regard to case.
#ifndef CORE_CLASS_REGISTRY_H_
#define CORE_CLASS_REGISTRY_H_

#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/object_base.h"
#include "core/res_strings.h"

namespace core {

// Registers the class and each ancestor up to tPersistent that is not registered yet; stops
// at the first one registered. A different class of the same name raises EFilerError
// "Класс с именем "%s" уже существует".
void RegisterClass(const TMetaClass* meta);
void RegisterClasses(std::initializer_list<const TMetaClass*> classes);
// The first registered class of that name, case ignored; null when none.
const TMetaClass* GetClass(std::string_view name);
// Removes the classes of a module (every class when no module is given). Every class of this
// program lives in the main module.
void UnRegisterModuleClasses(std::optional<ModuleHandle> module = std::nullopt);
// Whether the class is registered.
bool IsClassRegistered(const TMetaClass* meta);

// The unit's start and end (start-up table): the object free hook goes in front of the one
// found, the registry is created and tList and tStrings are registered; the end removes the
// program's classes, frees the registry and puts the earlier free hook back.
void InitClassLibrary();
void DoneClassLibrary();

}  // namespace core

#endif  // CORE_CLASS_REGISTRY_H_
