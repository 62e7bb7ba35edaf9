// The program's own resources: named binary items built into the program (dialogs, status
// lines, string collections, stored requests, schemas), registered by the units that own
// them and read back by name as object streams. Items of type 55 each hold one object as
// tStream::Put writes it.
//
// A Linux program carries no resource section, so a unit registers its items from its init
// function: bytes made at build time, or an object it builds and stores with our own stream
// writer. Names are found ignoring case (they are kept upper-cased); the type is part of the
// key. Registration and lookup may come from any thread.
#ifndef CORE_EMBEDDED_RESOURCES_H_
#define CORE_EMBEDDED_RESOURCES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/object_stream.h"
#include "core/res_strings.h"

namespace core {

// The type of resources that hold one stored object.
inline constexpr uint16_t kObjectResourceType = 55;

// Adds, or replaces, the item `name` of `type` in the module.
void RegisterResource(std::string_view name, uint16_t type, std::string bytes,
                      ModuleHandle module = kMainInstance);
// Stores the object with tStream::Put (its class must be a registered stream type) and
// registers the bytes under type 55.
void RegisterObjectResource(std::string_view name, tSObject* object,
                            ModuleHandle module = kMainInstance);
void UnregisterResource(std::string_view name, uint16_t type, ModuleHandle module = kMainInstance);
bool ResourceExists(ModuleHandle module, std::string_view name, uint16_t type);
// The file name a module is known by in messages: the program file for the main module.
std::string ModuleFileName(ModuleHandle module);

// A read-only stream over one registered resource (element size 1). It keeps the bytes alive
// even when the resource is unregistered meanwhile.
class tResourceStream : public tStream {
  VT_CLASS(tResourceStream)
 public:
  // A missing resource raises the logged EError "Ресурс "%s" отсутствует в модуле "%s"."
  // with the name and the module's file name; one of 2 GB or more raises status -8.
  tResourceStream(ModuleHandle module, uint16_t type, std::string_view name);

  // Status -3 when the position is negative or position + count passes the size.
  void Read(void* buffer, uint16_t count) override;
  // Status -3 beyond the size.
  void Seek(int32_t position) override;
  // Read-only: status -4.
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override;

 private:
  std::shared_ptr<const std::string> data_;
};

// Nil when the module has no resource of that type under the name, unless `skip_check`
// (then a missing one raises as tResourceStream does); else a new stream over it, which the
// caller owns.
tStream* GetStreamForLoadResource(ModuleHandle module, std::string_view name, uint16_t type,
                                  bool skip_check);
// The same for type 55.
tStream* GetForLoad(ModuleHandle module, std::string_view name, bool skip_check);
// The object stored in the module's resource of type 55 (the caller owns it); nil when the
// resource is missing.
tSObject* Get(ModuleHandle module, std::string_view name, bool skip_check);

}  // namespace core

#endif  // CORE_EMBEDDED_RESOURCES_H_
