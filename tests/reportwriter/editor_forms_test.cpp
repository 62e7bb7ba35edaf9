// The report-form editor's form-level commands driven in its window: saving (the nested-form
// check, the new file beside the old one, failures), saving under another name, starting,
// the view-only question, parameters, common functions and the options dialogs.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/scoped_hook.h"
#include "core/system_hooks.h"
#include "platform/testing/fault_env.h"
#include "tests/reportwriter/report_editor_fixture.h"

namespace reportwriter::testing {
namespace {

constexpr uint16_t kbShiftF2 = 0x5500;

// The texts sit in a function static because the status hooks are captureless lambdas with no
// other way to reach a test's locals. The list outlives a test, so its user clears it before
// installing the hooks.
std::vector<std::string>& StatusTexts() {
  static std::vector<std::string> texts;
  return texts;
}

// The tests share one pattern: write a form into the test directory, let Drive open it and feed it
// steps, then look at the editor, which stays open after Drive. A step's function runs before that
// step's events, so a step that answers a message box can first check what the box says.
class EditorFormsTest : public ReportEditorTest {
 protected:
  // A change the editor makes itself: the first body field one column wider.
  static std::vector<TEvent> Widen() { return {KeyEv(kbShiftF2), KeyEv(cellui::kbDown), Shifted(cellui::kbRight)}; }
  // The form with a report field naming `nested` in each of the given places.
  std::string FormWithNested(const std::vector<std::string>& nested) {
    core::Owned<tFSCol> form = SampleForm();
    // One field is added per entry, so a name listed twice gives two fields naming the same nested
    // form. The names are not checked here, which lets a test point at a form that does not exist.
    for (const std::string& n : nested) Add<tRFReport>(form->Line(2), "Вложенный")->ReportName = n;
    return WriteForm(*form);
  }
  // What the file becomes when its resources are deleted, the file packed and the form's
  // resources copied in: the rewrite in place a save stands for.
  Bytes RewrittenInPlace(const std::string& original, tFSCol& form) {
    // The rewrite is done on a copy, so `original` keeps its bytes and the file the editor holds
    // is not touched.
    const std::string copy = dir_ / "INPLACE.RWF";
    platform::GetEnv().CopyFile(original, copy, false);
    // The form is stored in a temporary resource file first. Its resources are then copied in that
    // file's index order, which settles the byte layout the comparison expects.
    core::Owned<core::tResourceFile> work(CreateTempRForm());
    SaveRForm(work.get(), &form);
    {
      // The inner block closes the copy before its bytes are read by name below; inside it the
      // copy is open for exclusive reading and writing.
      core::Owned<core::tResourceFile> file(CreateRF(new core::tDosStream(copy, core::kOpenReadWriteExclusive)));
      // Deleting and packing come before the copying, so the new resources go into a file already
      // rid of the old ones. Another order would give other bytes than the expected ones.
      file->DeleteAll();
      file->Pack();
      for (int i = 0; i < work->Count(); ++i) {
        std::string key;
        work->KeyAt(i, key);
        file->PutFrom(*work, key, key);
      }
      file->Flush();
    }
    return FileBytes(copy);
  }
};

// Two runs over one form. The unchanged form is sent both the key and the command, and neither may
// reach a status hook. The widened form must then show checking, saving and the return of the
// status line, in that order.
TEST_F(EditorFormsTest, SavingAnUnchangedFormDoesNothingAlsoOnF2) {
  StatusTexts().clear();
  core::ScopedHook<&core::SetStatusMessageHook> shown([](void* object, const std::string& text, int) -> void* {
    StatusTexts().push_back(text);
    return object;
  });
  core::ScopedHook<&core::SetEnableStatusHook> back([](void*, int32_t, int32_t) -> int32_t {
    // The "+" marks the moment the status line is enabled again, so one list shows its place among
    // the message texts.
    StatusTexts().push_back("+");
    return 0;
  });
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false, {{{KeyEv(cellui::kbF2), CommandEv(cmRWSave)}}});
  EXPECT_TRUE(StatusTexts().empty());
  Drive(name, false, {{Widen()}, {{KeyEv(cellui::kbF2)}}});
  // The list is not cleared between the runs. The exact comparison holds because the first run
  // left it empty, and it also shows that the save went through its stages once.
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{kStatusChecking, kStatusSaving, "+"}));
  EXPECT_FALSE(editor->Modified);
}

