// The "Таблица" field's lookup over MORVINA: the title of the table it names, the value
// invalid for a name no table bears, and the table picker offered from it.
#include <gtest/gtest.h>

#include <cstring>

#include "browsers/lookup_handlers.h"
#include "browsers/table_picker.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

class LookupHandlersTest : public DynBrowserTest {
 protected:
  void SetUp() override {
    DynBrowserTest::SetUp();
    // The last callback queues the keys that will drive the picker. It reads the keys member when
    // it is called, so a test can replace the keys between two lookups.
    picker_.emplace(tPickerServices{[this]() -> cellui::tGroup* { return root; }, nullptr,
                                    [this](tZnSBrowser*) {
                                      for (const cellui::TEvent& k : keys) root->Push(k);
                                    }});
    input = new dialogs::TSenseInput(cellui::tRect{{0, 20}, {30, 21}}, 30);
    sense = new dialogs::TAbstractSense(cellui::tRect{{30, 20}, {33, 21}}, nullptr, sizeof key, input);
    // The sense works on the test's own buffer, which is how a choice made in the picker shows up
    // in key.
    sense->KeyData = key;
    root->Insert(input);
    root->Insert(sense);
    new tsfhSelectTable(sense);
  }
  void TearDown() override {
    // The sense goes first because it was built with a pointer to the input. The picker services
    // capture this fixture and are withdrawn before the base fixture is torn down.
    cellui::DestroyView(sense);
    cellui::DestroyView(input);
    picker_.reset();
    DynBrowserTest::TearDown();
  }
  void SetKey(const char* text) {
    std::memset(key, 0, sizeof key);
    // At most 8 characters are copied into the 9 zeroed bytes, so the text stays terminated; "PERS
    // " just fits.
    std::strncpy(key, text, sizeof key - 1);
  }

  std::optional<ScopedPickerServices> picker_;
  std::vector<cellui::TEvent> keys{Key(cellui::kbEnter)};
  char key[9] = {};
  dialogs::TSenseInput* input = nullptr;
  dialogs::TAbstractSense* sense = nullptr;
};

TEST_F(LookupHandlersTest, TheFieldShowsTheTitleOfTheTableItNames) {
  struct Case {
    const char* value;
    bool valid;
    const char* shown;
  };
  // Letter case and trailing blanks do not matter in the name. The cases share one input, so
  // NOTABLE, coming after "Лица", also shows that a failed lookup clears the old title.
  for (const Case& c : {Case{"dept", true, "Отделы"}, Case{"PERS    ", true, "Лица"},
                        Case{"NOTABLE", false, ""}, Case{"", false, ""}}) {
    SetKey(c.value);
    EXPECT_EQ(sense->GetSense(key), c.valid) << c.value;
    EXPECT_EQ(input->Data, c.shown) << c.value;
  }
}

TEST_F(LookupHandlersTest, ThePickerChoosesTheValue) {
  SetKey("pers");
  uint16_t command = 0;
  cellui::tView* window = nullptr;
  // The picker runs to its end inside this call, driven by the queued Enter, and its closing
  // command comes back through the first argument.
  sense->InsertBrWindow(command, window);
  EXPECT_EQ(command, cellui::cmOK);
  EXPECT_STREQ(key, "PERS") << "the picker starts on the value typed";
  EXPECT_EQ(input->Data, "Лица");
  EXPECT_EQ(sense->Busy, 0);
  // Nothing chosen: the value stays.
  keys = {Key(cellui::kbEsc)};
  sense->InsertBrWindow(command, window);
  EXPECT_EQ(command, cellui::cmCancel);
  EXPECT_STREQ(key, "PERS");
}

}  // namespace
}  // namespace browsers
