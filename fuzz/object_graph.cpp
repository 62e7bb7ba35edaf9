// Object graphs read back: references between the objects of a graph resolved through its
// reference table, and attached objects that restore their event handlers on their host.
// What loads is stored again and read back, so that every restored reference is followed.
#include <cstdint>

#include "core/exceptions.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::RegisterGraphClasses();
  auto stream = fuzz::StreamOf(data, size);
  core::tSObject* object = nullptr;
  core::tSObject* again = nullptr;
  try {
    object = stream->Get();
    core::tRamStream copy(0, 4096);
    copy.Put(object);
    copy.Seek(0);
    again = copy.Get();
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::Free(again);
  fuzz::Free(object);
  return 0;
}