TEST_F(EditorFormsTest, ASaveWritesTheInPlaceRewriteAndTheFileReadsBackTheSame) {
  const std::string name = WriteForm(*SampleForm());
  const std::string original = dir_ / "ORIGINAL.RWF";
  // The copy is taken before the editor runs, since the save replaces the contents of `name` and
  // the expected bytes have to be built from the old ones.
  platform::GetEnv().CopyFile(name, original, false);
  Drive(name, false, {{Widen()}, {{KeyEv(cellui::kbF2)}}});
  EXPECT_FALSE(editor->Modified);
  // The editor holds the new file for writing again.
  EXPECT_TRUE(FormFileHeld(name));
  // The expected file is built from the old file and the form as the editor now holds it, so this
  // compares the whole layout. The checks below read the form back and compare its contents.
  EXPECT_EQ(FileBytes(name), RewrittenInPlace(original, *editor->Form));
  core::Owned<tFSCol> again = OpenRWF(name);
  EXPECT_EQ(again->Line(1)->Field(0)->Width, 7);
  EXPECT_EQ(Stored(again.get()), Stored(editor->Form));
}

TEST_F(EditorFormsTest, AFailingSaveShowsItsErrorLeavesTheOldFileWholeAndTheFormModified) {
  using Op = platform::FaultEnv::Op;
  // Op::kCount is no operation to fail here: it marks the disk-full case, which is armed through
  // DiskFullAfter instead of FailNth.
  const struct {
    const char* what;
    Op op;
  } faults[] = {{"disk full", Op::kCount}, {"write", Op::kWrite}, {"sync", Op::kSync}, {"replace", Op::kRename},
                {"create", Op::kCreate}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    // A fresh form is written before the fault environment is installed, so the preparation is
    // outside its reach and each case starts from the same file.
    const std::string name = WriteForm(*SampleForm());
    const Bytes before = FileBytes(name);
    platform::FaultEnv env;
    platform::ScopedEnv scoped(&env);
    bool shown = false;
    Drive(name, false,
          {{Widen(),
            [&] {
              // The fault is armed from the first step, when the editor has already opened the
              // form. Armed earlier, it could hit the opening and the save would not be reached.
              if (fault.op == Op::kCount)
                env.DiskFullAfter(100);
              else
                env.FailNth(fault.op, 1, 5);
            }},
           {{KeyEv(cellui::kbF2)}},
           {{CommandEv(cellui::cmOK)},
            [&] {
              // The error box is looked for while it is still up. The faults are then switched
              // off, so that closing the box and the checks after it work on a disk that behaves.
              shown = Shown("Ошибка");
              env.DiskFullAfter(-1);
              env.FailNth(fault.op, 0, 0);
            }}});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(editor->Modified);
    EXPECT_EQ(FileBytes(name), before);
    EXPECT_TRUE(FormFileHeld(name));
    // The window is closed inside the loop body, while the environment it was opened under is
    // still installed. `scoped` and `env` go at the end of the iteration, and the next case opens
    // a window of its own.
    CloseWindow();
  }
}

