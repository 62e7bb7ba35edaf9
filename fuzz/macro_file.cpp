// Keyboard macros read back from the state a macro file or a desktop file holds (the text
// "TEVENT.KBDSTATE" and the macro collection).
#include <cstdint>

#include "core/exceptions.h"
#include "dialogs/macros.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDialogs();
  auto stream = fuzz::StreamOf(data, size);
  dialogs::tMacroSystem system;
  system.RemoveHandlers();
  try {
    system.Load(*stream);
    for (int i = 0; system.Valid() && i < system.Macros->Count(); ++i) {
      const dialogs::tMacroDef* m = system.Macros->At(i);
      for (int k = 1; k <= m->GetLen() && k < 100; ++k) m->GetAt(k);
      dialogs::KeyToString(m->HotKey.KeyCode, m->HotKey.Shift);
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
