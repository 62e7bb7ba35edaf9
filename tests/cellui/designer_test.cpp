// The controls a designer makes without arguments, and the hooks that run report forms.
#include "app_fixture.h"
#include "cellui/report_forms.h"
#include "core/memory_stream.h"

namespace cellui {
namespace {

using testing_support::AppTest;
using testing_support::KeyEv;

TEST_F(AppTest, DesignersNewControlsHaveTheirDefaults) {
  tDialog* d = tDialog::tCreate();
  EXPECT_EQ(d->Width, 20);
  EXPECT_EQ(d->Height, 10);
  EXPECT_EQ(d->Title, "Диалог");
  EXPECT_EQ(d->Flags, wfMove | wfClose);
  EXPECT_EQ(d->Palette, 2);
  EXPECT_EQ(d->HelpCtx, 900);
  EXPECT_EQ(d->Number, 0);

  tButton* b = tButton::tCreate();
  EXPECT_EQ(b->Width, 10);
  EXPECT_EQ(b->Height, 2);
  EXPECT_EQ(b->Caption, "Кнопка");
  tLabel* l = tLabel::tCreate();
  EXPECT_EQ(l->Width, 10);
  EXPECT_EQ(l->Height, 2);
  EXPECT_EQ(l->Text, "Метка");
  EXPECT_EQ(l->Link, nullptr);
  tInputLine* line = tInputLine::tCreate();
  EXPECT_EQ(line->Width, 10);
  EXPECT_EQ(line->Height, 1);
  EXPECT_EQ(line->MaxLength, 255);
  // One byte more than MaxLength, for the length byte in front of the characters.
  EXPECT_EQ(line->DataSize(), 256);

  // They work together as made: the line takes a long text and gives it back in the record.
  line->MoveTo(1, 2);
  b->MoveTo(1, 5);
  l->MoveTo(1, 1);
  d->tInsert(l);
  d->tInsert(line);
  d->tInsert(b);
  line->Select();
  std::string text(300, 'x');
  // 300 characters are cut to the line's 255.
  InputSetString(line, text);
  TEvent esc = KeyEv(0x011B);
  // Queued before ExecView, whose modal loop would otherwise find no input to end it.
  app->PutEvent(esc);
  EXPECT_EQ(app->ExecView(d), cmCancel);
  std::vector<uint8_t> rec(d->DataSize());
  d->GetData(rec.data());
  // Guards the read of rec[255] below.
  ASSERT_GE(rec.size(), 256u);
  // The line's length byte opens the record, so the label inserted before it adds no data of its
  // own. The characters follow in rec[1] to rec[255].
  EXPECT_EQ(rec[0], 255);
  EXPECT_EQ(rec[255], 'x');
  // The three controls were inserted into the dialog and go with it; none is freed separately.
  DestroyView(d);
}

// The project's services run the forms; here a stand-in answers.
struct FormRunner {
  // Notes what it was called with, then sets Ran, from which ExecRWF gets its true result.
  static void File(core::tEventCall& call) {
    auto* rec = static_cast<tEvent_ExecRWF*>(call.Data);
    seen_name = rec->Name;
    seen_selection = rec->Selection;
    rec->Ran = true;
  }
  static void Loaded(core::tEventCall& call) {
    auto* rec = static_cast<tEvent_ExecLoadedRWF*>(call.Data);
    seen_selection = rec->Selection;
    // A missing form plays the part of a cancelled run: the flag is set and Result is left alone.
    if (rec->Form == nullptr) {
      rec->Cancelled = true;
      return;
    }
    // Ownership passes through the record to the caller of ExecLoadedRWF, who disposes of the
    // stream.
    rec->Result = new core::tRamStream(1, 256);
  }
  static inline std::string seen_name;
  static inline core::TObject* seen_selection = nullptr;
};

TEST_F(AppTest, ReportFormsGoToWhoeverRunsThem) {
  core::TObject selection;
  // Starts as true so that the check below proves ExecLoadedRWF clears it even when nobody
  // answers.
  bool cancelled = true;
  // Nobody answers yet: nothing ran, nothing came back.
  EXPECT_FALSE(ExecRWF("ОТЧЕТ.RWF", &selection));
  EXPECT_EQ(ExecLoadedRWF(&selection, nullptr, cancelled), nullptr);
  EXPECT_FALSE(cancelled);

  core::InstallAppEventHandler(kEvExecRWF, core::Proc2EventHandler(&FormRunner::File));
  core::InstallAppEventHandler(kEvExecLoadedRWF, core::Proc2EventHandler(&FormRunner::Loaded));
  EXPECT_TRUE(ExecRWF("ОТЧЕТ.RWF", &selection));
  EXPECT_EQ(FormRunner::seen_name, "ОТЧЕТ.RWF");
  EXPECT_EQ(FormRunner::seen_selection, &selection);
  // The name is a short string.
  ExecRWF(std::string(300, 'n'), nullptr);
  // A short string holds at most 255 characters, so the last 45 of the 300 are lost.
  EXPECT_EQ(FormRunner::seen_name, std::string(255, 'n'));

  core::TObject form;
  core::tStream* out = ExecLoadedRWF(&form, &selection, cancelled);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(cancelled);
  // The call before passed a null selection, so this match cannot be a leftover from the first
  // run.
  EXPECT_EQ(FormRunner::seen_selection, &selection);
  core::DisposeObject(out);
  EXPECT_EQ(ExecLoadedRWF(nullptr, nullptr, cancelled), nullptr);
  EXPECT_TRUE(cancelled);
  // The handlers are registered for the whole application, so they are taken out here. A handler
  // made anew from the same procedure is enough to name the one to remove.
  core::RemoveAppEventHandler(kEvExecRWF, core::Proc2EventHandler(&FormRunner::File));
  core::RemoveAppEventHandler(kEvExecLoadedRWF, core::Proc2EventHandler(&FormRunner::Loaded));
}

}  // namespace
}  // namespace cellui