TEST_F(EditorFormsTest, ANewFormWhoseFileCannotBeCreatedShowsTheErrorAndStaysModified) {
  // NODIR is not created by the test, so the form can be edited under this name but its file
  // cannot be made. Ins and Enter below give the empty form a line, so there is a change to save.
  const std::string name = dir_ / "NODIR/NEW.RWF";
  bool shown = false;
  Drive(name, false,
        {{{KeyEv(cellui::kbIns)}}, {{KeyEv(cellui::kbEnter)}}, {{KeyEv(cellui::kbF2)}},
         {{CommandEv(cellui::cmOK)}, [&] { shown = Shown("Ошибка"); }}});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(editor->Modified);
  EXPECT_FALSE(core::FileExists(name));
}

TEST_F(EditorFormsTest, AMissingNestedFormStopsTheSaveWithItsNameAndTheFileStaysAsItWas) {
  const std::string name = FormWithNested({"NONE.RWF"});
  const Bytes before = FileBytes(name);
  std::string screen;
  // The screen is copied while the error box is up, before cmOK closes it. Both the message and
  // the nested name are searched for in that one picture.
  Drive(name, false, {{Widen()}, {{KeyEv(cellui::kbF2)}}, {{CommandEv(cellui::cmOK)}, [&] { screen = screens.back(); }}});
  EXPECT_NE(screen.find(core::OemToUtf8("Ошибка при открытии вложенного отчета")), std::string::npos) << screen;
  EXPECT_NE(screen.find("NONE.RWF"), std::string::npos);
  EXPECT_TRUE(editor->Modified);
  EXPECT_EQ(FileBytes(name), before);
}

TEST_F(EditorFormsTest, ATotalWithoutItsManagingNodeIsRefusedBeforeTheFileIsTouched) {
  const std::string name = WriteForm(*SampleForm());
  const Bytes before = FileBytes(name);
  bool shown = false;
  Drive(name, false,
        {{{KeyEv(cellui::kbDown)},
          [&] {
            // What a field dialog might leave: a total over the persons with no managing node.
            auto* total = new tRFGroupTotal();
            // Only the source node is set below; the managing node stays unset, and that is what
            // the save has to refuse.
            total->Name = "Всего";
            tFDItem* pers = editor->Form->Nodes()->Node(2);
            total->SetSrcNode(pers);
            editor->Form->Line(1)->AddField(total);
            // The field was put in past the editor's own commands, so the mark is set by hand.
            // Without it F2 would take the form for unchanged and do nothing, and the refusal
            // would not be reached.
            editor->Modified = true;
          }},
         {{KeyEv(cellui::kbF2)}},
         {{CommandEv(cellui::cmOK)}, [&] { shown = Shown("Управляющий узел не задан"); }}});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(editor->Modified);
  EXPECT_EQ(FileBytes(name), before);
}

// Counts the opens of files whose names end so.
class CountingEnv : public platform::EnvWrapper {
 public:
  // The environment current at construction becomes the one wrapped. The object must therefore be
  // made before ScopedEnv installs it, or it would forward its calls to itself.
  explicit CountingEnv(std::string tail) : EnvWrapper(&platform::GetEnv()), tail_(std::move(tail)) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode, platform::FileHandle* handle) override {
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the tail. The count goes up before the call is passed on, so an open that fails
    // is counted too.
    if (name.size() >= tail_.size() && name.substr(name.size() - tail_.size()) == tail_) ++opens;
    return EnvWrapper::OpenFile(name, mode, handle);
  }
  int opens = 0;

 private:
  std::string tail_;
};

TEST_F(EditorFormsTest, ANestedFormNamedTwiceIsOpenedOnceByTheCheck) {
  WriteForm(*SampleForm(), "SUB.RWF");
  const std::string name = FormWithNested({"SUB.RWF", "SUB.RWF"});
  // The slash belongs to the tail so that the whole last part of the path has to match: "/SUB.RWF"
  // counts, "/MYSUB.RWF" does not.
  CountingEnv env("/SUB.RWF");
  platform::ScopedEnv scoped(&env);
  // The counter is reset just before F2 goes in, so opens made while the editor loaded the form
  // are left out. Two fields name SUB.RWF, and a count of 1 shows that the check does not open it
  // again for the second.
  Drive(name, false, {{Widen()}, {{KeyEv(cellui::kbF2)}, [&] { env.opens = 0; }}});
  EXPECT_FALSE(editor->Modified);
  EXPECT_EQ(env.opens, 1);
}

