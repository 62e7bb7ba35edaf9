// The stored form of request trees: fixed bytes, the older layouts, damaged streams.
#include "tests/requests/morvina_schema_fixture.h"

namespace requests::testing {
namespace {

using RequestStreamTest = MorvinaSchemaTest;

// Lays a name out in a field of fixed width: the length in byte 0, the text, then zeros. The text
// must be shorter than size, since one byte goes to the length; "PCMDS" in 9 bytes is 5, five
// letters and three zeros.
Bytes Name(const std::string& text, size_t size) {
  Bytes b(size, 0);
  b[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + 1);
  return b;
}

// "Request|IIRSEN7ZP": PCMDS records whose "Спецсимвол" is true.
Bytes StoredRequest() {
  // Both sizes count from their 0xFA to the end of the block, the five bytes of the head included.
  // The inner 0x26 is 38: head 5, operation 1, two zeros, name 11, tLimit 19. The outer 0x5D is 93
  // and contains the inner block, so a change in the condition alters both sizes.
  return Cat({GraphHead(), Named("tRootReq"), {0xFA, 0x01, 0x5D, 0x00, 0xFB}, {0x00, 0x00},
              {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00}, Name("MORVINA", 9), Name("PCMDS", 9),
              {0x00, 0x01, 0x01, 0x00}, Named("tLimitReq"), {0x80, 0x00, 0x00, 0x00, 0x00, 0x00},
              {0xFA, 0x02, 0x26, 0x00, 0xFB}, {0x02}, {0x00, 0x00}, Name("Спецсимвол", 11),
              Named("tLimit"), {0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}});
}

TEST_F(RequestStreamTest, StoredRequestIsItsFixedBytes) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  root->Insert(new tLimitReq(kOpEqual, 2, BoolLimit(1)));
  ASSERT_TRUE(root->ValidateRequest());
  const Bytes expected = StoredRequest();
  // Checked before the comparison, so a slip in the helpers that build the bytes shows up here and
  // not as a difference in storing.
  ASSERT_EQ(expected.size(), 112u);
  EXPECT_EQ(Stored(root.get()), expected);
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(expected);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetTable(), pcmds_);
  ASSERT_EQ(loaded->Children().size(), 1u);
  auto* condition = dynamic_cast<tLimitReq*>(loaded->Children()[0]);
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->Owner(), loaded.get());
  // The bytes hold the field's name and no number; 2 is found by looking the name up in PCMDS.
  EXPECT_EQ(condition->Field(), 2);
  EXPECT_EQ(condition->Operation(), kOpEqual);
  EXPECT_FALSE(loaded->Invalid());
  // Storing the loaded tree again must give the same bytes, so loading neither loses nor reorders
  // anything.
  EXPECT_EQ(Stored(loaded.get()), expected);
}

TEST_F(RequestStreamTest, OldestRootLayoutLoadsItsChildren) {
  // Flags without bit 7: the list part comes before the database and table names.
  const Bytes oldest = Cat({Named("tRootReq"), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                            {0x00, 0x01, 0x01, 0x00}, Named("tLimitReq"), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                            {0x02}, Name("MORVINA", 9), Name("PCMDS", 9), Name("Спецсимвол", 11),
                            Named("tLimit"), {0x00, 0x00, 0x02, 0x01, 0, 0, 0, 0x01, 0x00, 0x01},
                            Name("MORVINA", 9), Name("PCMDS", 9), {0xAB}});
  core::Owned<core::tStream> s = MemoryStream(oldest);
  // Has to precede Get, because notices about missing tables and fields are raised while the
  // object is being read.
  Listen(s.get());
  core::Owned<core::tSObject> object(s->Get());
  auto* root = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(root, nullptr);
  // The message is evaluated only when the check fails, so Notices()[0] is never taken from an
  // empty list.
  EXPECT_TRUE(Notices().empty()) << Notices()[0];
  EXPECT_EQ(root->GetTable(), pcmds_);
  ASSERT_EQ(root->Children().size(), 1u);
  // In this layout the root's names follow its children, and the condition carries a database and
  // table name of its own before that of the field.
  EXPECT_EQ(static_cast<tLimitReq*>(root->Children()[0])->Field(), 2);
  EXPECT_FALSE(root->Invalid());
  // Reading the marker byte next shows that the old layout was consumed to its last byte and no
  // further.
  EXPECT_EQ(s->ReadU8(), 0xAB);
}

