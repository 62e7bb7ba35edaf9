// The database MORVINA with its tables created by this process (the engine started in the
// scratch directory) and filled with a few records:
//   PCMDS  Код 1..6; Спецсимвол 1 for odd codes; КодЛица 1 1 2 2 3 9 (9: nobody)
//   PERS   КодЛица 1..3; Фамилия Иванов, Петров, Сидоров; КодОтдела 10 10 20
//   DEPT   КодОтдела 10, 20, 30; Название Склад, Бухгалтерия, Охрана
//   TXT    Код 1..4 with the texts of kTexts (3 has none); NOTE Код 1
#ifndef TESTS_REQUESTS_MORVINA_DB_H_
#define TESTS_REQUESTS_MORVINA_DB_H_

#include <string>
#include <vector>

#include "dblayer/schema_file.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/morvina_schema.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {

// The stored texts of TXT's records 1 to 4. The fourth one's match lies past the first
// 4096-byte window of the search, on a line that crosses the window's end.
inline std::vector<std::string> MorvinaTexts() {
  std::string long_text;
  while (long_text.size() < 4080) long_text += "строка заполнения\r\n";
  long_text += "тут спрятана иголка в стоге\r\nконец\r\n";
  return {"Первая строка\r\nВторая СТРОКА про склад   \r\n", "alpha beta\r\ngamma", "", long_text};
}

class MorvinaDbTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.init.station_name = "ST1";
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(MorvinaSchema());
    const std::string file = dir_ / "MORVINA.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    pcmds_ = Table("PCMDS");
    pers_ = Table("PERS");
    dept_ = Table("DEPT");
    const int persons[] = {1, 1, 2, 2, 3, 9};
    for (int i = 1; i <= 6; ++i)
      Add("PCMDS", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("Код", i);
        const uint8_t odd = i % 2;
        r.SetField(2, &odd);
        r.SetAsInteger("КодЛица", persons[i - 1]);
      });
    const char* names[] = {"Иванов", "Петров", "Сидоров"};
    const int depts[] = {10, 10, 20};
    for (int i = 1; i <= 3; ++i)
      Add("PERS", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("КодЛица", i);
        r.SetAsString("Фамилия", names[i - 1]);
        r.SetAsInteger("КодОтдела", depts[i - 1]);
      });
    const char* titles[] = {"Склад", "Бухгалтерия", "Охрана"};
    for (int i = 1; i <= 3; ++i)
      Add("DEPT", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("КодОтдела", i * 10);
        r.SetAsString("Название", titles[i - 1]);
      });
    dblayer::TSubSchema* txt = Table("TXT");
    core::Owned<dblayer::tBinDataDef> texts(new dblayer::tBinDataDef(txt));
    const std::vector<std::string> bodies = MorvinaTexts();
    for (int i = 1; i <= 4; ++i)
      Add("TXT", [&](dblayer::tIARecord& r) {
        r.SetAsInteger("Код", i);
        const std::string& body = bodies[static_cast<size_t>(i) - 1];
        if (body.empty()) return;
        core::tRamStream source(2, 1024);
        source.Write(body.data(), static_cast<uint16_t>(body.size()));
        source.Seek(0);
        texts->PutData(&source, static_cast<int32_t>(body.size()), i == 4, &r);
      });
    texts->FreeStorage();
    Add("NOTE", [&](dblayer::tIARecord& r) { r.SetAsInteger("Код", 1); });
  }
  void TearDown() override {
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) core::DisposeObject(*it);
    owned_.clear();
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }

  dblayer::TSubSchema* Table(const char* name) { return db_->Schema()->FindSubSchemaAddr(name); }
  template <class F>
  void Add(const char* name, F fill) {
    dblayer::tTable* table = db_->GetSubTable(name);
    owned_.push_back(table);
    dblayer::tSimTable* change = table->CreateChangeTab(0);
    fill(*change->Rec());
    table->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // The first field's values (as integers) of the set's records, in record order.
  std::vector<int> CodesOf(dblayer::tSAB* set, const char* name) {
    std::vector<int> codes;
    if (set == nullptr) return codes;
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen(name)->GetNotVirtTable());
    auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
    dblayer::FilterTable(set, z);
    for (int32_t i = 1; i <= z->tItemNum(); ++i) {
      z->ItemGet(i);
      codes.push_back(z->Rec()->GetAsIntegerByNumber(1));
    }
    return codes;
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* pcmds_ = nullptr;
  dblayer::TSubSchema* pers_ = nullptr;
  dblayer::TSubSchema* dept_ = nullptr;
  std::vector<core::TObject*> owned_;
};

using Codes = std::vector<int>;

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_MORVINA_DB_H_
