// Stored data dialogs read back: a multi-page dialog with its page references, typed inputs
// with their pictures, filters and limits, bound clusters.
#include <cstdint>

#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDialogs();
  auto stream = fuzz::StreamOf(data, size);
  try {
    for (int i = 0; i < 2 && stream->GetPos() < stream->GetSize(); ++i) {
      core::tSObject* object = stream->Get();
      fuzz::FreeLoaded(object);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