// A root on PCMDS with one condition stored as given.
Bytes RootWith(const Bytes& condition) {
  Bytes list_part = Cat({{0x00, 0x01, 0x01, 0x00}, condition});
  Bytes inside = Cat({{0x00, 0x00}, {0x81, 0, 0, 0, 0, 0}, {0x00, 0x00}, Name("MORVINA", 9), Name("PCMDS", 9), list_part});
  // The five bytes of the head belong to the size, which is then written low byte first. The
  // condition passed in must bring its class name and flags.
  const uint16_t size = static_cast<uint16_t>(inside.size() + 5);
  return Cat({GraphHead(), Named("tRootReq"), {0xFA, 0x01, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0xFB}, inside});
}

TEST_F(RequestStreamTest, UniqueWithoutFieldNameKeepsItsSubRequest) {
  const Bytes sub = Cat({Named("tReqLimit"), {0xFA, 0x01, 0x11, 0x00, 0xFB}, {0x00, 0x00},
                         {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00}});
  // No field name stands between the two zeros and the sub-request, unlike in the other conditions
  // here. The reader must not take the start of the sub-request for a name, and the field becomes
  // -1.
  const Bytes block = Cat({{29}, {0x00, 0x00}, sub});
  const uint16_t size = static_cast<uint16_t>(block.size() + 5);
  // Only the low byte of the size is written, which is enough as long as the block with its head
  // stays below 256 bytes.
  const Bytes condition = Cat({Named("tLimitReq"), {0x80, 0, 0, 0, 0, 0}, {0xFA, 0x02, static_cast<uint8_t>(size), 0x00, 0xFB}, block});
  core::Owned<tRootReq> root = Loaded<tRootReq>(RootWith(condition));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Children().size(), 1u);
  auto* unique = static_cast<tLimitReq*>(root->Children()[0]);
  EXPECT_EQ(unique->Operation(), kOpUnique);
  EXPECT_EQ(unique->Field(), -1);
  ASSERT_NE(unique->SubRequest(), nullptr);
  EXPECT_EQ(unique->SubRequest()->Condition(), unique);
  // The stored sub-request names no table, so it can only get PCMDS through the condition that
  // holds it.
  EXPECT_EQ(unique->SubRequest()->GetTable(), pcmds_);
}

TEST_F(RequestStreamTest, TextFieldOfATableThatIsNotTextBodiedIsMissing) {
  const Bytes block = Cat({{kOpMatchNoCase}, {0x00, 0x00}, Name("Текст", 11), Named("tLimit"),
                           {0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0x03, 0x00, '*', 'a', 0}});
  const uint16_t size = static_cast<uint16_t>(block.size() + 5);
  const Bytes condition = Cat({Named("tLimitReq"), {0x80, 0, 0, 0, 0, 0}, {0xFA, 0x02, static_cast<uint8_t>(size), 0x00, 0xFB}, block});
  core::Owned<core::tStream> s = MemoryStream(RootWith(condition));
  Listen(s.get());
  core::Owned<core::tSObject> object(s->Get());
  auto* root = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Notices(), std::vector<std::string>{"Не найдено поле \"Текст\" в описателе таблицы \"PCMDS\"."});
  // Loading keeps the condition with field -1 and marks the tree invalid; it does not drop the
  // node.
  EXPECT_EQ(static_cast<tLimitReq*>(root->Children()[0])->Field(), -1);
  EXPECT_TRUE(root->Invalid());
  // On a text-bodied table the same name is its text field, which stores as "Текст" again.
  core::Owned<tRootReq> texts(new tRootReq(txt_, kOpAnd));
  texts->Insert(new tLimitReq(kOpMatchNoCase, 3, TextLimit("*a")));
  ASSERT_TRUE(texts->ValidateRequest());
  core::Owned<tRootReq> again = Loaded<tRootReq>(Stored(texts.get()));
  ASSERT_NE(again, nullptr);
  // The number 3 went out as a name and came back as 3, which works only because the table is
  // text-bodied.
  EXPECT_EQ(static_cast<tLimitReq*>(again->Children()[0])->Field(), 3);
}

