/*
 * Writes schema descriptions to bytes and reads them back, checking the exact layout, the version
 * tag, the key scrambling and what happens with damaged input. Most tests build a TSchemaDef, turn
 * it into bytes with Written and pass them, often altered, to Read, which parses them from a
 * memory stream. BuildFull supplies a description with many kinds of content for the round trip
 * and the damage tests. The bytes of an empty description serve both as an expected result and as
 * a base for patches at counted offsets, so a change of layout means recounting those offsets. The
 * last tests go through real files, where name, directory and sharing come into play.
 */
#include <sys/stat.h>

#include <cstring>

#include "core/file_streams.h"
#include "dblayer/schema_file_format.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// The parts start at offsets 0 (tag), 6 (name), 15 (title and directory), 17 (aliases), 24 (schema
// fields), 31 (tables), 38 (further value) and 40 (flags). A collection begins with its count as a
// little-endian word; items go after the first six bytes, before the seventh.
const Bytes kEmptyDescription = {
    0x05, 0x4E, 0xF8, 0x31, 0x2E, 0x37,                    // tag
    0x08, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // name: eight blanks
    0x00, 0x00,                                            // title, directory
    0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00,              // aliases
    0x00, 0x00, 0x40, 0x00, 0x20, 0x00, 0x00,              // schema fields
    0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00,              // tables
    0x00, 0x00,                                            // further value
    0x00,                                                  // flags
};

class SchemaFileTest : public DbLayerTest {
 protected:
  // One of each kind of thing the file carries: every schema-field class, aliases, a key,
  // a protected table with an access level, projects with properties.
  void BuildFull(TSchemaDef& def) {
    def.PutDataBaseTitle("Учёт");
    def.PutDBCryptoKey("SECRET8!");
    def.PutFurtherValue(0x0102);
    tpSchemaField* name = CreateSchemaField(&def, "Имя", "Имя клиента", ftAsciz, 30, 0x11, "");
    // CreateSchemaField returns the base type, and the field type decides the class behind it. The
    // static_casts here and below are unchecked, so they hold only while ftCode, ftInteger and
    // ftDouble keep giving these classes.
    auto* code = static_cast<TpSchemaSpecField*>(CreateSchemaField(&def, "КОД", "", ftCode, 3, 0, ""));
    code->PutCharacteristic(2);
    auto* num = static_cast<TpSchemaDiapField*>(CreateSchemaField(&def, "NUM", "", ftInteger, 0, 0, "99"));
    num->PutFieldLow("-5");
    num->PutFieldHigh("500");
    auto* sum = static_cast<TpSchemaRealField*>(CreateSchemaField(&def, "SUM", "", ftDouble, 0, 0, ""));
    sum->PutFieldDecimals(2);
    TSubSchema* clients = CreateSubSchema(&def, "CLIENTS", "Клиенты", "DATA");
    CreateSubSchemaField(clients, code, kFieldMain | kFieldKey, "", "");
    // The only use here with an alias and a title; the uses with both empty are expected to read
    // back without an alias record.
    CreateSubSchemaField(clients, name, kFieldData, "ФИО", "Фамилия");
    CreateSubSchemaField(clients, sum, kFieldData, "", "");
    clients->PutSubSchemaAccessLevel(3);
    clients->PutMaxDataNum(1000);
    clients->PutModeOpen(2);
    TSubSchema* orders = CreateSubSchema(&def, "ORDERS", "", "");
    CreateSubSchemaField(orders, num, kFieldMain, "", "");
    CreateSubSchemaField(orders, code, kFieldRef, "", "");
    def.ConstrAliases();
    auto* p1 = new TProject("MAIN");
    p1->Tables() = {clients, orders};
    // A property refers to its table by pointer, so the reader has to find the matching table in
    // the new description.
    p1->Properties().push_back({orders, 0x21, 4});
    def.AddProject(p1);
    def.AddProject(new TProject("SMALL"));
    def.FindSubSchemaAddr("SMALL");
  }

  // The stream lives only as long as the call; the caller owns the description. Errors of the
  // reader pass through as exceptions.
  core::Owned<TSchemaDef> Read(const Bytes& bytes) {
    core::Owned<core::tStream> s = MemoryStream(bytes);
    return SchemaDefFromStream(*s);
  }
};

