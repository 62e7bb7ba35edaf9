// Electronic forms: any bytes after the identification opened as a ".ELF" for computing and
// for editing, every cell read, the form played and, when edited, saved. Whatever the bytes,
// the answer is a form, the message that the file holds none, or the stream's error.
#include <cstdint>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "forms/el_form.h"
#include "forms/forms_init.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

namespace {
int NoBox(const std::string&, uint16_t) { return 11; }  // Cancel
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDbLayer();
  static const bool started = (forms::InitForms(), true);
  (void)started;
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  core::ScopedHook<&core::SetMessageBoxHook> boxes(NoBox);
  for (int mode : {0, 1}) {
    try {
      {
        core::tDosStream s("F.ELF", core::kStreamCreateMode);
        const std::string id(forms::kElfIdSize, '\0');
        s.WriteRaw(id.data(), id.size());
        if (size > 0) s.WriteRaw(data, size);
      }
      std::unique_ptr<forms::tElForm> form = forms::LoadElForm("F.ELF", mode);
      if (!form) continue;
      for (int i = 0; i < form->Definitions().Count() && i < 64; ++i) {
        const forms::tFldDef d = form->Definitions().At(i);
        form->GetFld(d.row, d.column);
      }
      core::tRamStream out(4, 4096);
      form->PlayForm(out);
      if (mode == 1) {
        form->SetModified();
        form->CopyToOriginal();
      }
    } catch (const std::exception&) {
      // The stream's or the form's error: the answer to damaged bytes.
    }
  }
  return 0;
}
