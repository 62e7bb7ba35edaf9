// Record dialogs' lookups on tables with the flag fields "НеПоказыв." and "НеВыбирать", over a
// description opened as the main database (the requests need no table files):
//   COLORS  Код, Имя, НеПоказыв., НеВыбирать
//   HIDDEN  Код, НеПоказыв.
//   PLAIN   Код, Имя
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browsers/browsers.h"
#include "browsers/lookup_handlers.h"
#include "dblayer/dblayer.h"
#include "requests/requests.h"
#include "tests/cellui/app_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace browsers {
namespace {

using project::testing::Boxes;

// The lookup of a record dialog on `table`, its key a 4-byte number of its own.
class FakeSense : public dialogs::TAbstractSense {
 public:
  explicit FakeSense(std::string table)
      : dialogs::TAbstractSense(cellui::tRect{{0, 0}, {3, 1}}, nullptr, sizeof key, nullptr), table_(std::move(table)) {
    KeyData = &key;
  }
  std::string LookupTable() const override { return table_; }
  int32_t key = 0;

 private:
  std::string table_;
};

dblayer::TSchemaDef* FlagSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("FLAGDB");
  tpSchemaField* code = CreateSchemaField(def, "Код", "Код", ftLongInt, 10, 0, "");
  tpSchemaField* name = CreateSchemaField(def, "Имя", "Имя", ftAsciz, 20, 0, "");
  tpSchemaField* hidden = CreateSchemaField(def, kHiddenField, kHiddenField, ftBoolean, 1, 0, "");
  tpSchemaField* blocked = CreateSchemaField(def, kBlockedField, kBlockedField, ftBoolean, 1, 0, "");
  auto table = [&](const char* table_name, std::initializer_list<tpSchemaField*> fields) {
    TSubSchema* t = CreateSubSchema(def, table_name, table_name, "");
    t->PutModeOpen(3);
    t->PutSubFlag(7);
    for (tpSchemaField* f : fields) CreateSubSchemaField(t, f, f == code ? kFieldMain | kFieldUnique | kFieldKey | 3 : 3, "", "");
  };
  table("COLORS", {code, name, hidden, blocked});
  table("HIDDEN", {code, hidden});
  table("PLAIN", {code, name});
  return def;
}

class SpecFieldsTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    cellui::InitViews();
    InitBrowsers();
    db_ = dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(FlagSchema()), true, "", 0);
    ASSERT_NE(db_, nullptr);
    // The dialog's record: its field "Код" holds 5 when the dialog opens.
    dialog_record_.reset(MemRecord("CARD", 0, 0));
    const int32_t five = 5;
    dialog_record_->SetField(1, &five);
  }
  void TearDown() override {
    dialog_record_.reset();
    core::DisposeObject(db_);
    DoneBrowsers();
    cellui::DoneViews();
    RequestsTest::TearDown();
  }
  // A record of the lookup's table with its flags.
  static dblayer::tMemRecord* MemRecord(const char* name, uint8_t hidden, uint8_t blocked) {
    auto* r = new dblayer::tMemRecord(3, name, name);
    r->AddField(dblayer::ftLongInt, 0, "Код");
    r->AddField(dblayer::ftBoolean, 0, kHiddenField);
    r->AddField(dblayer::ftBoolean, 0, kBlockedField);
    r->AllocateRecord();
    r->SetField(2, &hidden);
    r->SetField(3, &blocked);
    return r;
  }
  // The dialog's select field for "Код", made as the record dialogs make it: the lookup comes
  // from the creation event, the created event installs the handlers.
  FakeSense* MakeSelect(const std::string& table, uint8_t mode) {
    FakeSense* made = nullptr;
    cellui::testing_support::Hook create([&](core::tEventCall& call) {
      auto* p = static_cast<dialogs::tEvent_CreateSelectField*>(call.Data);
      p->View = made = new FakeSense(table);
    });
    core::InstallAppEventHandler(dialogs::kEvCreateSelect, create.Handler());
    {
      const dialogs::tRecordInputMode input_mode(mode);
      dialogs::CreateSelectField(cellui::tRect{{0, 0}, {20, 1}}, dialog_record_.get(), 1, nullptr);
    }
    core::RemoveAppEventHandler(dialogs::kEvCreateSelect, create.Handler());
    return made;
  }
  // Whether the request holds the limit "НеПоказыв." (COLORS' field 3, HIDDEN's 2) equal to
  // a value.
  static bool HasHiddenLimit(requests::tRequest* request) {
    bool found = false;
    request->ForEachLimit([&](requests::tLimit*&, requests::tRequest* node) {
      auto* limit = dynamic_cast<requests::tLimitReq*>(node);
      dblayer::TSubSchema* table = request->GetTable();
      if (limit != nullptr && limit->Operation() == requests::kOpEqual &&
          dblayer::FieldName(table, limit->Field()) == kHiddenField)
        found = true;
      return true;
    });
    return found;
  }
  // Whether the lookup's request is narrowed by the hidden records' limit.
  static bool Narrowed(FakeSense* sense, uint8_t purpose) {
    dialogs::tEvent_SenseRequest ask;
    ask.Purpose = purpose;
    core::SendEvent(sense, dialogs::kEvSenseRequest, &ask);
    requests::tRequest* r = ask.Request;
    const bool narrowed = r != nullptr && HasHiddenLimit(r);
    if (r != nullptr) requests::FreeReqHandle(r);
    return narrowed;
  }
  static bool Refused(FakeSense* sense, uint8_t blocked) {
    core::Owned<dblayer::tMemRecord> record(MemRecord("COLORS", 0, blocked));
    dialogs::tEvent_SenseRecord ask{record.get(), 0};
    core::SendEvent(sense, dialogs::kEvSenseRecord, &ask);
    return ask.Refused != 0;
  }

  dblayer::TSubd* db_ = nullptr;
  core::Owned<dblayer::tMemRecord> dialog_record_;
};