TEST_F(SchemaFileTest, EmptyDescriptionBytes) {
  TSchemaDef def;
  EXPECT_EQ(Written(def), kEmptyDescription);
  const std::string file = dir_ / "SHOP.ZST";
  SchemaDefWrite(file, def);
  // Writing to a file puts the file's base name into the description. The name takes nine bytes, a
  // length and eight characters: length 4 and SHOP replace the first five, and the blanks behind
  // them stay.
  Bytes expected = kEmptyDescription;
  const uint8_t name[] = {4, 'S', 'H', 'O', 'P'};
  std::memcpy(expected.data() + 6, name, sizeof name);
  core::Owned<core::tStream> s(new core::tDosStream(file, core::kShareDenyNone));
  EXPECT_EQ(Contents(*s), expected);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Owner may read and write, group may read, others get nothing; the mask removes the file type
  // bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The tag names the lowest version that can hold the content, so each step below adds one thing
// that needs a newer one: the 256th table, a protection level, an extension value.
TEST_F(SchemaFileTest, TagFollowsWhatTheFileHolds) {
  TSchemaDef def;
  tpSchemaField* f = CreateSchemaField(&def, "F", "", ftByte, 0, 0, "");
  // 255 tables, T000 to T254, each using F once: the largest number of uses that a one-byte length
  // can count.
  for (int i = 0; i < 255; ++i)
    CreateSubSchemaField(CreateSubSchema(&def, core::Format("T%03d", i), "", ""), f, 0, "", "");
  EXPECT_EQ(SchemaVersionFor(def), "1.7");
  // Table 0 is the first in the usage list: the list has one character per use.
  Bytes bytes = Written(def);
  // The tag is a length byte and five characters, so index 3 is the major digit and index 5 the
  // minor one.
  EXPECT_EQ(bytes[5], '7');
  TSubSchema* last = CreateSubSchema(&def, "T255", "", "");
  CreateSubSchemaField(last, f, 0, "", "");
  EXPECT_EQ(SchemaVersionFor(def), "1.8");
  bytes = Written(def);
  EXPECT_EQ(bytes[5], '8');
  // The field record: name (11), title 00, type 0A, visual 00, size 00 00, picture 00,
  // usage list: one zero byte from 256 tables on.
  const Bytes field_record = {0x01, 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};
  // 6 tag + 9 name + 2 title and directory + 7 empty aliases + 6 collection header + 2 type number
  // = 32. It holds only while the description has no title, directory or aliases.
  const size_t at = 6 + 9 + 2 + 7 + 6 + 2;  // after the field collection's header and the type number
  EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + field_record.size()), field_record);
  last->PutProtectLevel(1);
  EXPECT_EQ(SchemaVersionFor(def), "1.9");
  def.PutExtension(7);
  EXPECT_EQ(SchemaVersionFor(def), "2.0");
  EXPECT_EQ(Written(def)[3], '2');
}

TEST_F(SchemaFileTest, FullDescriptionReadsBackTheSame) {
  TSchemaDef def;
  BuildFull(def);
  const Bytes bytes = Written(def);
  core::Owned<TSchemaDef> back = Read(bytes);
  // Comparing the rewritten bytes covers whatever the file carries; the checks after it make sure
  // that the values also arrive where callers look for them.
  EXPECT_EQ(Written(*back), bytes);
  EXPECT_EQ(back->GetDBCryptoKey(), "SECRET8!");
  EXPECT_EQ(back->GetDataBaseTitle(), "Учёт");
  TSubSchema* clients = back->FindSubSchemaAddr("clients");
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->GetSubSchemaAccessLevel(), 3);
  EXPECT_EQ(clients->FindFieldIndexSub(1)->GetAliasTitle(), "Фамилия");
  // The use must point to the field object of the description just read. The lookup spells the
  // name in capitals, though it was created as "Имя".
  EXPECT_EQ(clients->GetSchFieldFN(1), back->FindFieldAddr("ИМЯ"));
  EXPECT_FALSE(clients->FindFieldIndexSub(0)->HasAliasRecord());
  // The alias belongs to a plain data field, and only a main-key field leads to a table.
  EXPECT_EQ(back->GetFieldMain("ФИО"), nullptr);
  uint8_t length = 0, characteristic = 0;
  ASSERT_TRUE(back->GetCodeInfoSc("код", length, characteristic));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(characteristic, 2);
  ASSERT_NE(back->Projects(), nullptr);
  ASSERT_EQ(back->Projects()->Count(), 2);
  auto* main = static_cast<TProject*>(back->Projects()->At(0));
  EXPECT_EQ(main->Name(), "MAIN");
  EXPECT_EQ(main->Tables().size(), 2u);
  ASSERT_EQ(main->Properties().size(), 1u);
  // The pointer must be the new description's ORDERS, not the table of the description that was
  // written.
  EXPECT_EQ(main->Properties()[0].table, back->FindSubSchemaAddr("ORDERS"));
  EXPECT_EQ(main->Properties()[0].flags, 0x21);
  // The key is scrambled in the file: its characters do not appear there.
  const std::string key = "SECRET8!";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), key.begin(), key.end()), bytes.end());
}