TEST_F(EditorFormsTest, AFileAnotherHolderKeepsForWritingIsOfferedForViewing) {
  const std::string name = WriteForm(*SampleForm());
  // This window is not put on the desktop; it is there to keep the file held for writing while the
  // cases below try to open it.
  core::Owned<cellui::tWindow> holder(OpenReportFile(name, false));
  struct Case {
    uint16_t answer;
    bool opened;
  } cases[] = {{cellui::cmNo, false}, {cellui::cmYes, true}};
  // The order of the cases matters: "No" opens nothing, and the viewer that "Yes" opens is still
  // on the desktop for the checks after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    bool asked = false, opened = false;
    RunSteps({{{CommandEv(c.answer)}, [&] { asked = Shown("Открыть его на просмотр?"); }}},
             [&] { opened = OpenReportWriterFile(name); });
    EXPECT_TRUE(asked);
    EXPECT_EQ(opened, c.opened);
  }
  // The window went on the desktop, read-only.
  tReportWriter* viewer = ReportWriterOf(cellui::Desktop()->Current);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->ReadOnly);
  cellui::tView* window = viewer->Owner;
  cellui::DestroyView(window);
  // The window is released from its owner before it is destroyed, so that `holder` does not
  // destroy it a second time at the end of the test.
  cellui::tView* held = holder.release();
  cellui::DestroyView(held);
  // Nobody holds it now: it opens for editing without a question.
  RunSteps({}, [&] { EXPECT_TRUE(OpenReportWriterFile(name)); });
  tReportWriter* edited = ReportWriterOf(cellui::Desktop()->Current);
  ASSERT_NE(edited, nullptr);
  EXPECT_FALSE(edited->ReadOnly);
  cellui::tView* last = edited->Owner;
  cellui::DestroyView(last);
}

// The report-form event as the launcher gets it: the name and the file's bytes then.
struct Started {
  std::vector<std::string> names;
  std::vector<Bytes> files;
};
// Static for the same reason as the status texts: the launcher's callback captures nothing. The
// test empties it before a run whose events it wants to see alone.
Started& Runs() {
  static Started runs;
  return runs;
}

TEST_F(EditorFormsTest, StartSavesTheFormThenSendsItsNameToTheLauncher) {
  Runs() = {};
  cellui::testing_support::Hook launcher([](core::tEventCall& call) {
    auto* rec = static_cast<cellui::tEvent_ExecRWF*>(call.Data);
    Runs().names.push_back(rec->Name);
    // The bytes are read at the moment the event arrives. Comparing them later with the finished
    // file shows that the save was complete before the launcher was asked, not merely at some time
    // during the run.
    Runs().files.push_back(ReportWriterTest::FileBytes(rec->Name));
    rec->Ran = true;
    call.Handled = true;
  });
  core::InstallAppEventHandler(cellui::kEvExecRWF, launcher.Handler());
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false, {{Widen()}, {{KeyEv(cellui::kbCtrlIns)}}});
  ASSERT_EQ(Runs().names, std::vector<std::string>{name});
  EXPECT_EQ(Runs().files[0], FileBytes(name));
  EXPECT_EQ(OpenRWF(name)->Line(1)->Field(0)->Width, 7);
  // An unnamed form asks for a name first; refused, nothing is saved or started.
  Runs() = {};
  Drive("", false,
        {{{KeyEv(cellui::kbIns)}}, {{KeyEv(cellui::kbEnter)}}, {{KeyEv(cellui::kbCtrlIns)}},
         {{KeyEv(cellui::kbEsc)}, [&] { EXPECT_TRUE(Shown(kSaveAsTitle)); }}});
  EXPECT_TRUE(Runs().names.empty());
  EXPECT_TRUE(editor->Modified);
  // Named in the dialog, it is saved there and started.
  const std::string chosen = dir_ / "CHOSEN.RWF";
  Drive("", false,
        {{{KeyEv(cellui::kbIns)}}, {{KeyEv(cellui::kbEnter)}}, {{KeyEv(cellui::kbCtrlIns)}},
         {test_support::Typed(chosen)}, {{KeyEv(cellui::kbEnter)}}});
  core::RemoveAppEventHandler(cellui::kEvExecRWF, launcher.Handler());
  ASSERT_EQ(Runs().names.size(), 1u);
  // Only the letters' case may differ between the typed name and the one sent, so both are
  // compared in capitals.
  EXPECT_EQ(core::UpperCase(Runs().names[0]), core::UpperCase(chosen));
  EXPECT_FALSE(editor->Modified);
  EXPECT_EQ(OpenRWF(Runs().names[0])->Count(), 1);
}

