// Limits: their stored forms against fixed bytes, the old forms loaded, texts and values.
#include <cstring>

#include "dblayer/dblayer.h"
#include "requests/rel_dates.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

using LimitsTest = RequestsTest;


// A constant that set up: the state in which requests are stored.
core::Owned<tLimit> Constant(uint8_t type, const void* value, uint32_t spec = 0) {
  core::Owned<tLimit> limit(new tLimit(0, value, spec, type));
  limit->Setup({});
  return limit;
}

TEST_F(LimitsTest, EachClassIsStoredAsItsFixedBytes) {
  const uint8_t yes = 1;
  core::Owned<tLimit> constant = Constant(dblayer::ftBoolean, &yes);
  core::Owned<tParamLimit> param(new tParamLimit(0, "Год"));
  core::Owned<tGParamLimit> global(new tGParamLimit(0, "Текущая Дата"));
  core::Owned<tLinkLimit> link(new tLinkLimit(0, "Код", nullptr, kLinkField));
  const int16_t one = 1;
  core::Owned<tRelLimit> relative(new tRelLimit(
      0, Constant(dblayer::ftInteger, &one).release(), true, kUnitDecades, kAnchorDecade, false,
      dblayer::ftDate));
  const Bytes value_head{0x20, 0x00, 0x04, 0x02, 0, 0, 0, 0x02, 0x00, 0x00, 0x00};
  struct Case {
    core::tSObject* limit;
    Bytes data;
  } cases[] = {
      {constant.get(), Cat({Named("tLimit"), {0x00, 0x00, 0x02, 0x01, 0, 0, 0, 0x01, 0x00, 0x01}})},
      {param.get(), Cat({Named("tParamLimit"), {0x60, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 3},
                         Text("Год")})},
      {global.get(), Cat({Named("tGParamLimit"), {0x60, 0x00, 0x00, 0, 0, 0, 0, 0xFF, 12},
                          Text("Текущая Дата")})},
      {link.get(), Cat({Named("tLinkLimit"), {0xA0, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00},
                        {kLinkField, 0xFF, 3}, Text("Код"), {0x00, 0x00}})},
      {relative.get(),
       Cat({Named("tRelLimit"), value_head,
            // block: head, start 0, anchor 4, unit 4, minus 1, offset, no base
            {0xFA, 0x02, 0x21, 0x00, 0xFB, 0x00, 0x04, 0x00, 0x04, 0x00, 0x01},
            Named("tLimit"), {0x00, 0x00, 0x0B, 0x02, 0, 0, 0, 0x02, 0x00, 0x01, 0x00},
            {0x00, 0x00}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit->ClassName());
    EXPECT_EQ(Stored(c.limit), Cat({GraphHead(), c.data}));
    // What was stored loads back as its class. A constant or a parameter stores the same bytes
    // again; a loaded link waits for its window and a relative date is computed as it loads.
    core::Owned<tLimit> again = Loaded<tLimit>(Cat({GraphHead(), c.data}));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->ClassName(), c.limit->ClassName());
    if (again->Kind() == kLimitValue) again->Setup({});
    if (again->Kind() != kLimitLink && again->Kind() != kLimitRelative) {
      EXPECT_EQ(Stored(again.get()), Cat({GraphHead(), c.data}));
    }
  }
  EXPECT_EQ(relative->GetSubLimit(0), nullptr);
}

TEST_F(LimitsTest, OldValueFormsLoadAsTypedValues) {
  struct Case {
    Bytes data;
    uint8_t type;
    uint32_t spec;
    Bytes value;
  } cases[] = {
      // flag 0x04 of type 0: a 32-bit integer
      {{0x04, 0x00, 0x00, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, dblayer::ftLongInt, 4,
       {0x78, 0x56, 0x34, 0x12}},
      // flag 0x08 of type 0: a byte
      {{0x08, 0x00, 0x00, 0, 0, 0, 0, 0x07, 0x00, 0x00, 0x00}, dblayer::ftByte, 1, {0x07}},
      // flag 0x200: a text of size - 1 characters; the second-value flag is kept
      {{0x10, 0x02, 0x00, 0, 0, 0, 0, 0x04, 0x00, 'a', 'b', 'c', 0x00}, dblayer::ftAsciz, 3,
       {'a', 'b', 'c', 0x00}},
      // an old 4-byte form of a type without a size: an empty value
      {{0x04, 0x00, 30, 0, 0, 0, 0, 1, 2, 3, 4}, 30, 0, {}},
  };
  for (const Case& c : cases) {
    core::Owned<tLimit> limit = Loaded<tLimit>(Cat({Named("tLimit"), c.data}));
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Type(), c.type);
    EXPECT_EQ(limit->Spec(), c.spec);
    ASSERT_EQ(limit->Buffer().size(), c.value.size());
    EXPECT_EQ(limit->Buffer(), c.value);
    // Only the kept flags stay, and the limit is not set up.
    EXPECT_EQ(limit->Flags() & ~(kLfSecond), kLfNotSetUp);
  }
}

TEST_F(LimitsTest, OldValueOfASizeBeyondSixteenBitsIsRefused) {
  // A text of 65535 characters would need 65536 bytes.
  core::Owned<core::tStream> s = MemoryStream(Cat({Named("tLimit"), {0x04, 0x00, 0x01, 0xFF, 0xFF, 0, 0, 1, 2, 3, 4}}));
  EXPECT_THROW(core::Owned<core::tSObject>(s->Get()), core::EStreamException);
}

TEST_F(LimitsTest, OldElevenByteParameterNameLoadsWithThatName) {
  // The name "Год" in a fixed 11-byte short string; the rest of the bytes are leftovers.
  Bytes data = Cat({Named("tParamLimit"), {0x40, 0x00, 0x00, 0, 0, 0, 0}, {3}, Text("Год"),
                    {'x', 'x', 'x', 'x', 'x', 'x', 'x'}});
  core::Owned<tParamLimit> limit = Loaded<tParamLimit>(data);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Name(), "Год");
  EXPECT_EQ(limit->Kind(), kLimitParam);
}

