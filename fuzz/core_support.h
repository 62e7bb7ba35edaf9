// The core's side of the fuzz targets: the object-stream units started once, the program log
// silenced, and fuzzed bytes as an object stream in memory.
#ifndef FUZZ_CORE_SUPPORT_H_
#define FUZZ_CORE_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/memory_stream.h"
#include "core/object_stream.h"

namespace fuzz {

// The runtime, named events, object streams and collections, once per process.
void StartCore();
// The database layer's types and converters, once per process (after StartCore).
void StartDbLayer();
// Registers the two classes below for streams (object graphs only), once per process.
void RegisterGraphClasses();

// An id and a reference to another node it does not own.
class FuzzNode : public core::tSObject {
  VT_CLASS(FuzzNode)
 public:
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  uint8_t id = 0;
  FuzzNode* peer = nullptr;
};

// Attached to its host node: stored with it, restores its handlers on it, freed with it.
class FuzzRider : public core::tSObject {
  VT_CLASS(FuzzRider)
 public:
  FuzzRider() = default;
  explicit FuzzRider(FuzzNode* host);
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  FuzzNode* host = nullptr;
};
// Frees the object (DisposeObject) and clears the reference; an exception of its closing is
// a refusal like any other and is dropped.
void Free(core::tSObject*& object);

// A memory stream holding the bytes, positioned at 0.
std::unique_ptr<core::tRamStream> StreamOf(const uint8_t* data, size_t size);

}  // namespace fuzz

#endif  // FUZZ_CORE_SUPPORT_H_