// The same stored bytes are loaded twice at user level 5. With the table at level 2 it reads as
// missing; at 5, equal to the user's level, it is found.
TEST_F(RequestStreamTest, TableBelowTheSessionsLevelReadsAsMissing) {
  project::InitConfigure();
  const uint8_t level = 5;
  project::SetDefaults("УрПользов", &level);
  ASSERT_EQ(project::CurrentUserLevel(), 5);
  pcmds_->PutSubSchemaAccessLevel(2);
  core::Owned<core::tStream> s = MemoryStream(StoredRequest());
  Listen(s.get());
  core::Owned<core::tSObject> object(s->Get());
  auto* root = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(root, nullptr);
  // A root without a table is still returned, so a caller cannot take a loaded object as proof
  // that its table was found.
  EXPECT_EQ(root->GetTable(), nullptr);
  // Stops the test before the first notice is indexed. More notices may follow, and only the first
  // is compared.
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices()[0], "Не найден описатель таблицы \"PCMDS\".");
  pcmds_->PutSubSchemaAccessLevel(5);
  core::Owned<tRootReq> allowed = Loaded<tRootReq>(StoredRequest());
  ASSERT_NE(allowed, nullptr);
  EXPECT_EQ(allowed->GetTable(), pcmds_);
}

TEST_F(RequestStreamTest, ParameterRecordComesBackWithTheTablesTypes) {
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* params = new dblayer::tMemRecord(2, "P", "P");
  params->AddField(dblayer::ftInteger, 6, "Код");
  params->AddField(dblayer::ftAsciz, 10, "Своё");
  // The fields are all added before this call and the values set after it; keep that order.
  params->AllocateRecord();
  params->SetAsInteger("Код", 5);
  params->SetAsString("Своё", "abc");
  root->SetParamRec(params);
  root->Insert(new tLimitReq(kOpEqual, 1, new tParamLimit(0, "Код")));
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(Stored(root.get()));
  ASSERT_NE(loaded, nullptr);
  dblayer::tMemRecord* back = loaded->ParamRec();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->FieldNum(), 2);
  // "Код" now has the table's type; a parameter the table lacks keeps its own.
  EXPECT_EQ(back->FieldType(1), dblayer::ftLongInt);
  // The value survives the change of type: 5 was stored as ftInteger and is read back from a
  // ftLongInt field.
  EXPECT_EQ(back->GetAsIntegerByNumber(1), 5);
  EXPECT_EQ(back->GetAsString("Своё"), "abc");
}