TEST_F(LimitsTest, RelativeLimitLoadsVersionOneAndTheFormWithoutBlock) {
  const Bytes value_head{0x00, 0x00, 0x04, 0x02, 0, 0, 0, 0x02, 0x00, 0x00, 0x00};
  // Version 1: start 1, anchor 5 (week), unit 5 (weeks), minus 0, offset 2, no base.
  const Bytes v1 = Cat({Named("tRelLimit"), value_head, {0xFA, 0x01, 0x1F, 0x00, 0xFB, 1, 5, 0, 5, 0, 0},
                        Named("tLimit"), {0x00, 0x00, 0x0B, 0x02, 0, 0, 0, 0x02, 0x00, 0x02, 0x00}});
  // Without a block: start 0, anchor 1 (month), unit 1 (months), offset -3.
  const Bytes old = Cat({Named("tRelLimit"), value_head, {0, 1, 0, 1, 0, 0xFD, 0xFF}});
  core::Owned<tRelLimit> a = Loaded<tRelLimit>(v1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Start());
  EXPECT_EQ(a->Anchor(), kAnchorWeek);
  EXPECT_EQ(a->Unit(), kUnitWeeks);
  EXPECT_FALSE(a->Minus());
  ASSERT_NE(a->GetSubLimit(1), nullptr);
  EXPECT_EQ(a->GetSubLimit(1)->Buffer(), (Bytes{2, 0}));
  core::Owned<tRelLimit> b = Loaded<tRelLimit>(old);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->Start());
  EXPECT_EQ(b->Anchor(), kAnchorMonth);
  EXPECT_TRUE(b->Minus());
  ASSERT_NE(b->GetSubLimit(1), nullptr);
  EXPECT_EQ(b->GetSubLimit(1)->Type(), dblayer::ftInteger);
  EXPECT_EQ(b->GetSubLimit(1)->Buffer(), (Bytes{3, 0}));
}

TEST_F(LimitsTest, DamagedBytesRaiseTheStreamError) {
  const uint8_t yes = 1;
  Bytes whole = Stored(Constant(dblayer::ftBoolean, &yes).get());
  for (size_t cut = 9; cut < whole.size(); ++cut) {
    Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    core::Owned<core::tStream> s = MemoryStream(part);
    EXPECT_THROW(core::Owned<core::tSObject>(s->Get()), core::EStreamException) << cut;
  }
  // A size beyond the end is refused before anything is allocated for it.
  Bytes huge = Cat({Named("tLimit"), {0x00, 0x00, 0x01, 0, 0, 0, 0, 0xFF, 0xFF, 'a'}});
  core::Owned<core::tStream> s = MemoryStream(huge);
  EXPECT_THROW(core::Owned<core::tSObject>(s->Get()), core::EStreamException);
}

TEST_F(LimitsTest, TextsShowFortyCharactersAndQuoteTexts) {
  const std::string long_text(45, 'x');
  std::vector<char> value(long_text.begin(), long_text.end());
  value.push_back(0);
  core::Owned<tLimit> text = Constant(dblayer::ftAsciz, value.data(), 50);
  std::string line;
  text->GetStrRepresentation(line);
  EXPECT_EQ(line, "\x01'" + std::string(40, 'x') + "\x10'\x03");
  const int32_t number = 42;
  core::Owned<tLimit> whole = Constant(dblayer::ftLongInt, &number);
  line = "равно";
  whole->GetStrRepresentation(line);
  EXPECT_EQ(line, "равно\x01" "42\x03");
  core::Owned<tParamLimit> param(new tParamLimit(0, "Год"));
  line.clear();
  param->GetStrRepresentation(line);
  EXPECT_EQ(line, " параметра\x01Год\x03");
}

