// Records read back from an object stream (definitions, then the values of a memory record):
// every field's value turned into its display text, with and without a number width, and read
// as a number and a flag where its type has one, then the record copied and stored again.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  auto stream = fuzz::StreamOf(data, size);
  core::tSObject* object = nullptr;
  try {
    object = stream->Get();
    auto* record = dynamic_cast<dblayer::tIARecord*>(object);
    if (record != nullptr && record->DataIsSet()) {
      const int count = record->FieldNum();
      for (int n = 1; n <= count && n <= 256; ++n) {
        try {
          (void)record->FieldToStr(n);
          (void)record->NumFieldToStr(n, 12, 2, 40);
          (void)record->GetAsStringByNumber(n);
          (void)record->GetAsIntegerByNumber(n);
          (void)record->GetAsBooleanByNumber(n);
        } catch (const core::Exception&) {
          // A field without that reading says so in the system's words.
        }
      }
      core::tSObject* copy = record->CopyIRec();
      core::tRamStream again(0, 4096);
      again.Put(copy);
      fuzz::Free(copy);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::Free(object);
  return 0;
}
