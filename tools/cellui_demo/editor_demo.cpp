// The editor entry: a window with a stream editor, the standard questions, and a find dialog
// that always looks for "Вторая" (the dialog resources live with the program, not the demo).
#include "tools/cellui_demo/editor_demo.h"

#include <memory>

#include "cellui/cellui.h"
#include "core/memory_stream.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/testing/fault_env.h"
#include "platform/whole_files.h"

namespace demo {

namespace {
uint16_t DemoHook(int code, void* data) {
  if (code != dialogs::edFind) return dialogs::DoEditDialog(code, data);
  auto* rec = static_cast<dialogs::tFindDialogRec*>(data);
  const std::string find = "Вторая";
  rec->Find[0] = uint8_t(find.size());
  std::copy(find.begin(), find.end(), rec->Find + 1);
  rec->Options = 0;
  return cellui::cmOK;
}
}  // namespace

std::string RunEditorEntry() {
  using namespace cellui;
  dialogs::EditorDialogHook() = DemoHook;
  // A dialog: Esc ends its modal run.
  auto* w = new tDialog(tRect{{2, 1}, {62, 14}}, "Редактор");
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* ed = new dialogs::tStreamEditor(inner, nullptr, nullptr, nullptr);
  const std::string text = "Первая строка\r\nВторая строка\r\n";
  core::tRamStream s(16, 1024);
  s.WriteRaw(text.data(), text.size());
  ed->LoadFromStream(s, "demo");
  w->Insert(ed);
  ed->Select();
  Desktop()->ExecView(w);
  const std::string result = "Строк " + std::to_string(ed->Limit.Y) + ", длина " +
                             std::to_string(ed->BufLen) + (ed->Modified ? ", изменен" : "");
  DestroyView(w);
  dialogs::EditorDialogHook() = dialogs::DefEditorDialog;
  return result;
}

std::string RunFileEditEntry(const std::string& fault) {
  using namespace cellui;
  platform::Env& env = platform::GetEnv();
  platform::WriteWholeFile(env, "DEMO.TXT", "Первая строка\r\nВторая строка\r\n");
  platform::WriteWholeFile(env, "DEMO.BAK", "Старая копия\r\n");
  // The device of the faults: refusing new files, or full in the middle of a save: the new
  // text (up to 46 bytes) fits, the copy of the old one for the backup does not.
  platform::FaultEnv faults(&env);
  if (fault == "full") faults.DiskFullAfter(46);
  else if (fault == "readonly") faults.FailNth(platform::FaultEnv::Op::kCreate, 1, platform::kErrorWriteProtect);
  std::unique_ptr<platform::ScopedEnv> use;
  if (fault == "full" || fault == "readonly") use = std::make_unique<platform::ScopedEnv>(&faults);
  // The standard questions: the initial hook answers Cancel to everything, so a changed editor
  // could never be closed.
  dialogs::InitEditor();
  auto* w = new tDialog(tRect{{2, 1}, {62, 14}}, "Файл");
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  auto* ed = new dialogs::TFileEditor(inner, nullptr, nullptr, nullptr, "DEMO.TXT");
  w->Insert(ed);
  ed->Select();
  // The same file open for reading elsewhere, as another window's viewer holds it.
  dialogs::TTextBrowser* viewer =
      fault == "viewer" ? dialogs::TTextBrowser::OpenFile(tRect{{0, 0}, {10, 2}}, nullptr, nullptr, "DEMO.TXT")
                        : nullptr;
  Desktop()->ExecView(w);
  DestroyView(w);
  if (viewer != nullptr) DestroyView(viewer);
  use.reset();
  dialogs::EditorDialogHook() = dialogs::DefEditorDialog;
  auto whole = [&](const char* name) {
    std::string text;
    if (platform::ReadWholeFile(env, name, &text) != 0) return std::string("нет");
    const size_t size = text.size();
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "/");
    return text + " " + std::to_string(size);
  };
  return "TXT " + whole("DEMO.TXT") + "; BAK " + whole("DEMO.BAK");
}

}  // namespace demo