// Each character is rotated right by an amount of its own, and decoding rotates it back. For
// example 'A' (0x41) turned by 1 becomes 0xA0, and 'H' (0x48) turned by 3 becomes 0x09.
TEST_F(SchemaFileTest, KeyScramblingIsASettingAndUndoesItself) {
  uint8_t key[9] = {8, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  const Bytes plain(key, key + 9);
  CodeKey(key);
  EXPECT_EQ(key[0], 8);  // the length stays plain
  // With the default amounts: the last character turns by a(1) = 3, the first by a(8) = 1.
  EXPECT_EQ(key[8], static_cast<uint8_t>(('H' >> 3) | ('H' << 5)));
  EXPECT_EQ(key[1], static_cast<uint8_t>(('A' >> 1) | ('A' << 7)));
  DeCodeKey(key);
  EXPECT_EQ(Bytes(key, key + 9), plain);
  // With all amounts zero no character turns, so the coded key equals the plain one.
  SetKeyRotations({0, 0, 0, 0, 0, 0, 0, 0});
  CodeKey(key);
  EXPECT_EQ(Bytes(key, key + 9), plain);
  TSchemaDef empty;
  EXPECT_EQ(Written(empty).back(), 0);  // no key, no flag
}

TEST_F(SchemaFileTest, TrailingBytesAndUnknownProjectTables) {
  TSchemaDef def;
  CreateSubSchema(&def, "T", "", "");
  Bytes bytes = Written(def);
  Bytes fifteen = bytes;
  // Fifteen bytes is exactly the length of the marker "kv_projects 1.7" used below. Bytes of that
  // length with other content are not taken for a project block and do not spoil the reading.
  fifteen.insert(fifteen.end(), 15, 'x');
  EXPECT_EQ(Read(fifteen)->Projects(), nullptr);
  Bytes projects = bytes;
  auto add = [&](std::string_view text) { projects.insert(projects.end(), text.begin(), text.end()); };
  add("kv_projects 1.7");
  // The length is passed because the text contains zero bytes, at which a plain literal would end.
  // Here 9 leaves out the literal's own terminator.
  add(std::string_view("\x01\x00\x01\x00\x01\x00\x01P\x00", 9));  // one project "P"
  // Fourteen characters are written out; the length 15 also takes the literal's terminator, so the
  // block ends in two zero bytes. The name NONE has no table in the description and is dropped
  // from the project.
  add(std::string_view("\x02\x00\x05\x00\x05\x00\x01T\x04NONE\x00", 15));  // T and an unknown table
  core::Owned<TSchemaDef> back = Read(projects);
  ASSERT_NE(back->Projects(), nullptr);
  auto* p = static_cast<TProject*>(back->Projects()->At(0));
  ASSERT_EQ(p->Tables().size(), 1u);
  EXPECT_EQ(p->Tables()[0], back->FindSubSchemaAddr("T"));
}

TEST_F(SchemaFileTest, BadStreamsGetTheSystemsMessage) {
  const std::string bad_format =
      "Файл схемы данных имеет ошибочный или устаревший формат.\rЗагрузка описания схемы базы "
      "данных невозможна";
  // Two ways to fail on the tag give the same message: a stream that ends inside it, and a
  // version, 1.6, that is not accepted.
  EXPECT_EQ(ErrorOf([&] { Read({0x05, 'N', 0xF8, '1', '.'}); }), bad_format);
  EXPECT_EQ(ErrorOf([&] { Read({0x05, 'N', 0xF8, '1', '.', '6', 0}); }), bad_format);
  // A schema field item of a type no one registered.
  Bytes unknown = kEmptyDescription;
  // Laid over the empty description at offset 24, this makes the schema-field count 1 and puts
  // type number 0x3039 where the first item begins.
  const Bytes item = {0x01, 0x00, 0x40, 0x00, 0x20, 0x00, 0x39, 0x30};
  std::copy(item.begin(), item.end(), unknown.begin() + 24);
  EXPECT_THROW(Read(unknown), core::EStreamException);
  // A table where a schema field belongs.
  Bytes wrong = kEmptyDescription;
  const Bytes table = {0x01, 0x00, 0x40, 0x00, 0x20, 0x00, 0xED, 0x03};
  std::copy(table.begin(), table.end(), wrong.begin() + 24);
  EXPECT_NE(ErrorOf([&] { Read(wrong); }), "");
  EXPECT_EQ(ErrorOf([] { SchemaDefToStream(*std::make_unique<TSchemaDef>(), nullptr); }),
            "Ошибка сохранения в поток схемы данных: некорректный поток");
}

TEST_F(SchemaFileTest, EveryCutOfAFullFileFailsCleanly) {
  TSchemaDef def;
  BuildFull(def);
  const Bytes bytes = Written(def);
  // Projects stand at the end of the file, so the size without them is where their block starts.
  // The full bytes were taken before the projects are dropped.
  def.DropProjects();
  const size_t without_projects = Written(def).size();
  // A cut below that size has to throw. From there on the reader may either succeed or throw; an
  // exception of another kind than core::Exception is not caught and fails the test.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    try {
      core::Owned<TSchemaDef> back = Read(part);
      // Only a cut inside the project block leaves a readable description.
      EXPECT_GE(cut, without_projects) << cut;
    } catch (const core::Exception&) {
    }
  }
}