TEST_F(EditorFormsTest, SaveAsWritesTheNewFileRetitlesTheWindowAndLeavesTheOldOne) {
  const std::string name = WriteForm(*SampleForm());
  const Bytes before = FileBytes(name);
  const std::string other = dir_ / "OTHER.RWF";
  std::string title;
  Drive(name, false,
        {{Widen()}, {{CommandEv(cmRWSaveAs)}}, {test_support::Typed(other)}, {{KeyEv(cellui::kbEnter)}},
         {{}, [&] { title = static_cast<cellui::tWindow*>(editor->Owner)->Title; }}});
  EXPECT_EQ(core::UpperCase(title), core::UpperCase(other));
  EXPECT_FALSE(editor->Modified);
  EXPECT_EQ(FileBytes(name), before);
  // The new file is opened by the editor's own FileName, so this also shows that the editor now
  // works under the chosen name, while `before` above proves the old file kept its contents.
  EXPECT_EQ(OpenRWF(editor->FileName)->Line(1)->Field(0)->Width, 7);
}

TEST_F(EditorFormsTest, ParameterChangesFollowIntoTheParameterFields) {
  core::Owned<tFSCol> form = SampleForm();
  dblayer::tMemRecord* params = form->Nodes()->Params();
  params->AddField(dblayer::ftLongInt, 4, "Отдел");
  params->AllocateRecord();
  // The fields write the parameter as "отдел" while it is called "Отдел". The expected results
  // therefore also need the name to be matched without regard to case.
  for (int i = 0; i < 2; ++i) Add<tRFParam>(form->Line(2), "П" + std::to_string(i))->Text = "отдел";
  const std::string name = WriteForm(*form);
  struct Case {
    const char* what;
    const char* param;
    const char* new_name;
    int mode;
    std::vector<uint16_t> answers;  // to the questions, in turn
    bool allowed;
    std::vector<std::string> texts;  // the parameter fields' texts afterwards
  } cases[] = {
      {"renamed", "Отдел", "Цех", 1, {}, true, {kParFirstPage, "Цех", "Цех"}},
      {"name cleared", "Отдел", "", 1, {}, true, {kParFirstPage}},
      {"technical refused", kParCurrentPage, "", 0, {cellui::cmOK}, false, {kParFirstPage, "отдел", "отдел"}},
      {"used, cancelled", "Отдел", "", 0, {cellui::cmCancel}, false, {kParFirstPage, "отдел", "отдел"}},
      {"used, deleted", "Отдел", "", 0, {cellui::cmOK}, true, {kParFirstPage}},
  };
  // Each case opens the form anew. Nothing is saved, so a rename or deletion in one case is not
  // seen by the next. For "renamed", both "отдел" texts become "Цех"; with the name cleared or the
  // parameter deleted, both fields go and only the sample's own first-page parameter is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive(name, false, {});
    std::vector<Step> steps;
    // Every expected question gets a step of its own; a case without answers expects the change to
    // go through without one.
    for (uint16_t a : c.answers) steps.push_back({{CommandEv(a)}});
    dblayer::tRFDescr changed;
    changed.Name = c.new_name;
    bool allowed = false;
    RunSteps(steps, [&] { allowed = tReportWriter::CanChangeParam(editor, c.param, changed, c.mode); });
    EXPECT_EQ(allowed, c.allowed);
    std::vector<std::string> texts;
    for (int i = 0; i < editor->Form->Line(2)->Count(); ++i)
      if (auto* p = dynamic_cast<tRFParam*>(editor->Form->Line(2)->Field(i))) texts.push_back(p->Text);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(EditorFormsTest, PagingFromTheFormEmptiesAndDisablesThePageSize) {
  core::Owned<tFSCol> form = SampleForm();
  form->PageSize = 60;
  form->Options = 0x10;  // a bit the dialog leaves alone
  const std::string name = WriteForm(*form);
  dialogs::TAbstractInput* size = nullptr;
  // The input is looked up again at each rest among the views of the topmost modal dialog, and the
  // first one found is taken as the page size.
  auto find_size = [&] {
    auto* dialog = dynamic_cast<cellui::tGroup*>(cellui::ModalViews().back());
    size = nullptr;
    for (cellui::tView* v = dialog->First(); v != nullptr && size == nullptr; v = v->NextView())
      size = dynamic_cast<dialogs::TAbstractInput*>(v);
  };
  std::vector<std::pair<bool, std::string>> seen;
  auto look = [&] {
    find_size();
    seen.emplace_back(size->GetState(cellui::sfDisabled), size->Data);
  };
  // Tab to the paging buttons; Down chooses "Из отчёта", Up "Автоматическая".
  Drive(name, false,
        {{{CommandEv(cmRWExecOptions)}},
         {{KeyEv(cellui::kbTab), KeyEv(cellui::kbDown)}, look},
         {{KeyEv(cellui::kbUp)}, look},
         {{KeyEv(cellui::kbDown)}, look},
         {{CommandEv(cellui::cmOK)}, look}});
  ASSERT_EQ(seen.size(), 4u);
  // Each look precedes its step's keys, so entry 0 is the dialog as opened, 1 follows the first
  // Down, 2 the Up and 3 the second Down. Entry 2 is enabled again but still has the emptied text:
  // the 60 does not come back.
  EXPECT_EQ(seen[0], (std::pair<bool, std::string>{false, "60"}));
  EXPECT_TRUE(seen[1].first);
  EXPECT_FALSE(seen[2].first);
  EXPECT_EQ(seen[2].second, seen[1].second);
  EXPECT_TRUE(seen[3].first);
  // The bit 0x10 was set before the dialog opened and must survive its acceptance, so the dialog
  // may change its own bits but not overwrite the whole value.
  EXPECT_EQ(editor->Form->Options, kOptPagingByForm | 0x10);
  EXPECT_EQ(editor->Form->PageSize, 0);
  EXPECT_TRUE(editor->Modified);
}

TEST_F(EditorFormsTest, ExecutionOptionsAreStoredOnAcceptanceAndCancelKeepsTheModifiedMark) {
  const std::string name = WriteForm(*SampleForm());
  // "Список записей" -> "Одна запись" (Down wraps round), the preview box ticked.
  Drive(name, false,
        {{{CommandEv(cmRWExecOptions)}},
         {{KeyEv(cellui::kbDown), KeyEv(cellui::kbTab), KeyEv(cellui::kbTab), KeyEv(cellui::kbTab),
           KeyEv(cellui::kbSpace), CommandEv(cellui::cmOK)}}});
  EXPECT_EQ(editor->Form->Options, kOptOneRecord | kOptGraphicPreview);
  EXPECT_TRUE(editor->Modified);
  struct Case {
    bool changed_before;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed_before);
    std::vector<Step> steps;
    // Widen makes the form modified before the dialog opens. Cancelling must neither clear that
    // mark nor, in the other case, set one.
    if (c.changed_before) steps.push_back({Widen()});
    steps.push_back({{CommandEv(cmRWExecOptions)}});
    steps.push_back({{KeyEv(cellui::kbDown), CommandEv(cellui::cmCancel)}});
    Drive(name, false, steps);
    // Zero also shows that the options accepted in the first run stayed in that editor: they were
    // not saved, and the file is read again here.
    EXPECT_EQ(editor->Form->Options, 0);
    EXPECT_EQ(editor->Modified, c.changed_before);
  }
}