// A stored counted text whose length byte names more than the value holds (a damaged stream)
// shows the bytes the value has, and nothing past them.
TEST_F(LimitsTest, ACountedTextLongerThanItsValueShowsWhatItHolds) {
  core::Owned<tLimit> limit = Loaded<tLimit>(Cat(
      {Named("tLimit"), {0x00, 0x00, dblayer::ftString, 0x03, 0, 0, 0, 0x04, 0x00, 200, 'a', 'b', 'c'}}));
  ASSERT_NE(limit, nullptr);
  std::string line;
  limit->GetStrRepresentation(line);
  EXPECT_EQ(line, "\x01" "abc\x03");
}

// A memo value holds its text in place, as a record does: shown as that text, read no further
// than the value's bytes when no zero ends it.
TEST_F(LimitsTest, AMemoValueShowsItsText) {
  struct Case {
    std::vector<uint8_t> value;
    const char* shown;
  };
  const Case cases[] = {
      {{'n', 'o', 't', 'e', 's', 0}, "notes"},
      {{'a', 'b', 'c', 'd'}, "abcd"},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<uint8_t>(c.value.size());
    std::vector<uint8_t> bytes = {0x00, 0x00, dblayer::ftMemo, size, 0, 0, 0, size, 0x00};
    bytes.insert(bytes.end(), c.value.begin(), c.value.end());
    core::Owned<tLimit> limit = Loaded<tLimit>(Cat({Named("tLimit"), bytes}));
    ASSERT_NE(limit, nullptr) << c.shown;
    std::string line;
    limit->GetStrRepresentation(line);
    EXPECT_EQ(line, std::string("\x01") + c.shown + "\x03");
  }
}

TEST_F(LimitsTest, ElementMarksFollowTheirRules) {
  struct Case {
    std::string before;
    char mark;
    std::string after;
  } cases[] = {
      {"a", kMarkOpen, "a\x02"},       {"a\x01", kMarkOpen, "a\x01"},
      {"a\x02", kMarkClose, "a\x02"},  {"a\x03", kMarkOpen, "a\x01"},
      {"a\x03", kMarkClose, "a\x03\x03"},
  };
  for (const Case& c : cases) {
    std::string text = c.before;
    AddMarker(text, c.mark);
    EXPECT_EQ(text, c.after) << int(c.mark);
  }
}

TEST_F(LimitsTest, ParameterLimitReadsTheParameterRecord) {
  core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(2, "PARAMS", "PARAMS"));
  record->AddField(dblayer::ftLongInt, 10, "Год");
  record->AllocateRecord();
  core::Owned<tParamLimit> param(new tParamLimit(0, "Год"));
  core::Owned<tParamLimit> missing(new tParamLimit(0, "Месяц"));
  tLimitContext context;
  EXPECT_FALSE(param->Setup(context));
  context.ParamRec = record.get();
  ASSERT_TRUE(param->Setup(context));
  EXPECT_FALSE(missing->Setup(context));
  EXPECT_NE(missing->Flags() & kLfNotSetUp, 0);
  EXPECT_EQ(param->Type(), dblayer::ftLongInt);
  // An empty parameter gives no value; a given one its address.
  EXPECT_EQ(param->GetValueAddr(), nullptr);
  record->SetAsInteger("Год", 2024);
  ASSERT_NE(param->GetValueAddr(), nullptr);
  int32_t year = 0;
  std::memcpy(&year, param->GetValueAddr(), 4);
  EXPECT_EQ(year, 2024);
}

TEST_F(LimitsTest, LinkLimitMatchesNothingUntilItsWindowIsRecalculated) {
  core::Owned<tLinkLimit> stored(new tLinkLimit(0, "Код", nullptr, kLinkField));
  core::Owned<tLinkLimit> loaded = Loaded<tLinkLimit>(Stored(stored.get()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->Flags() & kLfNoLinkRecord, 0);
  EXPECT_EQ(loaded->GetValueAddr(), nullptr);
  // A link whose window has no current record: still nothing.
  tLinkInfo link;
  link.Number = 3;
  loaded->SetLink(&link);
  EXPECT_EQ(link.RecordUsers, 1);
  EXPECT_EQ(loaded->GetValueAddr(), nullptr);
  EXPECT_NE(loaded->Flags() & kLfNoLinkRecord, 0);
  loaded->SetLink(nullptr);
  EXPECT_EQ(link.RecordUsers, 0);
}

TEST_F(LimitsTest, GlobalParameterNamedAfterAConfigurationFieldReadsItsValue) {
  project::InitConfigure();
  project::tConfigRecord* record = project::ConfigRecord();
  ASSERT_NE(record, nullptr);
  core::Owned<tGParamLimit> limit(new tGParamLimit(0, "РазрывДней"));
  core::Owned<tGParamLimit> unknown(new tGParamLimit(0, "Нет такого"));
  tLimitContext context;
  EXPECT_FALSE(limit->Setup(context));
  context.GParam = project::GetGParamProc();
  ASSERT_TRUE(limit->Setup(context));
  EXPECT_FALSE(unknown->Setup(context));
  const int field = record->FieldFromName("РазрывДней");
  EXPECT_EQ(limit->Type(), record->FieldType(field) & 0x7F);
  EXPECT_EQ(limit->GetValueAddr(), record->GetFieldAddr(field));
}

}  // namespace
}  // namespace requests::testing
