// Resource files of objects: the header found from the stream's position, the index after the
// data, the label, and every stored object read back by its key.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/resource_file.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  core::tResourceFile* file = nullptr;
  try {
    file = new core::tResourceFile(fuzz::StreamOf(data, size).release());
    (void)file->Label();
    std::string key;
    for (int i = 0; i < file->Count() && i < 16; ++i) {
      file->KeyAt(i, key);
      core::tSObject* object = file->Get(key);
      fuzz::Free(object);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  core::tSObject* object = file;
  fuzz::Free(object);
  return 0;
}
