// Diagram files: any bytes opened as a ".SDF" through the opening routine (codes or the stream's
// error), and the same container read as a diagram for computing and for editing, every cell
// read, references looked up, the diagram computed and, when edited, saved. Whatever the bytes,
// the answer is a diagram, a code, a message or an error, never a crash or a hang.
#include <cstdint>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "forms/diagram.h"
#include "forms/forms_init.h"
#include "fuzz/core_support.h"
#include "platform/testing/memory_env.h"

namespace {
int NoBox(const std::string&, uint16_t) { return 13; }  // No (Cancel for OK and Cancel boxes)

void Exercise(forms::tDiagram& d, bool editing) {
  for (int i = 0; i < d.Definitions().Count() && i < 64; ++i) {
    const forms::tFldDef def = d.Definitions().At(i);
    std::string name;
    d.LinkFld(def.row, def.column, name);
    d.GetFld(def.row, def.column);
  }
  forms::CalcForm(d, nullptr);
  if (editing) {
    d.SetModified();
    d.Save();
  }
}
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
  const std::string id = forms::GetFileID();
  for (bool editing : {false, true}) {
    try {
      {
        core::tDosStream s("F.SDF", core::kStreamCreateMode);
        if (size > 0) s.WriteRaw(data, size);
      }
      int code = -1;
      std::unique_ptr<forms::tDiagram> d = forms::OpenDiagram("F.SDF", editing, id, code);
      if (d) Exercise(*d, editing);
    } catch (const std::exception&) {
      // The stream's or the diagram's error: the answer to damaged bytes.
    }
    // The container itself, whatever database it names.
    if (size <= forms::kDiagramIdSize) continue;
    try {
      auto s = std::make_unique<core::tRamStream>(4, 4096);
      s->WriteRaw(data + forms::kDiagramIdSize, size - forms::kDiagramIdSize);
      s->Seek(0);
      forms::tDiagram d(std::move(s), editing);
      Exercise(d, false);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
