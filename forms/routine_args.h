// The library's own helpers of the routine groups: arguments off the value stack, short strings
// in place, object references through the machine's handle table, program types as the record
// layer's field types. Not for upper layers.
#ifndef FORMS_ROUTINE_ARGS_H_
#define FORMS_ROUTINE_ARGS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/coding.h"
#include "core/sobject.h"
#include "forms/proc_lang.h"

namespace forms {

// The groups fill their slots of the routine table.
void AddPageRoutines(tRoutine* table);
void AddDatabaseRoutines(tRoutine* table);
void AddDialogRoutines(tRoutine* table);

namespace args {

inline constexpr const char* kBadParameter = "Неверный параметр";
// The value type under which the routines keep objects of their own in the handle table.
inline constexpr uint8_t kObjectRef = 13;

// A variable parameter: the data-segment offset of the variable and its type code.
struct tVarRef {
  uint16_t offset = 0;
  uint8_t type = 0;
};

inline tVarRef PopVarRef(TProcLang& m) {
  const uint8_t* r = m.Pop(3);
  return {core::GetU16(r), r[2]};
}

inline std::string ShortOf(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

inline void PutShort(uint8_t* p, std::string_view s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
  std::memset(p + 1 + n, 0, 255 - n);
}

inline uint32_t PopRef(TProcLang& m) { return static_cast<uint32_t>(m.PopLong()); }
inline void PushRef(TProcLang& m, uint32_t id) { m.PushLong(static_cast<int32_t>(id)); }
inline void PushBool(TProcLang& m, bool v) { m.PushByte(v ? 1 : 0); }

// The object a reference names when it is of class T; null for an empty, stale or foreign one.
template <class T>
T* ObjectAs(TProcLang& m, uint32_t id) {
  return id == 0 ? nullptr : dynamic_cast<T*>(m.Objects().Find(id));
}

// The record layer's field type of a program value type (0 for objects and unknown types).
uint8_t FieldTypeOf(unsigned value_type);

// A text a program holds through a pointer variable (type 23) that is no data-segment text:
// a text field's value read by the database routines.
class tHeldText : public core::tSObject {
 public:
  explicit tHeldText(std::string text) : text(std::move(text)) {}
  std::string text;
};

// The text a pointer value names: a data-segment text (routine 89) or a held text.
bool PointerText(TProcLang& m, uint32_t id, std::string& text);

}  // namespace args
}  // namespace forms

#endif  // FORMS_ROUTINE_ARGS_H_