TEST_F(SpecFieldsTest, AddAndChangeDialogsGetTheHandlerForTheirFlaggedTables) {
  const struct {
    const char* what;
    std::string table;
    uint8_t mode;
    bool narrowed, refuses;
  } cases[] = {
      {"add", "COLORS", dialogs::kInputModeAdd, true, true},
      {"change", "COLORS", dialogs::kInputModeAdd | dialogs::kInputModeChange, true, true},
      {"no dialog being built", "COLORS", 0, false, false},
      {"hidden records only", "HIDDEN", dialogs::kInputModeAdd, true, false},
      {"no flag fields", "PLAIN", dialogs::kInputModeAdd, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSense* sense = MakeSelect(c.table, c.mode);
    ASSERT_NE(sense, nullptr);
    // Opening the lookup makes the flags hold.
    uint16_t command = 0;
    cellui::tView* window = nullptr;
    sense->InsertBrWindow(command, window);
    EXPECT_EQ(Narrowed(sense, 1), c.narrowed);
    Boxes().clear();
    EXPECT_EQ(Refused(sense, 1), c.refuses);
    EXPECT_EQ(Boxes(), c.refuses ? std::vector<std::string>{kMsgNotChoosable} : std::vector<std::string>{});
    cellui::DestroyView(sense);
  }
}

TEST_F(SpecFieldsTest, TheOpeningValueStaysValidUntilTheLookupIsOpenedOrGivenAnother) {
  const struct {
    const char* what;
    int32_t typed;  // 0: the lookup opened instead
    bool active;
  } cases[] = {
      {"the value the dialog opened with", 5, false},
      {"another value", 6, true},
      {"the lookup opened", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSense* sense = MakeSelect("COLORS", dialogs::kInputModeAdd | dialogs::kInputModeChange);
    ASSERT_NE(sense, nullptr);
    EXPECT_FALSE(Narrowed(sense, 0));
    EXPECT_FALSE(Refused(sense, 1));
    if (c.typed != 0) {
      sense->key = c.typed;
      EXPECT_TRUE(sense->GetSense(&sense->key));
    } else {
      uint16_t command = 0;
      cellui::tView* window = nullptr;
      sense->InsertBrWindow(command, window);
    }
    EXPECT_EQ(Narrowed(sense, 0), c.active);
    EXPECT_EQ(Refused(sense, 1), c.active);
    // A record that is not blocked is always taken.
    EXPECT_FALSE(Refused(sense, 0));
    cellui::DestroyView(sense);
  }
}

TEST_F(SpecFieldsTest, TheHiddenRecordsLimitJoinsARequestAnotherHandlerGave) {
  FakeSense* sense = MakeSelect("COLORS", dialogs::kInputModeAdd);
  ASSERT_NE(sense, nullptr);
  // Another handler's request on the same table (a newer one: it answers first); the flags'
  // limit joins it.
  dblayer::TSubSchema* colors = db_->Schema()->FindSubSchemaAddr("COLORS");
  cellui::testing_support::Hook other([&](core::tEventCall& call) {
    static_cast<dialogs::tEvent_SenseRequest*>(call.Data)->Request = requests::NewRootReq(colors, requests::kCodeAnd);
  });
  core::InstallEventHandler(sense, dialogs::kEvSenseRequest, other.Handler());
  uint16_t command = 0;
  cellui::tView* window = nullptr;
  sense->InsertBrWindow(command, window);
  dialogs::tEvent_SenseRequest ask;
  core::SendEvent(sense, dialogs::kEvSenseRequest, &ask);
  ASSERT_NE(ask.Request, nullptr);
  EXPECT_EQ(ask.Request->GetTable(), colors);
  EXPECT_TRUE(HasHiddenLimit(ask.Request));
  requests::tRequest* r = ask.Request;
  requests::FreeReqHandle(r);
  core::RemoveEventHandler(sense, dialogs::kEvSenseRequest, other.Handler());
  cellui::DestroyView(sense);
}

}  // namespace
}  // namespace browsers