TEST_F(EditorFormsTest, ViewOptionsChangeTheRowsButNotTheForm) {
  const std::string name = WriteForm(*SampleForm());
  Drive(name, false, {{{CommandEv(cmRWViewOptions)}}, {{KeyEv(cellui::kbSpace), CommandEv(cellui::cmOK)}}});
  // Space switches off the first box, which leaves all 32 bits set but the lowest. The value lives
  // in the editor and not in the form, hence no modified mark.
  EXPECT_EQ(editor->ViewOptions, 0xFFFFFFFEu);
  EXPECT_EQ(Row(2), "альфа скрыто жирно");
  EXPECT_FALSE(editor->Modified);
}

TEST_F(EditorFormsTest, TheCommonFunctionsAreEditedInTheirWindowUnlessReadOnly) {
  const std::string name = WriteForm(*SampleForm());
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only);
    std::string shown;
    Drive(name, read_only,
          {{{CommandEv(cmRWFunctions)}},
           {test_support::Typed("x = 1"), [&] { shown = screens.back(); }},
           {{KeyEv(cellui::kbEsc)}}});
    EXPECT_NE(shown.find(core::OemToUtf8(kFunctionsTitle)), std::string::npos);
    // The same keys are typed in both runs. The editable window takes over the text although it is
    // closed with Esc, and the read-only one leaves the functions empty.
    EXPECT_EQ(editor->Form->CommonFuncs, read_only ? "" : "x = 1");
    EXPECT_EQ(editor->Modified, !read_only);
  }
}

}  // namespace
}  // namespace reportwriter::testing

