// Playing an electronic form under the application's own progress window: the user's cancel
// (Esc or the window's button) ends the play after the cells already laid out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/memory_stream.h"
#include "dblayer/dblayer.h"
#include "forms/el_form.h"
#include "forms/forms_init.h"
#include "platform/testing/fake_clock.h"
#include "tests/cellui/app_fixture.h"

namespace forms {
namespace {

using cellui::testing_support::CommandEv;
using cellui::testing_support::KeyEv;

class ElFormCancelTest : public cellui::testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    scoped_ = std::make_unique<platform::ScopedEnv>(&clock_);
    dblayer::InitDbLayer();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    dblayer::DoneDbLayer();
    scoped_.reset();
    AppTest::TearDown();
  }
  // Three rows: a text, a formula, a text.
  static void Fill(tElForm& f) {
    auto text = [](const char* t) {
      auto c = std::make_unique<tAElField>(0, 6, fkText, 0);
      c->text = t;
      return c;
    };
    auto formula = std::make_unique<tAElField>(0, 4, fkFormula, 0);
    formula->text = "2*3";
    f.PutFld(1, 1, *text("один"));
    f.PutFld(2, 1, *formula);
    f.PutFld(3, 1, *text("три"));
  }
  static std::string Play(tElForm& f) {
    core::tRamStream out(4, 4096);
    f.PlayForm(out);
    std::string bytes(static_cast<size_t>(out.GetSize()), '\0');
    out.Seek(0);
    if (!bytes.empty()) out.ReadRaw(bytes.data(), bytes.size());
    return bytes;
  }

  platform::FakeClock clock_;
  std::unique_ptr<platform::ScopedEnv> scoped_;
};

TEST_F(ElFormCancelTest, TheUsersCancelEndsThePlayAfterTheCellsLaidOut) {
  const struct {
    const char* name;
    std::vector<cellui::TEvent> input;
    std::string text;
  } cases[] = {
      {"nothing pressed", {}, "один  \r\n6   \r\nтри   \r\n"},
      {"Esc", {KeyEv(0x011B)}, "один  \r\n"},
      {"the Cancel button", {CommandEv(cellui::cmCancel)}, "один  \r\n"},
  };
  for (const auto& c : cases) {
    tElForm f(std::make_unique<core::tRamStream>(4, 4096), false);
    f.rows = 3;
    Fill(f);
    for (cellui::TEvent e : c.input) app->PutEvent(e);
    EXPECT_EQ(Play(f), c.text) << c.name;
    EXPECT_FALSE(app->PendingAvailable()) << c.name;  // the progress window took the input
    clock_.Advance(1000);
  }
}

}  // namespace
}  // namespace forms
