// Objects read back from an object stream: registered classes by tag or by name, collections
// of them, and the graph header around them.
#include <cstdint>

#include "core/exceptions.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  auto stream = fuzz::StreamOf(data, size);
  try {
    // A few objects one after another, as a stored window or form holds them.
    for (int i = 0; i < 4 && stream->GetPos() < stream->GetSize(); ++i) {
      core::tSObject* object = stream->Get();
      fuzz::Free(object);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