namespace reportwriter::testing {
namespace {

TEST_F(EditorFormsTest, TheNodeEditorCountsAsAChangeOnceClosedUnlessReadOnly) {
  const std::string name = WriteForm(*SampleForm());
  struct Case {
    bool read_only;
    bool modified;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_only);
    bool shown = false;
    Drive(name, c.read_only,
          {{{KeyEv(0x2100)}}, {{CommandEv(cellui::cmCancel)}, [&] { shown = Shown("Узлы отчета"); }}});
    EXPECT_TRUE(shown);
    // The window is left with cmCancel and the node count stays 4, yet an editable form counts as
    // changed: the mark follows from the window having been open, not from a difference found.
    EXPECT_EQ(editor->Modified, c.modified);
    EXPECT_EQ(editor->Form->Nodes()->Count(), 4);
  }
}

TEST_F(EditorFormsTest, TheParametersOpenInTheRecordEditorAndCancelChangesNothing) {
  const std::string name = WriteForm(*SampleForm());
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only);
    bool shown = false;
    Drive(name, read_only,
          {{Keys({CtrlK(kKeyV)})}, {{CommandEv(cellui::cmCancel)}, [&] { shown = Shown(kParamsTitle); }}});
    EXPECT_TRUE(shown);
    // Unlike the node editor, cancelling here sets no mark even in an editable form, and the
    // sample's two parameters remain.
    EXPECT_FALSE(editor->Modified);
    EXPECT_EQ(editor->Form->Nodes()->Params()->FieldNum(), 2);
  }
}

