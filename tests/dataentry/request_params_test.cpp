// A request's parameters asked before it runs: preset from the parameter providers or the
// clock, and the dialog through the requests' entry point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "dataentry/dataentry.h"
#include "project/request_params.h"
#include "requests/rec_dialogs.h"
#include "tests/dataentry/entry_fixture.h"

namespace dataentry {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;
using testing::EntryTest;

// `Params` stores these words as each field's specific value. A `kAsked` field is shown but keeps
// its zero, while `kPreset` also has it filled beforehand.
constexpr uint32_t kAsked = requests::kPfVisible;
constexpr uint32_t kPreset = requests::kPfVisible | requests::kPfAutoSet;

// One session parameter, "Отдел" = 42.
void Department(void* user_data, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  // Static because `kGpAddress` hands out its address, which the asker reads after this function
  // has returned.
  static int32_t value = 42;
  // A parameter is first looked up by name, which yields number 1, and may then be asked for by
  // that number, so both forms must match.
  const bool ours = name == "Отдел" || number == 1;
  switch (code) {
    case project::kGpNumber:
      if (name == "Отдел") reply.Number = 1;
      return;
    case project::kGpAddress:
      if (ours) reply.Address = &value;
      return;
    case project::kGpType:
      if (ours) reply.Number = dblayer::ftLongInt;
      return;
    case project::kGpSpec:
      if (ours) reply.Number = 4;
      return;
    default:
      // Other codes go on to the provider passed as user data. If that one is empty, the reply
      // stays as it came.
      if (auto* next = static_cast<project::tGParamProc*>(user_data); next != nullptr && *next)
        reply = next->Ask(code, name, number);
  }
}

class RequestParamsTest : public EntryTest {
 protected:
  // PARAMS: Отдел (number), С (date), Время (time), Прочее (date), each with its flags.
  core::Owned<dblayer::tMemRecord> Params(uint32_t department, uint32_t date, uint32_t time, uint32_t other) {
    core::Owned<dblayer::tMemRecord> r(new dblayer::tMemRecord(4, "PARAMS", "Параметры отчета"));
    r->AddField(dblayer::ftLongInt, 10, "Отдел", "Отдел");
    r->AddField(dblayer::ftDate, 8, "С", "С даты");
    r->AddField(dblayer::ftTime, 8, "Время", "Время");
    r->AddField(dblayer::ftDate, 8, "Прочее", "Прочее");
    const uint32_t flags[] = {department, date, time, other};
    // Field numbers start at 1 and the array at 0, hence the n - 1.
    for (int n = 1; n <= 4; ++n) r->SetSpecific(n, flags[n - 1]);
    // Comes after the fields are added, since the record's buffer is laid out from them.
    r->AllocateRecord();
    return r;
  }
  std::vector<std::string> screens;
};

TEST_F(RequestParamsTest, NothingToAskAnswersTrueWithoutADialog) {
  core::Owned<dblayer::tMemRecord> closed = Params(0, 0, 0, 0);
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({});
  EXPECT_TRUE(requests::EnterUserParam(nullptr, ""));
  EXPECT_TRUE(requests::EnterUserParam(closed.get(), ""));
  EXPECT_TRUE(screens.empty());
}

TEST_F(RequestParamsTest, PresetFieldsTakeTheSessionParameterOrTodayOrTheTimeNow) {
  project::tGParamProc previous;
  // Declared before the scope, which keeps a pointer to it, so that it is destroyed after the
  // scope.
  project::ScopedGParamProc scope({&Department, &previous});
  core::Owned<dblayer::tMemRecord> r = Params(kPreset, kPreset, kPreset, kAsked);
  PresetUserParams(r.get());
  EXPECT_EQ(r->GetAsInteger("Отдел"), 42);
  EXPECT_EQ(r->GetAsInteger("С"), core::Today()) << "no parameter of that name: today";
  EXPECT_NE(r->GetAsInteger("Время"), 0);
  EXPECT_EQ(r->GetAsInteger("Прочее"), 0) << "not marked to be preset";
  // Both dates were added with size 8 yet must report a full size of 10, whether marked to be
  // preset or merely asked.
  EXPECT_EQ(r->FullSize(2), 10);
  EXPECT_EQ(r->FullSize(4), 10);
}

// Accepting turns the preset 42 into the typed 7. Escape answers false but leaves 42 in the
// record, because the preset is written before the dialog opens and cancelling does not undo it.
TEST_F(RequestParamsTest, TheDialogShowsThePresetValuesAndKeepsWhatTheUserAccepts) {
  project::tGParamProc previous;
  project::ScopedGParamProc scope({&Department, &previous});
  struct Case {
    std::vector<cellui::TEvent> keys;
    bool accepted;
    int32_t department;
  } cases[] = {
      {{KeyEv(cellui::kbCtrlY), test_support::Typed("7")[0], CommandEv(kCmAccept)}, true, 7},
      {{KeyEv(cellui::kbEsc)}, false, 42},
  };
  for (Case& k : cases) {
    screens.clear();
    core::Owned<dblayer::tMemRecord> r = Params(kPreset, kPreset, 0, 0);
    test_support::ScreenScript script(app_->app(), screens);
    script.Run({k.keys});
    EXPECT_EQ(requests::EnterUserParam(r.get(), ""), k.accepted);
    // Guards the `screens[0]` reads below, which need at least one captured screen.
    ASSERT_FALSE(screens.empty());
    EXPECT_NE(screens[0].find(core::OemToUtf8("Параметры отчета")), std::string::npos) << screens[0];
    EXPECT_NE(screens[0].find("42"), std::string::npos) << screens[0];
    EXPECT_EQ(r->GetAsInteger("Отдел"), k.department);
  }
}

TEST_F(RequestParamsTest, ThePickFieldHookIsPutBackWhenTheDialogCannotBeBuilt) {
  const dialogs::tSelectFieldBuilder saved = InputRefHook();
  int asked = 0;
  InputRefHook() = [&](const cellui::tRect&, dblayer::tIARecord*, int, cellui::tView*) -> cellui::tView* {
    ++asked;
    core::Raise(core::EError("поле не строится"));
  };
  core::Owned<dblayer::tMemRecord> r = Params(kAsked, kAsked, kAsked, kAsked);
  EXPECT_THROW(requests::EnterUserParam(r.get(), ""), core::EError);
  // Four fields are visible, but the first builder call throws and ends the construction, so the
  // count stops at 1.
  EXPECT_EQ(asked, 1);
  // The failing builder is the hook again, not the parameters' stand-in.
  EXPECT_THROW(InputRefHook()(cellui::tRect{}, r.get(), 1, nullptr), core::EError);
  EXPECT_EQ(asked, 2);
  // The lambda holds `asked` by reference, so it must not stay in the shared hook once this test
  // returns.
  InputRefHook() = saved;
}

}  // namespace
}  // namespace dataentry
