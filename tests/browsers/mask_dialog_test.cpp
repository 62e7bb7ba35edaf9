// The free values' field choice, alone and through the record browser's command over MORVINA's
// printer commands (codes 1 to 6).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browsers/mask_dialog.h"
#include "platform/env.h"
#include "tests/browsers/record_browser_fixture.h"

namespace browsers {
namespace {

using cellui::tRect;
using cellui::testing_support::Key;
using testing_support::DynBrowserTest;

// "EMPTY.LOG" goes to the test's folder instead of the current one.
class FolderEnv : public platform::EnvWrapper {
 public:
  FolderEnv(platform::Env* target, std::string folder) : EnvWrapper(target), folder_(std::move(folder)) {}
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const std::string path = name == kFreeValuesFile ? folder_ + "/" + std::string(name) : std::string(name);
    return EnvWrapper::OpenFile(path, mode, handle);
  }

 private:
  std::string folder_;
};

using MaskDialogTest = DynBrowserTest;

TEST_F(MaskDialogTest, ATextFieldAsksForItsMaskAndANumberNone) {
  dblayer::tIARecord* rec = brw->GetData()->Rec();
  tKeyList keys;
  for (const char* name : {"КодЛица", "Фамилия"}) {
    tKeyElem e;
    e.Field = uint16_t(rec->FieldFromName(name));
    e.Text = name;
    keys.push_back(e);
  }
  auto* d = new tMaskDialog(rec, keys);
  root->Insert(d);
  EXPECT_EQ(d->Field(), keys[0].Field);
  EXPECT_FALSE(d->MaskLine->GetState(cellui::sfVisible));
  EXPECT_TRUE(d->MaskLine->GetState(cellui::sfDisabled));
  d->Keys->FocusItem(1);
  EXPECT_EQ(d->Field(), keys[1].Field);
  EXPECT_TRUE(d->MaskLine->GetState(cellui::sfVisible));
  EXPECT_TRUE(d->MaskLabel->GetState(cellui::sfVisible));
  EXPECT_FALSE(d->MaskLine->GetState(cellui::sfDisabled));
  EXPECT_EQ(d->MaskLine->Data, ">" + std::string(20, 'N'));
  d->Keys->FocusItem(0);
  EXPECT_FALSE(d->MaskLabel->GetState(cellui::sfVisible));
  cellui::DestroyView(d);
}

TEST_F(MaskDialogTest, TheCommandListsTheChosenKeysFreeValues) {
  FolderEnv folder(&platform::GetEnv(), dir_.path());
  platform::ScopedEnv env(&folder);
  FreeValuesLogFresh() = true;
  struct Case {
    uint8_t table_flags;
    std::vector<uint16_t> keys;  // in the dialog
    std::string log;
  } cases[] = {
      {0, {}, ""},  // a table whose description does not allow input lists nothing
      // The first key field (the persons' code) accepted with the dialog's OK button.
      {7,
       {cellui::kbTab, cellui::kbEnter},
       "Список несуществующих значений поля КодЛица таблицы Лица:\r\n-2147483647 - 0\r\n4 - ...\r\n"},
      // Going down the list past a text field keeps the focus on the list.
      {7,
       {cellui::kbDown, cellui::kbDown, cellui::kbEnter},
       "Список несуществующих значений поля КодОтдела таблицы Лица:\r\n-2147483647 - 9\r\n11 - 19\r\n21 - ...\r\n"},
      // The surnames (Иванов, Петров, Сидоров) through a mask of three Cyrillic letters of
      // either case typed over the one offered: the capitals come before the small letters.
      {7,
       {cellui::kbDown, cellui::kbShiftTab, 'R', 'R', 'R', cellui::kbEnter},
       "Список несуществующих значений поля Фамилия таблицы Лица:\r\n"
       "ААА - ИвЯ\r\nИвб - Пес\r\nПеу - Сиг\r\nСие - ...\r\n"},
  };
  for (const Case& c : cases) {
    pers_->PutSubFlag(c.table_flags);
    for (uint16_t key : c.keys) root->Push(Key(key));
    Command(cmBrwFreeValues);
    std::ifstream in(dir_ / "EMPTY.LOG", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(log, c.log);
  }
  FreeValuesLogFresh() = false;
}

}  // namespace
}  // namespace browsers
