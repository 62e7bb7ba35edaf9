// Tab walks a dialog's controls in the order they are laid out, Shift+Tab the other way, in
// every kind of dialog the system builds: plain dialogs, the password box and templates.
#include <functional>
#include <string>
#include <vector>

#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::DialogsTest;
using testing_support::KeyEv;
using testing_support::kShiftTab;
using testing_support::kTab;

// The focused control by what it shows: a button by its caption, other controls by kind.
std::string Name(cellui::tView* v) {
  if (auto* b = dynamic_cast<cellui::tButton*>(v)) return b->Caption;
  if (dynamic_cast<cellui::tInputLine*>(v) != nullptr) return "input";
  if (dynamic_cast<cellui::tCluster*>(v) != nullptr) return "cluster";
  if (dynamic_cast<cellui::tListViewer*>(v) != nullptr) return "list";
  return v == nullptr ? "none" : "other";
}

class TabOrderTest : public DialogsTest {};

TEST_F(TabOrderTest, TabGoesForwardAndShiftTabBackInEveryDialogKind) {
  uint16_t first = 1, second = 0;
  tVTSchema schema;
  schema.Insert(new tVTCluster("~П~ервый", &first, {"a", "b"}, 1));
  schema.Insert(new tVTCluster("~В~торой", &second, {"c", "d"}, 0));
  struct Case {
    const char* what;
    std::function<cellui::tDialog*()> make;
    std::vector<std::string> forwards;  // from the first focus, Tab by Tab back to it
  };
  const Case cases[] = {
      {"file dialog",
       [] {
         auto* d = new TFileDialog("*.TXT", "Открыть", "~И~мя", fdOpenButton | fdNoLoadDir, 1);
         d->Directory = "\\";  // unread, but known: Cancel may end it
         return d;
       },
       {"input", "list", "~О~ткрыть", "Отказ", "input"}},
      {"directory dialog", [] { return new TChDirDialog(); },
       {"input", "list", "OK", "~С~менить", "~В~ернуть", "input"}},
      {"password box", [] { return MakeMyDialog(8, "Пароль", "", "Пароль"); },
       {"input", "Принять", "~О~тказ", "input"}},
      {"template",
       [&schema]() -> cellui::tDialog* {
         tSchemaDialog* d = nullptr;
         return schema.Build(d) ? d : nullptr;
       },
       {"cluster", "cluster", "Принять", "Отказ", "Помощь", "cluster"}},
  };
  for (const Case& c : cases) {
    cellui::tDialog* d = c.make();
    ASSERT_NE(d, nullptr) << c.what;
    std::vector<std::string> seen = {Name(d->Current)};
    for (size_t i = 1; i < c.forwards.size(); ++i) {
      Run(d, {KeyEv(kTab)});
      seen.push_back(Name(d->Current));
    }
    EXPECT_EQ(seen, c.forwards) << c.what;
    std::vector<std::string> back = {Name(d->Current)};
    for (size_t i = 1; i < c.forwards.size(); ++i) {
      Run(d, {KeyEv(kShiftTab)});
      back.push_back(Name(d->Current));
    }
    EXPECT_EQ(back, std::vector<std::string>(c.forwards.rbegin(), c.forwards.rend())) << c.what;
    cellui::DestroyView(d);
  }
}

}  // namespace
}  // namespace dialogs
