// A case-blind pattern tested on the records a key kept answers as the engine's selection does.
#include "requests/pattern_rows.h"
#include <cstring>

#include "tests/dblayer/dblayer_fixture.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

// A table of a key and a name, loaded into its constant part (where a key keeps its record
// by number): first names that test the matching (letter case of both alphabets, blanks, an
// empty one, one of the field's full width of 20 characters, stars and question marks in the
// data), then fillers.
const char* const kNames[] = {
    "ИВАНОВ", "иванов", "Ёлкин", "ёлкин", "", "   ", "Ab Cd  ", "АБВГДЕЖЗИЙКЛМНОПРСТУ", "x*y?z", "Пётр-Ян",
    "abcabcab",
};
constexpr int32_t kNamed = static_cast<int32_t>(std::size(kNames));
constexpr int32_t kRecords = 4000;
// Records from kGroup on share the second key's value 1; the others have 0.
constexpr int32_t kGroup = kNamed - 3;

struct tLoad {
  int32_t next = 0;
  uint32_t key = 0, group = 0, name = 0;
};
int16_t LoadRecord(void* user, uint8_t* record) {
  auto* load = static_cast<tLoad*>(user);
  const int32_t k = load->next++;
  std::memcpy(&record[3 + load->key], &k, 4);
  const int32_t group = k >= kGroup && k < kNamed ? 1 : 0;
  std::memcpy(&record[3 + load->group], &group, 4);
  const std::string name = k < kNamed ? kNames[k] : "Заполнитель";
  std::memcpy(&record[3 + load->name], name.data(), name.size());
  return 1;
}

class PatternRowsTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    core::Owned<dblayer::TSchemaDef> def(new dblayer::TSchemaDef());
    def->PutDataBaseName("NAMES");
    def->PutDataBasePath(dir_.path());
    auto* key = dblayer::CreateSchemaField(def.get(), "K", "", dblayer::ftLongInt, 4, 0, "");
    auto* group = dblayer::CreateSchemaField(def.get(), "G", "", dblayer::ftLongInt, 4, 0, "");
    auto* name = dblayer::CreateSchemaField(def.get(), "NAME", "", dblayer::ftAsciz, 20, 0, "");
    dblayer::TSubSchema* t = dblayer::CreateSubSchema(def.get(), "T", "", "");
    t->PutModeOpen(1);
    using namespace dblayer;
    CreateSubSchemaField(t, key, kFieldData | kFieldKey | kFieldUnique | kFieldMain, "", "");
    CreateSubSchemaField(t, group, kFieldData | kFieldKey, "", "");
    CreateSubSchemaField(t, name, kFieldData, "", "");
    const std::string file = dir_ / "NAMES.ZST";
    dblayer::SchemaDefWrite(file, *def);
    db_ = dblayer::DataBaseOpen(file, true);
    ASSERT_NE(db_, nullptr);
    table_ = db_->Schema()->FindSubSchemaAddr("T");
    ASSERT_EQ(dblayer::CreateTable(true, *table_), 0);
    dblayer::tSRecord layout(table_);
    tLoad load{0, layout.FieldOffset(1), layout.FieldOffset(2), layout.FieldOffset(3)};
    ASSERT_GE(engine::znLoadRecords(dblayer::SubSchFullName(*table_), "", "", 0, LoadRecord, &load, kRecords), 0);
  }
  void TearDown() override {
    core::DisposeObject(db_);
    engine_.Stop();
    RequestsTest::TearDown();
  }
  // The records of one key value, as the key's selection leaves them.
  dblayer::tSAB* ByKey(int field, int32_t value) {
    dblayer::tSAB* set = dblayer::GetRelTableFromName(db_, "T");
    set->Select(kOpAnd, kOpEqual, field, &value, nullptr);
    return set;
  }
  // The engine's own answer: the pattern's selection within the set.
  static int32_t Selected(dblayer::tSAB* set, const std::string& pattern) {
    core::Owned<dblayer::tSAB> copy(dblayer::CopyRelTable(set));
    dblayer::tSABMask mask(kOpMatchNoCase, 3, pattern);
    copy->Select(kOpAnd, mask);
    return copy->ItemNum();
  }

  dblayer::testing::EngineRun engine_;
  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* table_ = nullptr;
};

