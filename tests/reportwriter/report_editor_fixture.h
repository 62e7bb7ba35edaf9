// The report-form editor in its window on a headless screen, run modally while a script of
// steps goes in at each rest (a check, then keys); the field dialog answered by the test.
#ifndef TESTS_REPORTWRITER_REPORT_EDITOR_FIXTURE_H_
#define TESTS_REPORTWRITER_REPORT_EDITOR_FIXTURE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reportwriter/report_editor.h"
#include "tests/reportwriter/reportwriter_fixture.h"
#include "tests/reportwriter/rw_ui_fixture.h"

namespace reportwriter::testing {

using cellui::TEvent;
using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

inline TEvent Shifted(uint16_t key) { return KeyEv(key, cellui::kbShift); }
// Ctrl+K and the letter's key (its scan code and small letter), for the two-key commands.
inline std::vector<TEvent> CtrlK(uint16_t letter_key) { return {KeyEv(cellui::kbCtrlK, cellui::kbCtrl), KeyEv(letter_key)}; }
inline constexpr uint16_t kKeyB = 0x3062, kKeyK = 0x256B, kKeyC = 0x2E63, kKeyV = 0x2F76, kKeyF = 0x2166;

class ReportEditorTest : public ReportWriterTest {
 protected:
  struct Step {
    Step(std::vector<TEvent> k, std::function<void()> c = nullptr) : keys(std::move(k)), check(std::move(c)) {}
    std::vector<TEvent> keys;
    std::function<void()> check;
  };

  void SetUp() override {
    ReportWriterTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    browsers::InitBrowsers();
    seam_.emplace(tFieldDialogSeam{
        [this](tFSCol&, tARField& f, bool read_only) {
          calls.push_back((read_only ? "view " : "edit ") + f.Name);
          return accept && !read_only;
        },
        [this](tFSCol&, tFFStr& line, int position) -> tARField* {
          calls.push_back("add " + std::to_string(position));
          if (!accept) return nullptr;
          auto* f = new tRFStr();
          f->Name = "Новое";
          f->Text = "новое";
          f->Width = 5;
          line.AtInsert(position, f);
          f->SetOwnStr(&line);
          return f;
        },
        [this](tFSCol&, tARField& f) -> tARField* {
          calls.push_back("double " + f.Name);
          if (!accept) return nullptr;
          tARField* copy = f.CopyInstance();
          tFFStr* line = f.OwnStr();
          line->AtInsert(line->IndexOf(&f) + 1, copy);
          copy->SetOwnStr(line);
          return copy;
        },
        [this](tFSCol&, tARField& f) {
          calls.push_back("delete " + f.Name);
          if (!accept) return false;
          tARField* gone = &f;
          core::DisposeObject(gone);
          return true;
        }});
  }
  void TearDown() override {
    CloseWindow();
    seam_.reset();
    browsers::DoneBrowsers();
    headless_.reset();
    ReportWriterTest::TearDown();
  }

  // A form of three lines: a header of two texts, a body of three fields (the second not
  // printing, the third with a markup command), a line of one parameter field.
  core::Owned<tFSCol> SampleForm() {
    core::Owned<tFSCol> form = TreeForm();
    tFFStr* head = AddLine(*form, kStrPageHeader);
    Text(head, "Заг1", "Отчёт", 8);
    Text(head, "Заг2", "Итоги", 6);
    tFFStr* body = AddLine(*form);
    Text(body, "А", "альфа", 6);
    Text(body, "Б", "скрыто", 7)->PrintFlags = kPfNoPrint;
    Text(body, "В", "#BLD#жирно", 12);
    tFFStr* tail = AddLine(*form);
    auto* p = Add<tRFParam>(tail, "П");
    p->Text = kParFirstPage;
    p->Width = 10;
    return form;
  }
  static tRFStr* Text(tFFStr* line, const std::string& name, const std::string& text, int width) {
    auto* f = Add<tRFStr>(line, name);
    f->Text = text;
    f->Width = uint8_t(width);
    return f;
  }
  std::string WriteForm(tFSCol& form, const std::string& name = "FORM.RWF") {
    CloseWindow();
    const std::string path = dir_ / name;
    SaveRWF(form, path);
    return path;
  }

  // Opens the editor's window of the file modally and runs the steps, one at each rest; after
  // the last the window ends without its close check (the editor stays for the test).
  void Drive(const std::string& name, bool read_only, std::vector<Step> steps) {
    CloseWindow();
    window_ = OpenReportFileEx(name, read_only, true);
    editor = ReportWriterOf(window_);
    RunSteps(std::move(steps), [this] { cellui::Desktop()->ExecView(window_); });
  }
  // Runs `run` (which runs something modally) with the steps going in at its rests.
  void RunSteps(std::vector<Step> steps, const std::function<void()>& run) {
    size_t next = 0;
    int idle = 0;
    cellui::testing_support::Hook hook([&](core::tEventCall&) {
      if (cellui::TheApplication()->PendingAvailable()) return;
      if (next < steps.size()) {
        Step& step = steps[next++];
        screens.push_back(GlyphScreen());
        if (step.check) step.check();
        for (auto it = step.keys.rbegin(); it != step.keys.rend(); ++it) cellui::TheApplication()->PutEvent(*it);
        return;
      }
      // Out of steps: the innermost modal view ends; a stuck run fails rather than waits.
      const std::vector<cellui::tView*>& modal = cellui::ModalViews();
      if (!modal.empty() && ++idle < 50) modal.back()->EndModal(cellui::cmCancel);
      else if (idle >= 50) ADD_FAILURE() << "the run did not end";
    });
    core::InstallAppEventHandler(cellui::kEvAppIdle, hook.Handler());
    try {
      run();
    } catch (...) {
      core::RemoveAppEventHandler(cellui::kEvAppIdle, hook.Handler());
      throw;
    }
    core::RemoveAppEventHandler(cellui::kEvAppIdle, hook.Handler());
  }
  void CloseWindow() {
    cellui::tView* window = std::exchange(window_, nullptr);
    editor = nullptr;
    if (window != nullptr) cellui::DestroyView(window);
  }
  // The row of the form line (1-based) as the editor forms it, blanks at the end dropped.
  std::string Row(int line) {
    std::string text;
    editor->FormFullStr(line, text);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  std::vector<std::string> FieldNames(int line) {
    std::vector<std::string> names;
    tFFStr* l = editor->Form->Line(line - 1);
    for (int i = 0; i < l->Count(); ++i) names.push_back(l->Field(i)->Name);
    return names;
  }

  // Whether the screen kept at the last rest shows the text.
  bool Shown(const std::string& text) const {
    return !screens.empty() && screens.back().find(core::OemToUtf8(text)) != std::string::npos;
  }
  static std::vector<TEvent> Keys(std::initializer_list<std::vector<TEvent>> parts) {
    std::vector<TEvent> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  tReportWriter* editor = nullptr;
  std::vector<std::string> calls;
  std::vector<std::string> screens;
  bool accept = true;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::optional<ScopedFieldDialogSeam> seam_;
  cellui::tWindow* window_ = nullptr;
};

}  // namespace reportwriter::testing

#endif  // TESTS_REPORTWRITER_REPORT_EDITOR_FIXTURE_H_
