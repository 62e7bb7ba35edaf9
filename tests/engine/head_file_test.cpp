/*
 * Checks how a table's head file is written, read back and refused, comparing stored bytes and
 * result codes with literal values. The tests run on an in-memory file system, with a current
 * context whose working directory is ST1. The usual path is to open a head with flags, write the
 * element list and close. The tests then compare the bytes of T1.ZNB or reopen it, because the
 * close decides whether a head stays. Teardown also fails a test that leaves temporary copies in
 * ST1.
 */
#include "engine/head_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data_io_manager.h"
#include "engine/key_compare.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tests/engine/memory_engine.h"

namespace engine {
namespace {

using Bytes = std::vector<uint8_t>;

tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t flags = 0) {
  tElemDesc e;
  SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = flags;
  return e;
}
// The key reuses the descriptor's members: offset holds the number of the first field, counted
// from 1. For a compound key, size is the count of fields. For a part key, size is the starting
// position, also from 1, and type is the length in bytes.
tElemDesc Key(uint8_t kind, uint16_t first, uint16_t size, uint8_t part = 0,
              uint8_t key_kind = kKeyDuplicates) {
  tElemDesc e;
  SetElemName(e, "K");
  e.kind = kind;
  e.offset = first;
  e.size = size;
  e.type = part;
  e.flags = key_kind;
  return e;
}

class HeadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentContext(&context_);
    context_.io.SetParams(800, 5, 3, 32, dir_.path(), "ST1");
    ASSERT_EQ(context_.io.Activate(), 0);
    table_ = dir_ / "T1";
  }
  // Runs after the test's own heads are closed, so a copy still in ST1 was not cleaned up. The
  // context is a member of the fixture and must stop being current before it is destroyed.
  void TearDown() override {
    std::vector<platform::DirEntry> entries;
    platform::GetEnv().ListDirectory(dir_ / "ST1", &entries);
    size_t temps = 0;
    for (const auto& e : entries)  // the marker and the shared cache's files are the engine's
      temps += e.name != kWorkDirMarker && e.name != "DBCDict" && !e.name.ends_with(".kob");
    EXPECT_EQ(temps, 0u) << "temporary copies left behind";
    SetCurrentContext(nullptr);
  }
  Bytes FileBytes(const std::string& name) {
    std::string t;
    platform::ReadWholeFile(platform::GetEnv(), dir_ / name, &t);
    return Bytes(t.begin(), t.end());
  }
  bool Exists(const std::string& name) {
    platform::FileInfo info;
    return platform::GetEnv().GetFileInfo(dir_ / name, &info) == 0;
  }
  void Put(const std::string& name, const std::string& text) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), dir_ / name, text), 0u);
  }
  void Touch(const std::string& name) { Put(name, "x"); }
  // Creates the head with these elements; the write's result.
  int32_t Create(std::vector<tElemDesc> elements, int32_t* failing = nullptr) {
    tTableHeadRec h;
    EXPECT_EQ(amTableHeadOpen(table_, "", "", &h, kHeadWrite | kHeadCreate, ""), 0);
    // Starts at -1 so that an accepted write, which names no element, can be told from a refusal
    // of element 0. The close follows a refused write too, and it must succeed.
    int32_t fail = -1;
    const int32_t r = amTableHeadWrite(&h, elements.data(), static_cast<int32_t>(elements.size()),
                                       fail, kHeadAll);
    if (failing != nullptr) *failing = fail;
    EXPECT_EQ(amTableHeadClose(&h, nullptr), 0);
    return r;
  }

  // The order of these members matters: the environment has to be in place before dir_ and
  // context_ are built, and reverse destruction keeps it there until both are gone.
  testing::MemoryEngine memory_;
  platform::ScopedEnv scoped_{&memory_.memory};
  testing::Scratch dir_{"/mem"};
  tContextIO context_;
  std::string table_;
};

