// The registry of stream types: which class Get builds for a class name or an old numeric tag
// read from an object stream. Units register their classes in their initialisation; the
// registry is only read afterwards.
#ifndef CORE_STREAM_REGISTRY_H_
#define CORE_STREAM_REGISTRY_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/object_base.h"

namespace core {

// One registered class. In memory only: the record is never stored.
struct tStreamRec {
  int16_t StoreID = 0;  // the class's stream number, -1 when registered under a name
  const TMetaClass* Class = nullptr;
  uint8_t Name[256] = {};  // short string: the alias, empty otherwise
};

// Registers a tSObject class. With a name, under that name (an old class name the class
// replaces); else under its StoreID when that is not 0, and by its own name in any case.
// A clash raises a plain exception.
void RegisterTypeAs(const TMetaClass* cls, int16_t store_id, std::string_view name);
// RegisterTypeAs(cls, cls's StoreID, ""): the number the class's virtual StoreID answers, so a
// descendant that inherits a number without overriding StoreID clashes with its ancestor.
void RegisterType(const TMetaClass* cls);
void RegisterTypes(std::initializer_list<const TMetaClass*> classes);
// With a name: the first record whose name or class name equals it ignoring case; without
// one and with a StoreID other than 0: the first record of that StoreID; else null.
const tStreamRec* IsRegistred(int16_t store_id, std::string_view name);

// What Get builds for a tag read from a stream: a class name (tag -1) or an old numeric tag;
// null when nothing is registered for it.
const TMetaClass* FindStreamClass(std::string_view name);
const TMetaClass* FindStreamClass(int16_t tag);

// The unit's start creates the registry, before any unit registers; its end frees it.
void InitObjectStreams();
void DoneObjectStreams();

}  // namespace core

#endif  // CORE_STREAM_REGISTRY_H_
