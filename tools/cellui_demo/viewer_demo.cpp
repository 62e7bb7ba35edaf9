// The viewer entry: a window paging through a generated text of a thousand lines; the top's
// byte offset goes to the status line when it closes.
#include <algorithm>

#include "cellui/cellui.h"
#include "core/memory_stream.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "tools/cellui_demo/editor_demo.h"

namespace demo {

namespace {
// A file of `size` bytes that takes no room: zeros, then a last line.
bool MakeSparseFile(const char* name, int64_t size) {
  platform::Env& env = platform::GetEnv();
  const std::string tail = "\r\nконец\r\n";
  platform::OpenMode mode;
  mode.write = true;
  mode.creation = platform::Creation::kCreateAlways;
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(name, mode, &h) != 0) return false;
  size_t done = 0;
  const int64_t at = std::max<int64_t>(size - int64_t(tail.size()), 0);
  bool ok = env.SetFileSize(h, at) == 0 && env.WriteFileAt(h, at, tail.data(), tail.size(), &done) == 0 &&
            done == tail.size();
  ok = env.CloseFile(h) == 0 && ok;
  return ok;
}
}  // namespace

std::string RunViewerEntry(int64_t sparse) {
  using namespace cellui;
  auto* w = new tDialog(tRect{{2, 1}, {62, 14}}, "Просмотр");
  tRect inner;
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  dialogs::TTextBrowser* v = nullptr;
  if (sparse > 0) {
    if (!MakeSparseFile("SPARSE.TXT", sparse)) {
      DestroyView(w);
      return "Нет файла SPARSE.TXT";
    }
    v = dialogs::TTextBrowser::OpenFile(inner, nullptr, nullptr, "SPARSE.TXT");
  } else {
    auto* s = new core::tRamStream(64, 1024);
    for (int i = 1; i <= 1000; ++i) {
      // Every other line ends the Linux way.
      const std::string line = "Строка " + std::to_string(i) + "\tконец" + (i % 2 ? "\r\n" : "\n");
      s->WriteRaw(line.data(), line.size());
    }
    v = new dialogs::TTextBrowser(inner, nullptr, nullptr, s);
  }
  w->Insert(v);
  v->Select();
  Desktop()->ExecView(w);
  const std::string result = "Верх " + std::to_string(v->Top()) + " из " +
                             std::to_string(v->StreamSize());
  DestroyView(w);
  if (sparse > 0) platform::GetEnv().DeleteFile("SPARSE.TXT");
  return result;
}

}  // namespace demo

namespace demo {

namespace {
// A dialog around one view: Esc ends its modal run.
cellui::tDialog* Frame(const char* title, cellui::tRect& inner) {
  auto* w = new cellui::tDialog(cellui::tRect{{2, 1}, {62, 14}}, title);
  w->GetExtent(inner);
  core::tRect_Grow(inner, -1, -1);
  return w;
}
}  // namespace

std::string RunMemoEntry() {
  using namespace cellui;
  uint8_t data[256] = {};
  const std::string text = "Заметка   ";
  std::copy(text.begin(), text.end(), data);
  tRect inner;
  tDialog* w = Frame("Мемо", inner);
  auto* memo = new dialogs::TMemo(inner, nullptr, nullptr, nullptr, sizeof data, data);
  w->Insert(memo);
  memo->Select();
  Desktop()->ExecView(w);
  memo->StoreData();
  DestroyView(w);
  return "Мемо: " + std::string(reinterpret_cast<const char*>(data)) + ".";
}

}  // namespace demo