TEST_F(HeadFile, CreatedHeadWithTwoElementsIsByteExact) {
  Touch("T1.ZAS");
  Touch("T1.ZLK");
  Touch("T1.TRT");  // not a kind of the table's own files
  // CODE is given a size of 99, yet 4 is stored, because the size of a long word follows from its
  // type. The record is therefore 20 + 4 = 24 bytes long.
  ASSERT_EQ(Create({Field("NAME", kFtText, 20, kKeyDuplicates),
                    Field("CODE", kFtLongWord, 99, kKeyUnique | 0x40 | 0x80)}),
            2);
  // The header takes 48 bytes: a signature, 16-bit counts with the low byte first, then the record
  // length 24 at byte 16. Byte 14 is the number of keyed elements, here both.
  Bytes expect{'Z', 'a', 'r', 'n', 'e', 'x', 0, 1, 2, 0, 2, 0, 2, 0, 2, 0, 24, 0};
  expect.resize(48, 0);
  // An element takes 16 bytes: ten for the zero-padded name, then at byte 10 the key kind in the
  // high half and the type in the low half, and the size at byte 14. CODE, unique (2) and of type
  // 8, gives 0x28, and its flags 0x40 and 0x80 become the 3 at byte 13.
  const Bytes d1{'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 20, 0};
  const Bytes d2{'C', 'O', 'D', 'E', 0, 0, 0, 0, 0, 0, 0x28, 0, 0, 3, 4, 0};
  expect.insert(expect.end(), d1.begin(), d1.end());
  expect.insert(expect.end(), d2.begin(), d2.end());
  EXPECT_EQ(FileBytes("T1.ZNB"), expect);
  EXPECT_FALSE(Exists("T1.ZAS"));
  EXPECT_FALSE(Exists("T1.ZLK"));
  EXPECT_TRUE(Exists("T1.TRT"));

  tTableHeadRec h;
  ASSERT_EQ(amTableHeadOpen(table_, "", "", &h, 0, ""), 0);
  EXPECT_EQ(h.elements, 2);
  EXPECT_EQ(h.field_length, 24u);
  EXPECT_EQ(h.access, 0);
  EXPECT_EQ(h.data_state, 0);
  EXPECT_EQ(h.log_state, 0);
  tElemDesc back[4];
  ASSERT_EQ(amTableHeadRead(&h, back, 4), 2);
  // The stored element has no offset; reading derives it from the sizes before it, so CODE starts
  // at 20, right after NAME.
  EXPECT_EQ(back[1].offset, 20);
  EXPECT_EQ(back[1].size, 4);
  EXPECT_EQ(back[1].flags, kKeyUnique | 0x40 | 0x80);
  EXPECT_EQ(amTableHeadClose(&h, nullptr), 0);
}

TEST_F(HeadFile, OpenFailures) {
  tTableHeadRec h;
  EXPECT_EQ(amTableHeadOpen(table_, "", "", nullptr, 0, ""), -5);
  EXPECT_EQ(amTableHeadOpen(table_, "", "", &h, 0, ""), -1);  // missing: the open's I/O error
  EXPECT_EQ(context_.error_info.Info().operation, kOpOpen);
  ASSERT_EQ(Create({Field("A", kFtByte, 1)}), 1);
  EXPECT_EQ(amTableHeadOpen(table_, "", "", &h, kHeadWrite | kHeadCreate | kHeadFailIfExists, ""),
            -55);
  // One byte is too short for a header, which gives -54. The 48 bytes of T3 below are long enough,
  // so there it is the content that is refused, with -39.
  Touch("T2.ZNB");
  EXPECT_EQ(amTableHeadOpen(dir_ / "T2", "", "", &h, 0, ""), -54);
  Put("T3.ZNB", std::string(48, 'x'));
  EXPECT_EQ(amTableHeadOpen(dir_ / "T3", "", "", &h, 0, ""), -39);
}

TEST_F(HeadFile, PasswordsAndAccess) {
  tTableHeadRec h;
  ASSERT_EQ(
      amTableHeadOpen(table_, "data", "acc", &h, kHeadWrite | kHeadCreate | kHeadCodePage160, ""),
      0);
  tElemDesc f = Field("A", kFtByte, 1);
  int32_t failing;
  ASSERT_EQ(amTableHeadWrite(&h, &f, 1, failing, kHeadAll), 1);
  ASSERT_EQ(amTableHeadClose(&h, nullptr), 0);
  EXPECT_EQ(FileBytes("T1.ZNB")[42], 160);
  uint16_t flags = 0;
  ASSERT_EQ(amTableHeadPswd(table_, flags), 0);
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(amTableHeadOpen(table_, "data", "wrong", &h, kHeadWrite, ""), -9);
  EXPECT_EQ(amTableHeadOpen(table_, "wrong", "acc", &h, kHeadWrite | kHeadCreate, ""), -9);
  ASSERT_EQ(amTableHeadOpen(table_, "", "", &h, 0, ""), 0);  // reading needs no password
  // A head opened for reading without passwords refuses the write with the same code as a wrong
  // password.
  EXPECT_EQ(amTableHeadWrite(&h, &f, 1, failing, kHeadAll), -9);
  EXPECT_EQ(amTableHeadClose(&h, nullptr), 0);
  // With a data file the access drops to names, key kinds and keys.
  Touch("T1.ZDT");
  ASSERT_EQ(amTableHeadOpen(table_, "", "acc", &h, kHeadWrite, ""), 0);
  EXPECT_EQ(h.access, 7);
  EXPECT_EQ(h.data_state, 2);
  EXPECT_EQ(amTableHeadWrite(&h, &f, 1, failing, kHeadAll), 0);  // 8 & 7: nothing allowed
  EXPECT_EQ(amTableHeadClose(&h, nullptr), 0);
}

TEST_F(HeadFile, WriteValidation) {
  struct Case {
    const char* what;
    std::vector<tElemDesc> elements;
    int32_t result;
    // Index of the refused element, counted from 0, or -1 when the write is accepted; result is
    // then the number of elements written.
    int32_t failing;
  };
  std::vector<tElemDesc> sixty_four;
  // 64 fields of 6 bytes make exactly 384, the longest compound key accepted. In the other list
  // the last field brings it to 385, and the refusal names the key at index 64, not that field.
  for (int i = 0; i < 64; ++i) sixty_four.push_back(Field("F", kFtText, 6));
  std::vector<tElemDesc> over = sixty_four;
  over.back().size = 7;  // only the last field takes the key over 384 bytes
  sixty_four.push_back(Key(kElemCompound, 1, 64));
  over.push_back(Key(kElemCompound, 1, 64));
  tElemDesc kind3 = Field("X", 0, 1);
  kind3.kind = 3;
  // The limits are tried from both sides. A part key from position 3 of length 6 ends at 3 + 6 - 1
  // = 8, the last byte of its field, while length 7 would end at 9 and is refused. Records of
  // 65000 + 514 = 65514 bytes pass, and one byte more gives -63 at the field that crosses the
  // limit.
  const Case cases[] = {
      {"compound of one field",
       {Field("A", 2, 1), Field("B", 2, 1), Key(kElemCompound, 1, 1)},
       -17,
       2},
      {"compound of 64 fields, 384 bytes", sixty_four, 65, -1},
      {"compound over 384 bytes", over, -17, 64},
      {"compound from field 1",
       {Field("A", 2, 1), Field("B", 2, 1), Key(kElemCompound, 1, 2)},
       3,
       -1},
      {"part key at field 1", {Field("A", kFtText, 8), Key(kElemPart, 1, 3, 6)}, 2, -1},
      {"field number 0", {Field("A", kFtText, 8), Key(kElemPart, 0, 1, 1)}, -17, 1},
      {"field number beyond", {Field("A", kFtText, 8), Key(kElemPart, 2, 1, 1)}, -17, 1},
      {"part key past its field", {Field("A", kFtText, 8), Key(kElemPart, 1, 3, 7)}, -17, 1},
      {"part key start past its field", {Field("A", kFtText, 8), Key(kElemPart, 1, 9, 1)}, -17, 1},
      {"part key of length 0", {Field("A", kFtText, 8), Key(kElemPart, 1, 1, 0)}, -17, 1},
      {"part key of a number", {Field("A", kFtLongInt, 4), Key(kElemPart, 1, 1, 1)}, -17, 1},
      {"key kind 0", {Field("A", 2, 1), Field("B", 2, 1), Key(kElemCompound, 1, 2, 0, 0)}, -17, 2},
      {"key kind 3 on a key",
       {Field("A", 2, 1), Field("B", 2, 1), Key(kElemCompound, 1, 2, 0, 3)},
       -17,
       2},
      {"key first", {Key(kElemPart, 1, 1, 1), Field("A", kFtText, 8)}, -17, 0},
      {"field after a key",
       {Field("A", kFtText, 8), Key(kElemPart, 1, 1, 1), Field("B", 2, 1)},
       -17,
       2},
      {"element kind 3", {kind3}, -17, 0},
      {"field type 12", {Field("A", 12, 4)}, -17, 0},
      {"surrogate of type 8", {Field("A", kFtLongWord, 4, kKeySurrogate)}, 1, -1},
      {"surrogate of type 7", {Field("A", kFtLongInt, 4, kKeySurrogate)}, -17, 0},
      {"two surrogates", {Field("A", 8, 4, 3), Field("B", 8, 4, 3)}, -17, 1},
      {"longest record", {Field("A", kFtText, 65000), Field("B", kFtBinary, 514)}, 2, -1},
      {"record the open refuses", {Field("A", kFtText, 65000), Field("B", kFtBinary, 515)}, -63, 1},
  };
  for (const Case& c : cases) {
    // A value that is neither an index nor -1, so a case passes only if Create really filled it
    // in.
    int32_t failing = -2;
    EXPECT_EQ(Create(c.elements, &failing), c.result) << c.what;
    EXPECT_EQ(failing, c.failing) << c.what;
    // An accepted case leaves a head behind; removing it lets the next case start without one.
    platform::GetEnv().DeleteFile(dir_ / "T1.ZNB");
  }
}

TEST_F(HeadFile, UnfinishedWritesLeaveTheRealHeadAlone) {
  // A created head that is never written is removed again.
  tTableHeadRec h;
  ASSERT_EQ(amTableHeadOpen(table_, "", "", &h, kHeadWrite | kHeadCreate, ""), 0);
  EXPECT_TRUE(Exists("T1.ZNB"));
  ASSERT_EQ(amTableHeadClose(&h, nullptr), 0);
  EXPECT_FALSE(Exists("T1.ZNB"));

  ASSERT_EQ(Create({Field("NAME", kFtText, 20), Field("N", kFtLongInt, 4)}), 2);
  const Bytes before = FileBytes("T1.ZNB");
  ASSERT_EQ(amTableHeadOpen(table_, "", "", &h, kHeadWrite, ""), 0);
  // Type 12 is refused, so this session ends with nothing written and the close must leave the old
  // bytes as they were.
  tElemDesc bad = Field("X", 12, 1);
  int32_t failing;
  EXPECT_EQ(amTableHeadWrite(&h, &bad, 1, failing, kHeadAll), -17);
  ASSERT_EQ(amTableHeadClose(&h, nullptr), 0);
  EXPECT_EQ(FileBytes("T1.ZNB"), before);

  // Names and key kinds change in place; the keyed count follows.
  ASSERT_EQ(amTableHeadOpen(table_, "", "", &h, kHeadWrite, ""), 0);
  tElemDesc renamed[2] = {Field("FIO", kFtText, 20, kKeyDuplicates), Field("NUM", kFtLongInt, 4)};
  EXPECT_EQ(amTableHeadWrite(&h, renamed, 2, failing, kHeadNames | kHeadKeyKinds), 2);
  ASSERT_EQ(amTableHeadClose(&h, nullptr), 0);
  const Bytes after = FileBytes("T1.ZNB");
  EXPECT_EQ(after[14], 1);  // keyed
  // The fourth byte shows that the shorter name is padded with zeros and keeps no E from NAME.
  EXPECT_EQ(Bytes(after.begin() + 48, after.begin() + 52), (Bytes{'F', 'I', 'O', 0}));
  // Byte 58 is 48 + 10, the first element's kind and type: key kind 1 over text type 0.
  EXPECT_EQ(after[58], 0x10);
}

}  // namespace
}  // namespace engine
