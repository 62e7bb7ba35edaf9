// The data dialogs' side of the fuzz targets.
#include "fuzz/dialog_support.h"

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "dialogs/macros.h"
#include "fuzz/core_support.h"

namespace fuzz {

namespace {
// Set once the desktop's start has registered everything StartDialogs would.
bool g_desktop_started = false;
}  // namespace

void StartDialogs() {
  // StartDesktop has already run InitViews and InitDialogs when this flag is set, so registering
  // again is skipped.
  if (g_desktop_started) return;
  static const bool started = [] {
    cellui::InitViews();
    cellui::InitDialogsUnit();
    dialogs::InitDialogs();
    return true;
  }();
  (void)started;
}

// A null object fails the cast and goes to Free like any object that is not a view.
void FreeLoaded(core::tSObject*& object) {
  if (auto* view = dynamic_cast<cellui::tView*>(object)) {
    try {
      cellui::DestroyView(view);
    } catch (const core::Exception&) {
    }
    // Cleared even when DestroyView threw, so the caller is never left with a pointer to a view
    // that may be half freed.
    object = nullptr;
    return;
  }
  Free(object);
}

namespace {

// Takes over the view: it is written to a memory stream and destroyed, so the caller must not use
// it afterwards.
std::vector<uint8_t> Stored(cellui::tView* view) {
  core::tRamStream s(0, 4096);
  s.Put(view);
  cellui::DestroyView(view);
  std::vector<uint8_t> bytes(size_t(s.GetSize()));
  // Put leaves the position behind the written bytes, so reading them back has to start from 0.
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::vector<std::vector<uint8_t>> DialogSeedForms() {
  using cellui::tRect;
  // The inputs are given addresses of these variables; being static, they start zeroed and outlive
  // every view made here.
  static uint8_t text[32];
  static uint16_t day;
  static double price;
  auto* pages = new dialogs::tMultiDialog(tRect{{0, 0}, {40, 8}}, "Pages");
  auto* name = new dialogs::TInputString(text, tRect{{12, 2}, {30, 3}}, 20);
  pages->MultiInsert(name, 1);
  // The label is given a pointer to the input it belongs to, so the input is created first and
  // both go on page 1.
  pages->MultiInsert(new cellui::tLabel(tRect{{2, 2}, {11, 3}}, "~N~ame", name), 1);
  pages->MultiInsert(new dialogs::TInputDate(&day, tRect{{12, 2}, {24, 3}}, "##/##/####"), 2);
  pages->MultiInsert(new dialogs::TInputDouble(&price, tRect{{12, 4}, {24, 5}}, 10, 2), 2);
  pages->Insert(new cellui::tButton(tRect{{26, 5}, {36, 7}}, "OK", cellui::cmOK, cellui::bfDefault));
  std::vector<std::vector<uint8_t>> forms;
  forms.push_back(Stored(pages));
  auto* code = new dialogs::TInputWord(text, tRect{{0, 0}, {8, 1}}, 5, 1, 900);
  code->SetFlags(dialogs::ifRequired | dialogs::ifZeroPad);
  forms.push_back(Stored(code));
  forms.push_back(Stored(new dialogs::TInputBoolean(
      text, tRect{{0, 0}, {12, 2}}, cellui::NewSItem("No", cellui::NewSItem("Yes", nullptr)))));
  return forms;
}

void StartDesktop() {
  StartCore();
  static const bool started = [] {
    cellui::InitViews();
    cellui::InitApplicationUnit();
    // Static, because the window has to outlive this lambda, which runs only once.
    static cellui::tCellWindow window(std::make_unique<cellui::tHeadlessDevice>(80, 25));
    cellui::InitConsole();
    dialogs::InitDialogs();
    auto* app = new cellui::TApplication();
    app->Init();
    dialogs::MacroSystem() = new dialogs::tMacroSystem();
    dialogs::MacroSystem()->RemoveHandlers();
    // Set last, so a start that throws midway leaves the flag false.
    g_desktop_started = true;
    return true;
  }();
  (void)started;
}

void EmptyDesktop() {
  cellui::TDeskTop* desk = cellui::Desktop();
  for (cellui::tView* v = desk->First(); v != nullptr;) {
    // Fetched before v is destroyed, since its link cannot be read afterwards.
    cellui::tView* next = v->NextView();
    if (v != desk->Background) {
      // Taken off the desktop first, so that a DestroyView that throws does not leave the view in
      // the list being walked.
      desk->Delete(v);
      try {
        cellui::DestroyView(v);
      } catch (const core::Exception&) {
      }
    }
    v = next;
  }
}

}  // namespace fuzz
