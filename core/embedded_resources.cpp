// The program's own resources: the registry of items by module, type and upper-cased name,
// the read-only stream over one of them, and the loads of stored objects by name.
#include "core/embedded_resources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "platform/env.h"

namespace core {

// Keeps named byte strings in a process-wide map and serves them as read-only streams.
// Registration puts a shared, constant string into the map; Lookup hands out a further reference
// to it, which tResourceStream holds for its lifetime. For stored objects, RegisterObjectResource
// writes through a memory stream, and Get goes the other way: it opens the resource through
// GetForLoad, reads one object and disposes of the stream.
VT_DEFINE_CLASS(tResourceStream, tStream, 0)

namespace {

using Key = std::tuple<ModuleHandle, uint16_t, std::string>;

// The mutex guards the map only. The strings are constant once registered, so streams read them
// without the lock.
struct Registry {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<const std::string>> items;
};

// Built on the first call, so units can register from their init functions in whatever order these
// run.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::shared_ptr<const std::string> Lookup(ModuleHandle module, std::string_view name,
                                          uint16_t type) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.items.find(Key(module, type, UpperCase(name)));
  return it == r.items.end() ? nullptr : it->second;
}

constexpr uint16_t kObjectPageSize = 4096;

}  // namespace

void RegisterResource(std::string_view name, uint16_t type, std::string bytes,
                      ModuleHandle module) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Replacing an item drops only the map's reference; streams already open go on reading the old
  // bytes.
  r.items[Key(module, type, UpperCase(name))] = std::move(data);
}

void RegisterObjectResource(std::string_view name, tSObject* object, ModuleHandle module) {
  tRamStream stream(1, kObjectPageSize);
  stream.Put(object);
  std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
  // Reading must start from the beginning of what Put wrote. The object itself is not disposed of
  // here.
  stream.Seek(0);
  stream.ReadRaw(bytes.data(), bytes.size());
  RegisterResource(name, kObjectResourceType, std::move(bytes), module);
}

void UnregisterResource(std::string_view name, uint16_t type, ModuleHandle module) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.items.erase(Key(module, type, UpperCase(name)));
}

bool ResourceExists(ModuleHandle module, std::string_view name, uint16_t type) {
  return Lookup(module, name, type) != nullptr;
}

std::string ModuleFileName(ModuleHandle module) {
  // Another module has an empty name, and the message about a missing resource then shows empty
  // quotes for it.
  if (module != kMainInstance) return {};
  return SystemFileName(platform::GetEnv().ProgramFilePath());
}

// tResourceStream ------------------------------------------------------------------------------

tResourceStream::tResourceStream(ModuleHandle module, uint16_t type, std::string_view name)
    : tStream(1) {
  data_ = Lookup(module, name, type);
  if (data_ == nullptr) {
    const std::string upper = UpperCase(name);
    Raise(ELog(EError(Format("Ресурс \"%s\" отсутствует в модуле \"%s\".", upper.c_str(),
                             ModuleFileName(module).c_str())),
               1));
  }
  // Sizes are kept in 32 bits: a resource is never cut to a smaller one.
  if (data_->size() > static_cast<size_t>(INT32_MAX)) RaiseException(stSizeLimit, 0);
  size_ = static_cast<int32_t>(data_->size());
}

void tResourceStream::Read(void* buffer, uint16_t count) {
  // The sum is taken in 64 bits, as a position near the 32-bit limit plus count would overflow.
  // With a size of 10 and position 8, a count of 2 passes and 3 raises.
  if (position_ < 0 || int64_t{position_} + count > size_) RaiseException(stReadError, 0);
  std::memcpy(buffer, data_->data() + position_, count);
  position_ += count;
}

void tResourceStream::Seek(int32_t position) {
  // The size itself is allowed and means the end of the data. Negative positions are not tested
  // here but in Read.
  if (position > size_) RaiseException(stReadError, 0);
  tStream::Seek(position);
}

void tResourceStream::Write(const void*, uint16_t) {
  RaiseException(stWriteError, 0);
}

void tResourceStream::Truncate() {
  RaiseException(stWriteError, 0);
}

// Loads by name ----------------------------------------------------------------------------------

tStream* GetStreamForLoadResource(ModuleHandle module, std::string_view name, uint16_t type,
                                  bool skip_check) {
  // With skip_check the lookup is left to the constructor, which raises for a missing name where
  // this line would answer nil.
  if (!skip_check && !ResourceExists(module, name, type)) return nullptr;
  return new tResourceStream(module, type, name);
}

tStream* GetForLoad(ModuleHandle module, std::string_view name, bool skip_check) {
  return GetStreamForLoadResource(module, name, kObjectResourceType, skip_check);
}

tSObject* Get(ModuleHandle module, std::string_view name, bool skip_check) {
  Owned<tStream> stream(GetForLoad(module, name, skip_check));
  if (stream == nullptr) return nullptr;
  tSObject* object = stream->Get();
  DisposeObject(stream);
  return object;
}

}  // namespace core