TEST_F(EditorFormsTest, ReadOnlyExecutionOptionsOfferOnlyCancelWithEveryControlDisabled) {
  const std::string name = WriteForm(*SampleForm());
  std::vector<std::string> enabled;
  Drive(name, true,
        {{{CommandEv(cmRWExecOptions)}},
         {{CommandEv(cellui::cmCancel)},
          [&] {
            auto* dialog = dynamic_cast<cellui::tGroup*>(cellui::ModalViews().back());
            for (cellui::tView* v = dialog->First(); v != nullptr; v = v->NextView()) {
              if (v->GetState(cellui::sfDisabled)) continue;
              if (auto* b = dynamic_cast<cellui::tButton*>(v)) enabled.push_back(b->Caption);
              else if (dynamic_cast<cellui::tCluster*>(v) || dynamic_cast<cellui::tInputLine*>(v)) enabled.push_back("?");
            }
          }}});
  EXPECT_EQ(enabled, std::vector<std::string>{"Отказ"});
  EXPECT_FALSE(editor->Modified);
}

}  // namespace
}  // namespace reportwriter::testing

namespace reportwriter::testing {
namespace {

TEST_F(EditorFormsTest, YesToTheCloseQuestionSavesAndAFailingSaveKeepsTheEditorOpen) {
  const std::string good = WriteForm(*SampleForm(), "GOOD.RWF");
  Drive(good, false, {{Keys({Widen(), {KeyEv(cellui::kbEsc)}})}, {{CommandEv(cellui::cmYes)}}});
  EXPECT_FALSE(editor->Modified);
  CloseWindow();
  EXPECT_EQ(OpenRWF(good)->Line(1)->Field(0)->Width, 7);
  const std::string name = FormWithNested({"NONE.RWF"});
  const Bytes before = FileBytes(name);
  bool error = false, asked_again = false;
  // The missing nested form makes the save after "Yes" fail. The editor has to survive that, so
  // the second Esc brings the question up again, and "No" then closes it without writing.
  Drive(name, false,
        {{Keys({Widen(), {KeyEv(cellui::kbEsc)}})},
         {{CommandEv(cellui::cmYes)}},
         {{CommandEv(cellui::cmOK)}, [&] { error = Shown("Ошибка при открытии вложенного отчета"); }},
         {{KeyEv(cellui::kbEsc)}},
         {{CommandEv(cellui::cmNo)}, [&] { asked_again = Shown("изменен. Сохранить"); }}});
  EXPECT_TRUE(error);
  EXPECT_TRUE(asked_again);
  EXPECT_EQ(FileBytes(name), before);
}

}  // namespace
}  // namespace reportwriter::testing

namespace reportwriter::testing {
namespace {

TEST_F(EditorFormsTest, SaveAsOverAFileKeepsThatFileWhenTheSaveIsRefused) {
  const std::string other = WriteForm(*SampleForm(), "OTHER.RWF");
  const Bytes before = FileBytes(other);
  const std::string name = FormWithNested({"NONE.RWF"});
  bool replace_asked = false, error = false;
  // The replacement is confirmed first and the nested check fails afterwards. The agreed
  // replacement must not have cost OTHER.RWF its contents by then, which the byte comparison
  // shows.
  Drive(name, false,
        {{Widen()},
         {{CommandEv(cmRWSaveAs)}},
         {test_support::Typed(other)},
         {{KeyEv(cellui::kbEnter)}},
         {{CommandEv(cellui::cmYes)}, [&] { replace_asked = Shown("уже существует"); }},
         {{CommandEv(cellui::cmOK)}, [&] { error = Shown("Ошибка при открытии вложенного отчета"); }}});
  EXPECT_TRUE(replace_asked);
  EXPECT_TRUE(error);
  EXPECT_TRUE(editor->Modified);
  EXPECT_EQ(FileBytes(other), before);
}

}  // namespace
}  // namespace reportwriter::testing