TEST_F(SchemaFileTest, FlippedBytesNeverCrashTheReader) {
  TSchemaDef def;
  BuildFull(def);
  const Bytes bytes = Written(def);
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Zero, the largest value and a flipped top bit push length bytes and counts to their
    // extremes. Where the byte already has the value, the input is simply undamaged.
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[at] ^ 0x80)}) {
      Bytes damaged = bytes;
      damaged[at] = value;
      try {
        core::Owned<TSchemaDef> back = Read(damaged);
        Written(*back);  // whatever was read can be written again
      } catch (const core::Exception&) {
      }
    }
  }
}

TEST_F(SchemaFileTest, ReadingAFileSetsItsDirectory) {
  TSchemaDef def;
  // The stored directory is a decoy: after reading, the path must be that of the file, with a
  // closing slash.
  def.PutDataBasePath("C:\\OLD\\");
  const std::string file = dir_ / "SHOP.ZST";
  SchemaDefWrite(file, def);
  core::Owned<TSchemaDef> back = SchemaDefRead(file);
  EXPECT_EQ(back->GetDataBasePath(), dir_.path() + "/");
  EXPECT_EQ(back->GetDataBaseName(), "SHOP");
}

TEST_F(SchemaFileTest, ReaderFailuresOnFiles) {
  const std::string missing = dir_ / "NONE.ZST";
  EXPECT_EQ(ErrorOf([&] { SchemaDefRead(missing); }), "Не найден файл " + missing);
  const std::string file = dir_ / "HELD.ZST";
  TSchemaDef def;
  SchemaDefWrite(file, def);
  platform::OpenMode exclusive;
  exclusive.read = true;
  exclusive.write = true;
  platform::FileHandle held = platform::kInvalidHandle;
  ASSERT_EQ(platform::GetEnv().OpenFile(file, exclusive, &held), 0u);
  EXPECT_EQ(ErrorOf([&] { SchemaDefRead(file); }),
            "Невозможно получить доступ к файлу \"" + file +
                "\", возможно идут регламентные работы.");
  // Once the handle is closed the same file reads normally, which shows that the refusal came from
  // the open handle and not from the content.
  platform::GetEnv().CloseFile(held);
  EXPECT_NE(SchemaDefRead(file), nullptr);
}

}  // namespace
}  // namespace dblayer::testing
