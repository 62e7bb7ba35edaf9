// Type descriptions: the kinds of types, the item types that decide how a list releases its
// items, and the published properties of a class (its metaclass record lists them).
#ifndef CORE_TYPE_INFO_H_
#define CORE_TYPE_INFO_H_

#include <cstdint>

#include "core/object_base.h"

namespace core {

// Kinds of types. Stored by the filer with a list's item type: never renumber.
enum tTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkArray = 13,
  tkRecord = 14,
  tkInterface = 15,
  tkInt64 = 16,
  tkDynArray = 17,
};

// An item type. Items of a list are untyped references; the type says what they point at.
struct tTypeInfo {
  tTypeKind kind;
  const char* name;
  // The class of a class type; null otherwise.
  const TMetaClass* class_type = nullptr;
  // For value kinds that own a heap block (floating point, short text, set, record, ...):
  // finalises and frees the item. Null: the block is freed as raw memory.
  void (*release)(void* item) = nullptr;
};

// The 32-bit signed integer type; items are values held in the reference itself.
const tTypeInfo* TypeInfoInteger();
// The 32-bit unsigned integer type, given to loaded integer items.
const tTypeInfo* TypeInfoCardinal();
// Long text: every item is a heap std::string owned by the list.
const tTypeInfo* TypeInfoLongString();
// The type of a class; one record per class, kept for the whole run.
const tTypeInfo* ClassTypeInfo(const TMetaClass* meta);

// A published property of a class.
struct PropInfo {
  const char* name;
  tTypeKind kind;
  // For a method property: sets it on the object to an empty method.
  void (*clear_method)(TObject* object) = nullptr;
};

}  // namespace core

#endif  // CORE_TYPE_INFO_H_