TEST_F(RequestStreamTest, LinkPathsComeBackByName) {
  // An "or" of a property along PCMDS → PERS and a logic node along the same path.
  core::Owned<tRootReq> root(new tRootReq(pcmds_, kOpAnd));
  auto* any = new tLogicReq(kOpOr, false);
  root->Insert(any);
  auto* property = new tLimitReq(kOpPresent, -1, nullptr);
  property->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  auto* persons = new tLogicReq(kOpAnd, true);
  persons->SetUpTransfer(Path2(pcmds_, 3, pers_, 1));
  persons->Insert(new tLimitReq(kOpEqual, 3, IntLimit(20)));
  // The order counts twice below: the logic node is expected at index 1, and the property's path
  // is the first one in the bytes.
  any->InsertBefore(property, nullptr);
  any->InsertBefore(persons, nullptr);
  ASSERT_TRUE(root->ValidateRequest());
  const Bytes stored = Stored(root.get());
  core::Owned<core::tStream> s = MemoryStream(stored);
  Listen(s.get());
  core::Owned<core::tSObject> object(s->Get());
  auto* loaded = dynamic_cast<tRootReq*>(object.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(Notices().empty());
  EXPECT_FALSE(loaded->Invalid());
  auto* any_back = dynamic_cast<tLogicReq*>(loaded->Children()[0]);
  ASSERT_NE(any_back, nullptr);
  ASSERT_EQ(any_back->Children().size(), 2u);
  for (tRequest* child : any_back->Children()) {
    ASSERT_NE(child->Path(), nullptr);
    ASSERT_EQ(child->Path()->steps.size(), 2u);
    EXPECT_EQ(child->Path()->steps[0].table, pcmds_);
    EXPECT_EQ(child->Path()->steps[0].outgoing, 3);
    EXPECT_EQ(child->Path()->steps[1].table, pers_);
    EXPECT_EQ(child->Path()->steps[1].incoming, 1);
    // A node with a path answers with the table at the end of the path, not with that of its
    // owner.
    EXPECT_EQ(child->GetTable(), pers_);
  }
  EXPECT_TRUE(static_cast<tLogicReq*>(any_back->Children()[1])->Negation());
  EXPECT_EQ(Stored(loaded), stored);
  // A path whose table the description lacks is kept as a path that does not match.
  Bytes renamed = stored;
  // The length byte in front makes the search match a stored name and not just the same four
  // letters somewhere else.
  const Bytes pers = Cat({{4}, Text("PERS")});
  auto at = std::search(renamed.begin(), renamed.end(), pers.begin(), pers.end());
  ASSERT_NE(at, renamed.end());
  // Index 1 skips the length byte. One letter is swapped for another, so the block sizes still
  // fit, and only the first path is affected because the search stops at its first hit.
  at[1] = 'X';
  core::Owned<core::tStream> broken = MemoryStream(renamed);
  Listen(broken.get());
  core::Owned<core::tSObject> damaged(broken->Get());
  auto* partly = dynamic_cast<tRootReq*>(damaged.get());
  ASSERT_NE(partly, nullptr);
  EXPECT_EQ(Notices(), std::vector<std::string>{"Не найден описатель таблицы \"XERS\"."});
  EXPECT_TRUE(partly->Invalid());
  EXPECT_TRUE(partly->ValidateRequest());
  // The branch had been marked invalid through its child, yet it stays: only the property with the
  // broken path is dropped, and the logic node remains.
  EXPECT_EQ(static_cast<tLogicReq*>(partly->Children()[0])->Children().size(), 1u);
}

TEST_F(RequestStreamTest, DamagedStreamsRaiseTheStreamError) {
  const Bytes whole = StoredRequest();
  // Cuts the request off at each length from 8 up. A cut may load or raise EStreamException; any
  // other exception leaves the loop and fails the test.
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    core::Owned<core::tStream> s = MemoryStream(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    try {
      core::Owned<core::tSObject> object(s->Get());
    } catch (const core::EStreamException&) {
      continue;
    }
  }
  // A block that claims to end before its own data.
  Bytes short_block = whole;
  const Bytes head{0xFA, 0x02, 0x26, 0x00, 0xFB};
  auto block = std::search(short_block.begin(), short_block.end(), head.begin(), head.end());
  ASSERT_NE(block, short_block.end());
  // Lowers the size of the condition's block from 38 to 6. After the head of five that leaves one
  // byte, just the operation, so reading on must be refused.
  block[2] = 0x06;
  core::Owned<core::tStream> cut = MemoryStream(short_block);
  EXPECT_THROW(core::Owned<core::tSObject>(cut->Get()), core::EStreamException);
  // A class that is no request where a child belongs.
  Bytes wrong = whole;
  const Bytes name = Named("tLimitReq");
  auto at = std::search(wrong.begin(), wrong.end(), name.begin(), name.end());
  ASSERT_NE(at, wrong.end());
  const Bytes other = Named("tRSCollection");
  // erase makes the old iterator invalid, so its result is kept as the place for the insertion.
  at = wrong.erase(at, at + static_cast<long>(name.size()));
  wrong.insert(at, other.begin(), other.end());
  core::Owned<core::tStream> s = MemoryStream(wrong);
  // The other class name is longer, so the size of the root's block no longer fits either. The
  // test therefore asks for an exception of any type.
  EXPECT_ANY_THROW(core::Owned<core::tSObject>(s->Get()));
}

}  // namespace
}  // namespace requests::testing
