// A client referred to by fifteen tables cannot be deleted: the exception shown through the
// program's exception display gives the error dialog, "Подробно..." the list of the tables with
// their counts, eleven rows high with a scroll bar.
#include <memory>
#include <optional>

#include "core/code_pages.h"
#include "core/exception_show.h"
#include "core/format.h"
#include "project/linked_records.h"
#include "tests/project/users_db.h"
#include "tests/support/headless_screen.h"

namespace project::testing {
namespace {

using cellui::TEvent;
using cellui::testing_support::KeyEv;

constexpr uint16_t kTab = 0x0F09, kSpace = 0x3920, kEnter = 0x1C0D;
constexpr int kTables = 15;

// The screen's text is UTF-8.
std::string U(const std::string& text) { return core::OemToUtf8(text); }

dblayer::TSchemaDef* ClientsSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("USRDB");
  def->PutDataBaseTitle("Клиенты");
  tpSchemaField* client = CreateSchemaField(def, "КодКл", "Код клиента", ftLongInt, 10, 0, "");
  tpSchemaField* key = CreateSchemaField(def, "Код", "Код", ftLongInt, 10, 0, "");
  TSubSchema* clients = CreateSubSchema(def, "CLIENTS", "Клиенты", "");
  clients->PutModeOpen(7);
  clients->PutSubFlag(7);
  CreateSubSchemaField(clients, client, kFieldMain | kFieldUnique | kFieldKey, "", "");
  for (int i = 1; i <= kTables; ++i) {
    const std::string name = core::Format("T%02d", i);
    TSubSchema* t = CreateSubSchema(def, name, core::Format("Таблица %02d", i), "");
    t->PutModeOpen(7);
    t->PutSubFlag(7);
    CreateSubSchemaField(t, key, kFieldMain | kFieldUnique | kFieldKey, "", "");
    CreateSubSchemaField(t, client, kFieldKey, "", "");
  }
  def->ConstrAliases();
  return def;
}

class LinkedRecordsTest : public UsersDbTest {
 protected:
  void SetUp() override {
    UsersDbTest::SetUp();
    headless_ = std::make_unique<test_support::HeadlessApp>();
    app_ = headless_->app();
    script_ = std::make_unique<test_support::ScreenScript>(app_, screens_);
  }
  void TearDown() override {
    script_.reset();
    headless_.reset();
    UsersDbTest::TearDown();
  }
  // Client 5 with table Tnn holding nn records that refer to it, and one that refers to 6.
  void Fill() {
    Open(ClientsSchema());
    for (int32_t c : {5, 6}) Add("CLIENTS", [c](dblayer::tIARecord& r) { r.SetAsInteger("КодКл", c); });
    int32_t next = 1;
    for (int i = 1; i <= kTables; ++i) {
      const std::string name = core::Format("T%02d", i);
      for (int n = 0; n <= i; ++n) {
        const int32_t client = n == 0 ? 6 : 5;
        const int32_t key = next++;
        Add(name.c_str(), [&](dblayer::tIARecord& r) {
          r.SetAsInteger("Код", key);
          r.SetAsInteger("КодКл", client);
        });
      }
    }
  }
  // At each rest the screen is kept and the next keys put.
  void CaptureScript(std::vector<std::vector<TEvent>> after) { script_->Run(std::move(after)); }

  std::vector<std::string> screens_;
  cellui::TApplication* app_ = nullptr;

 private:
  std::unique_ptr<test_support::HeadlessApp> headless_;
  std::unique_ptr<test_support::ScreenScript> script_;
};

TEST_F(LinkedRecordsTest, ADeleteBlockedByFifteenTablesListsThemElevenRowsHigh) {
  Fill();
  core::Owned<dblayer::tTable> owned(dblayer::OpenTable(db_, "CLIENTS"));
  auto* clients = dynamic_cast<dblayer::tTabSelect*>(owned.get());
  ASSERT_NE(clients, nullptr);
  std::optional<dblayer::EDelLinkedRecord> blocked;
  try {
    clients->DeleteDomain(1);
  } catch (const dblayer::EDelLinkedRecord& e) {
    blocked.emplace(e);
  }
  ASSERT_TRUE(blocked.has_value());

  const std::vector<tLinkedCount> counts = CountLinkedRecords(*blocked);
  ASSERT_EQ(counts.size(), size_t(kTables));
  for (int i = 1; i <= kTables; ++i) {
    EXPECT_EQ(counts[size_t(i - 1)].Count, i);
    EXPECT_EQ(counts[size_t(i - 1)].Table, core::Format("T%02d", i));
  }
  // The field in 11 columns, "title (name) " in 42, the count right-aligned in 8.
  EXPECT_EQ(LinkedLine(counts[11]), "КодКл      " + std::string("Таблица 12 (T12) ") + std::string(25, ' ') + "      12");

  // Shown the program's way: the error dialog; Tab, Space: "Подробно..."; Enter: back; Enter.
  CaptureScript({{KeyEv(kTab), KeyEv(kSpace)}, {KeyEv(kEnter)}, {KeyEv(kEnter)}});
  core::ShowException(*blocked, nullptr);
  ASSERT_EQ(screens_.size(), 3u);
  EXPECT_NE(screens_[0].find(U("Запись не удалена, поскольку")), std::string::npos) << screens_[0];
  EXPECT_NE(screens_[0].find(U("Подробно...")), std::string::npos) << screens_[0];
  const std::string& list = screens_[1];
  EXPECT_NE(list.find(U(kLinkedListTitle)), std::string::npos) << list;
  EXPECT_NE(list.find(U("Поле       Таблица                                     Кол-во")), std::string::npos) << list;
  // Eleven rows shown, the rest behind the bar.
  for (int i = 1; i <= kTables; ++i)
    EXPECT_EQ(list.find(U(core::Format("(T%02d)", i))) != std::string::npos, i <= kLinkedRowsMax) << i << "\n" << list;
  // The bar: its thumb ■ and its track ▒, in the UTF-8 the screen text is in.
  EXPECT_NE(list.find("\xE2\x96\xA0"), std::string::npos) << list;
  EXPECT_NE(list.find("\xE2\x96\x92"), std::string::npos) << list;
  // Each line with its count at the right.
  EXPECT_NE(list.find(U(LinkedLine(counts[10]))), std::string::npos) << list;
  EXPECT_NE(screens_[2].find(U("Подробно...")), std::string::npos);
}

TEST_F(LinkedRecordsTest, OtherExceptionsAreNotItsToShow) {
  EXPECT_FALSE(ShowDelLnkRecException(core::EError("Другая ошибка")));
}

}  // namespace
}  // namespace project::testing
