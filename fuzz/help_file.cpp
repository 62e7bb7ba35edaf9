// Help files read back: the header, the index and every topic it names, folded to two widths
// with their cross references placed.
#include <cstdint>

#include "core/exceptions.h"
#include "dialogs/help_file.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDialogs();
  auto stream = fuzz::StreamOf(data, size);
  try {
    dialogs::THelpFile file(*stream);
    const int count = int(file.Index().Count());
    for (int n = 0; n < count && n < 64; ++n) {
      dialogs::THelpTopic* topic = file.GetTopic(n);
      for (int16_t width : {int16_t(10), int16_t(78)}) {
        topic->SetWidth(width);
        for (int line = 1, lines = topic->NumLines(); line <= lines && line < 200; ++line)
          topic->GetLine(line);
      }
      delete topic;
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