const char* const kPatterns[] = {
    "иванов", "ИВАНОВ", "ИвАнОв", "*ОВ", "*ов*", "ив*в", "ив", "ванов", "*", "**", "", " ", "   ", "    ",
    "*  *", "ab cd", "AB CD ", "ab cd   ", "*d", "*D  ", "*d *", "ЁЛКИН", "ёл*", "елкин", "*Ё*",
    "абвгдежзийклмнопрсту", "АБВГДЕЖЗИЙКЛМНОПРСТУ*", "абвгдежзийклмнопрстуф", "*йклмнопрсту", "абв*ту",
    "абв*ту*", "*стуф", "x*y", "X**Z", "пётр-ян", "ПЁТР*ЯН", "abcab", "*cab", "abc*cab", "*bca*bca*",
    "a*b*c*a*b*c*a*b", "a*b*c*a*b*c*a*b*c",
};

TEST_F(PatternRowsTest, AKeptRecordMatchesAsTheEngineSelects) {
  for (int32_t k = 0; k < kNamed; ++k) {
    core::Owned<dblayer::tSAB> set(ByKey(1, k));
    ASSERT_EQ(set->ItemNum(), 1);
    for (const std::string pattern : kPatterns) {
      SCOPED_TRACE("name " + std::to_string(k) + ", pattern \"" + pattern + "\"");
      const tRowsPattern direct = TestPatternOnRows(set.get(), 3, pattern);
      ASSERT_NE(direct, tRowsPattern::kUndecided);
      EXPECT_EQ(direct == tRowsPattern::kEveryRow, Selected(set.get(), pattern) == 1);
      EXPECT_EQ(set->ItemNum(), 1);
    }
  }
  // Both ways, a few kept records that all match or none.
  core::Owned<dblayer::tSAB> group(ByKey(2, 1));
  ASSERT_EQ(group->ItemNum(), 3);
  EXPECT_EQ(TestPatternOnRows(group.get(), 3, "*"), tRowsPattern::kEveryRow);
  EXPECT_EQ(TestPatternOnRows(group.get(), 3, "ЖЖ"), tRowsPattern::kNoRow);
}

TEST_F(PatternRowsTest, OtherPatternsAndSetsAreLeftToTheEngine) {
  core::Owned<dblayer::tSAB> one(ByKey(1, 0));
  for (const char* pattern : {"?ванов", "ив|пе", "/^ИВ/", "^иванов", "*?"})
    EXPECT_EQ(TestPatternOnRows(one.get(), 3, pattern), tRowsPattern::kUndecided) << pattern;
  // Not a text field; the whole table; a few records of which some match; many records.
  EXPECT_EQ(TestPatternOnRows(one.get(), 1, "0*"), tRowsPattern::kUndecided);
  core::Owned<dblayer::tSAB> all(dblayer::GetRelTableFromName(db_, "T"));
  EXPECT_EQ(TestPatternOnRows(all.get(), 3, "*"), tRowsPattern::kUndecided);
  core::Owned<dblayer::tSAB> group(ByKey(2, 1));
  EXPECT_EQ(TestPatternOnRows(group.get(), 3, "x*"), tRowsPattern::kUndecided);
  core::Owned<dblayer::tSAB> many(ByKey(2, 0));
  EXPECT_EQ(TestPatternOnRows(many.get(), 3, "*"), tRowsPattern::kUndecided);
}

// Through the request: a key equality and a pattern, in both orders, keep what the pattern's
// selection keeps of the key's records, whichever way the pattern is tested.
TEST_F(PatternRowsTest, AnAndRequestKeepsWhatTheSelectionsKeep) {
  struct Case {
    int key_field;
    int32_t key;
    const char* pattern;
    int32_t kept;
  };
  const Case cases[] = {
      {1, 0, "*ов", 1},
      {1, 1, "ИВ*", 1},
      {1, 2, "елкин", 0},
      {1, 3, "ЁЛКИН", 1},
      {1, 4, "*", 1},
      {1, 4, "", 1},
      {1, 7, "абвгдежзийклмнопрсту", 1},
      {1, 7, "абвгдежзийклмнопрстуф", 0},
      {1, 5000, "*", 0},
      {2, 1, "*", 3},
      {2, 1, "x*", 1},
      {2, 1, "?*", 3},
      {2, 0, "*ов", 2},
  };
  for (const Case& c : cases)
    for (bool key_first : {true, false}) {
      SCOPED_TRACE(std::string(c.pattern) + (key_first ? ", key first" : ", pattern first"));
      core::Owned<tRootReq> root(new tRootReq(table_, kOpAnd));
      auto* equal = new tLimitReq(kOpEqual, c.key_field, new tLimit(0, &c.key, 4, dblayer::ftLongInt));
      const std::string text = std::string(c.pattern) + '\0';
      const auto length = static_cast<uint32_t>(std::max<size_t>(text.size() - 1, 1));
      auto* match = new tLimitReq(kOpMatchNoCase, 3, new tLimit(0, text.c_str(), length, dblayer::ftAsciz));
      root->InsertBefore(key_first ? static_cast<tRequest*>(equal) : match, nullptr);
      root->InsertBefore(key_first ? static_cast<tRequest*>(match) : equal, nullptr);
      ASSERT_TRUE(root->ValidateRequest());
      SetPtr result = root->GetResult();
      EXPECT_EQ(result->ItemNum(), c.kept);
      core::Owned<dblayer::tSAB> keyed(ByKey(c.key_field, c.key));
      EXPECT_EQ(result->ItemNum(), Selected(keyed.get(), c.pattern));
      // The same records: the request's outcome lies within the key's.
      result->LogicOper(engine::kLogicAnd, keyed.get());
      EXPECT_EQ(result->ItemNum(), c.kept);
    }
}

// Through the procedural interface on the table object: a key equality and a pattern give
// the same records in the same order whichever child comes first, be the key's records a
// few tested here, a few the engine judges, or many.
TEST_F(PatternRowsTest, BothChildOrdersNarrowTheTableAlike) {
  // The keys of the records the request leaves in the table, in the table's order.
  const auto narrowed = [&](tRootReq* root) {
    std::vector<int32_t> keys;
    core::Owned<dblayer::tTable> t(db_->SubSchemaOpen("T")->GetNotVirtTable());
    auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
    EXPECT_EQ(ExecRequest(root, z), 1);
    for (int32_t i = 1; i <= z->tItemNum(); ++i) {
      z->ItemGet(i);
      keys.push_back(z->Rec()->GetAsIntegerByNumber(1));
    }
    return keys;
  };
  std::vector<int32_t> fillers;
  for (int32_t k = kNamed; k < kRecords; ++k) fillers.push_back(k);
  struct Case {
    const char* key_field;
    int32_t key;
    const char* pattern;
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {"K", 0, "*ов", {0}},
      {"K", 3, "ЁЛКИН", {3}},
      {"K", 2, "елкин", {}},
      {"K", 9, "?*", {9}},
      {"K", 5000, "*", {}},
      {"G", 1, "*", {8, 9, 10}},
      {"G", 1, "x*", {8}},
      {"G", 1, "ЖЖ", {}},
      {"G", 0, "*ов", {0, 1}},
      {"G", 0, "заполн*", fillers},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> outcomes[2];
    for (bool key_first : {true, false}) {
      SCOPED_TRACE(std::string(c.key_field) + " " + std::to_string(c.key) + ", \"" + c.pattern + "\", " +
                   (key_first ? "key first" : "pattern first"));
      core::Owned<tRootReq> root(NewRootReq(table_, kCodeAnd));
      // Each condition goes in front of the ones made before it.
      const auto key = [&] { nNewRequest(root.get(), kOpEqual, "T", {tReqValue::Of(kArgInteger, c.key)}, c.key_field); };
      const auto pattern = [&] { nNewRequest(root.get(), kOpMatchNoCase, "T", {tReqValue::OfText(c.pattern)}, "NAME"); };
      if (key_first) {
        pattern();
        key();
      } else {
        key();
        pattern();
      }
      ASSERT_EQ(root->Children().size(), 2u);
      EXPECT_EQ(dynamic_cast<tLimitReq*>(root->Children().front())->Operation(), key_first ? kOpEqual : kOpMatchNoCase);
      ASSERT_TRUE(root->ValidateRequest());
      outcomes[key_first ? 0 : 1] = narrowed(root.get());
      EXPECT_EQ(outcomes[key_first ? 0 : 1], c.kept);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
  }
}

}  // namespace
}  // namespace requests::testing
