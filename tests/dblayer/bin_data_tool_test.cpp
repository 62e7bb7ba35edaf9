// Binary data of a table through dbltool open as separate programs: puts and reads in every
// stored form, and two programs putting into one table at once.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dblayer/bin_data.h"
#include "tests/dblayer/tool_db_fixture.h"

namespace dblayer::testing {
namespace {

// Fixture whose description gives the tests two tables able to hold binary data: DOCS, stored
// plainly, and SAFE, protected by a key. It is the base of the pack and maintenance fixtures
// further down. The tests drive dbltool through its text commands and then compare the table's
// files byte by byte, so they depend on the exact answer lines as well as on the layout of the
// lock file and the volume.
class BinDataToolTest : public ToolDbTest {
 protected:
  // SAFE has no file name field and no Размер field, while DOCS has both, so a round trip through
  // both tables shows that reading back does not need those two fields in the record.
  void SetUp() override {
    ToolDbTest::SetUp();
    // The description source and the tool's output are UTF-8.
    ASSERT_NO_FATAL_FAILURE(MakeDescription("BASE.ZST", Utf8(u8"database\n"
                                                        "field NAME 1 size=20\n"
                                                        "field Нач.Данных 13\n"
                                                        "field N%20файла 12\n"
                                                        "field Размер 13\n"
                                                        "field СохрРазмер 13\n"
                                                        "field CRCресурса 13\n"
                                                        "table DOCS mode=7\n"
                                                        "use NAME flags=0x5000\n"
                                                        "use Нач.Данных flags=0x1000\n"
                                                        "use N%20файла flags=0x1000\n"
                                                        "use Размер flags=0x1000\n"
                                                        "use СохрРазмер flags=0x1000\n"
                                                        "use CRCресурса flags=0x1000\n"
                                                        "table SAFE mode=7 protect=1 key=SECRET\n"
                                                        "use NAME flags=0x5000\n"
                                                        "use Нач.Данных flags=0x1000\n"
                                                        "use СохрРазмер flags=0x1000\n"
                                                        "use CRCресурса flags=0x1000\n")));
  }
  // Writes the bytes under the test's directory and returns the full path, ready to be pasted into
  // a command. A file already there under that name is replaced.
  std::string MakeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // tool, a separate process, therefore finds the whole file when it gets the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Gives repeatable data that differ by seed and by place. The 97-byte cycle does not line up
  // with powers of two, and the last term shifts each further 4096-byte block by one. With seed 5,
  // byte 0 is 5 and byte 4096 is 5 + 22 + 1 = 28, so a block put in the wrong place shows up in a
  // comparison.
  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i % 97 + i / 4096);
    return bytes;
  }
};

TEST_F(BinDataToolTest, EveryFormRoundTripsThroughTheRecords) {
  auto tool = Open("ONE");
  ASSERT_EQ(Ask(*tool, "create DOCS"), "created DOCS");
  ASSERT_EQ(Ask(*tool, "create SAFE"), "created SAFE");
  // Creating a table with binary data makes its empty lock file.
  EXPECT_EQ(FileBytes(dir_ / "DOCS.ZVL").size(), 1038u);
  // 70000 bytes do not fit a 16-bit length and span more than one 64 KiB piece.
  const Bytes data = Pattern(70000, 5);
  const std::string in = MakeFile("in.bin", data), empty = MakeFile("empty.bin", {});
  // The same three records go into both tables: 1 as the data are, 2 compressed, 3 empty.
  // Positions start at 1 again for the second table because numbering is per table.
  for (const char* table : {"DOCS", "SAFE"}) {
    SCOPED_TRACE(table);
    ASSERT_EQ(Ask(*tool, std::string("add ") + table + " NAME=a"), "added 1");
    ASSERT_EQ(Ask(*tool, std::string("add ") + table + " NAME=b"), "added 2");
    ASSERT_EQ(Ask(*tool, std::string("add ") + table + " NAME=c"), "added 3");
    EXPECT_EQ(Ask(*tool, std::string("bin-put ") + table + " 1 " + in), "put 1");
    EXPECT_EQ(Ask(*tool, std::string("bin-put ") + table + " 2 " + in + " --compress"), "put 2");
    EXPECT_EQ(Ask(*tool, std::string("bin-put ") + table + " 3 " + empty), "put 3");
    for (int position : {1, 2}) {
      const std::string out = dir_ / ("out" + std::to_string(position));
      // The answer carries the size of the data handed back, so the compressed record 2 must also
      // say 70000, not its stored size.
      EXPECT_EQ(Ask(*tool, std::string("bin-get ") + table + " " + std::to_string(position) + " " + out),
                "got 70000");
      EXPECT_EQ(FileBytes(out), data);
    }
    // Empty data are a valid value: the read succeeds with 0 bytes instead of being refused.
    EXPECT_EQ(Ask(*tool, std::string("bin-get ") + table + " 3 " + dir_ / "out3"), "got 0");
  }
  // An empty put must leave a stored size of 0 in the record, which means that not even a resource
  // header is counted for it.
  tool->Send(Utf8(u8"list SAFE СохрРазмер"));
  EXPECT_TRUE(tool->Expect("3 ")) << tool->seen_;
  EXPECT_NE(tool->seen_.find(Utf8(u8"3 СохрРазмер=0")), std::string::npos) << tool->seen_;
  // The enciphered volume does not hold the data as they are.
  const Bytes volume = FileBytes(dir_ / "SAFE.z00");
  // Record 1 of SAFE was put without compression, so a volume that was not enciphered would
  // contain these 200 bytes as they stand. They cover two full 97-byte cycles of the pattern.
  EXPECT_EQ(std::search(volume.begin(), volume.end(), data.begin(), data.begin() + 200), volume.end());
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

TEST_F(BinDataToolTest, DamagedDataAreReportedNotReturned) {
  auto tool = Open("ONE");
  ASSERT_EQ(Ask(*tool, "create DOCS"), "created DOCS");
  ASSERT_EQ(Ask(*tool, "add DOCS NAME=a"), "added 1");
  ASSERT_EQ(Ask(*tool, "add DOCS NAME=b"), "added 2");
  const std::string in = MakeFile("in.bin", Pattern(10000, 3));
  ASSERT_EQ(Ask(*tool, "bin-put DOCS 1 " + in), "put 1");
  ASSERT_EQ(Ask(*tool, "bin-put DOCS 2 " + in + " --compress"), "put 2");
  // One stored byte of each resource changes.
  Bytes volume = FileBytes(dir_ / "DOCS.z00");
  // Volume header 14, resource header 16, then 5000 bytes into the data: offset 5030, in the
  // middle of the first resource. An XOR with a nonzero value is sure to change the byte.
  volume[14 + 16 + 5000] ^= 0x55;
  // The second resource starts where the first ends, at 14 + 16 + 10000 = 10030. Past its own
  // 16-byte header and 100 bytes more this is offset 10146, inside the compressed data. The
  // offsets hold because the two puts were the first ones into a new volume.
  volume[14 + 16 + 10000 + 16 + 100] ^= 0x55;
  // The file is rewritten at its old length while the tool stays open, so just the two bytes
  // differ and the sizes kept in the headers still agree.
  std::ofstream(dir_ / "DOCS.z00", std::ios::binary)
      .write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
  for (const char* position : {"1", "2"}) {
    tool->Send(std::string("bin-get DOCS ") + position + " " + dir_ / "out");
    // A result of 0 from rfind with start 0 means that the line begins with this text; whatever
    // follows the table name is left open.
    EXPECT_EQ(tool->Line().rfind(Utf8(u8"Бинарные данные повреждены. Таблица: \"DOCS\""), 0), 0u) << position;
    // A refused read must not leave a partial or damaged output file, for the plain resource as
    // well as for the compressed one.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  }
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

// Both programs get their whole queue of commands without waiting for answers, so their puts
// overlap in time. The proof is in the volume afterwards: if two puts had been given the same
// range, one header would have overwritten the other and the walk from resource to resource would
// break.
TEST_F(BinDataToolTest, TwoProgramsPuttingAtOnceNeverShareARange) {
  auto first = Open("FIRST");
  ASSERT_EQ(Ask(*first, "create DOCS"), "created DOCS");
  ASSERT_EQ(Ask(*first, "add DOCS NAME=a"), "added 1");
  ASSERT_EQ(Ask(*first, "add DOCS NAME=b"), "added 2");
  // The second program is opened after the table and both records exist, so from here on the two
  // compete over puts alone.
  auto second = Open("SECOND");
  const Bytes a = Pattern(3000, 1), b = Pattern(1234, 2);
  const std::string file_a = MakeFile("a.bin", a), file_b = MakeFile("b.bin", b);
  constexpr int kPuts = 1000;
  for (int i = 0; i < kPuts; ++i) {
    // Plain and compressed puts alternate here, while the other program compresses every third
    // one, so that resources of different lengths meet. The last round, i = 999, is odd and
    // divisible by 3, so both records end up with compressed data.
    first->Send("bin-put DOCS 1 " + file_a + (i % 2 ? " --compress" : ""));
    second->Send("bin-put DOCS 2 " + file_b + (i % 3 ? "" : " --compress"));
  }
  for (int i = 0; i < kPuts; ++i) {
    ASSERT_EQ(first->Line(), "put 1");
    ASSERT_EQ(second->Line(), "put 2");
  }
  first->Send("quit");
  second->Send("quit");
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);

  // The volume is resources end to end, each header at its own start, up to the recorded size.
  const Bytes lock = FileBytes(dir_ / "DOCS.ZVL");
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  auto u32 = [](const Bytes& b, size_t at) {
    // Numbers in these files are little-endian. Each byte is widened to uint32_t before the shift,
    // since a byte of 0x80 or more shifted by 24 would not fit a signed int.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  // The lock file keeps the volume's size at offset 14 and the volume repeats it at offset 10. The
  // two must agree once both writers have ended.
  const uint32_t size = u32(lock, 14);
  EXPECT_EQ(u32(volume, 10), size);
  int resources = 0;
  // A resource begins with 'b', 'd', then its own start at +2 and its full length, header
  // included, at +6. A plain put of 3000 bytes thus moves the walk on by 3016. Because the start
  // is stored in the header, a resource written at the wrong place is noticed even when its
  // letters look right.
  for (uint32_t at = 14; at < size; ++resources) {
    ASSERT_EQ(volume[at], 'b');
    ASSERT_EQ(volume[at + 1], 'd');
    ASSERT_EQ(u32(volume, at + 2), at);
    at += u32(volume, at + 6);
  }
  // Putting again does not reuse the old range: replaced data stay in the volume until a pack. All
  // 2000 puts must therefore still be found, although two records refer to just two of them.
  EXPECT_EQ(resources, 2 * kPuts);

  auto reader = Open("READER");
  EXPECT_EQ(Ask(*reader, "bin-get DOCS 1 " + dir_ / "out_a"), "got 3000");
  EXPECT_EQ(Ask(*reader, "bin-get DOCS 2 " + dir_ / "out_b"), "got 1234");
  EXPECT_EQ(FileBytes(dir_ / "out_a"), a);
  EXPECT_EQ(FileBytes(dir_ / "out_b"), b);
  reader->Send("quit");
  EXPECT_EQ(reader->Wait(), 0);
}

// Searches the stored data for a word that lies across offset 4096, in plain and in compressed
// form, next to a record with similar text and one with no data.
TEST_F(BinDataToolTest, SearchSeesALineAcrossTheWindowBorder) {
  auto tool = Open("ONE");
  ASSERT_EQ(Ask(*tool, "create DOCS"), "created DOCS");
  // Lines of 100 bytes, then a line whose word crosses byte 4096.
  std::string text;
  // 40 lines of 98 characters plus the line end make 4000 bytes. With the 90 characters added
  // next, the following word starts at 4090 and its ten characters end at 4099, across the border
  // at 4096.
  for (int i = 0; i < 40; ++i) text += std::string(98, 'x') + "\r\n";
  text += std::string(90, 'y');
  // The second text is the same up to this word and has the same length, so the word alone decides
  // which records are found. "haystack" takes bytes 4090 to 4097 and crosses the border too.
  std::string other = text + "haystackxx\r\n";
  text += "NEEDLEWORD\r\n";
  // The comma joins both appends into one loop body; without it the second text would grow by a
  // single line.
  for (int i = 0; i < 50; ++i) text += std::string(98, 'z') + "\r\n", other += std::string(98, 'z') + "\r\n";
  const std::string with = MakeFile("with.txt", Bytes(text.begin(), text.end()));
  const std::string without = MakeFile("without.txt", Bytes(other.begin(), other.end()));
  // Record 3 gets no data on purpose: the search has to pass over it and still reach record 4.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(Ask(*tool, "add DOCS NAME=r" + std::to_string(i)), "added " + std::to_string(i));
  ASSERT_EQ(Ask(*tool, "bin-put DOCS 1 " + with), "put 1");
  ASSERT_EQ(Ask(*tool, "bin-put DOCS 2 " + without), "put 2");
  ASSERT_EQ(Ask(*tool, "bin-put DOCS 4 " + with + " --compress"), "put 4");
  // Positions come in ascending order on one line. Record 4 holds the same text compressed, so it
  // has to be unpacked before the search can find the word.
  EXPECT_EQ(Ask(*tool, "bin-find DOCS NEEDLEWORD"), "found 1 4");
  EXPECT_EQ(Ask(*tool, "bin-find DOCS haystack"), "found 2");
  // No match is a normal answer with an empty list, not a failed command; the exit code 0 below
  // depends on that.
  EXPECT_EQ(Ask(*tool, "bin-find DOCS nothing"), "found");
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

// Records 1 to 3 of DOCS with data, each put twice so that the volume holds garbage.
class BinDataPackTest : public BinDataToolTest {
 protected:
  // The records hold 5000, 10000 and 15000 bytes with seeds 1 to 3, so mixed-up data differ in
  // both size and content. The maker ends before the test body starts, so a test opens the table
  // with no other program on it.
  void SetUp() override {
    BinDataToolTest::SetUp();
    auto tool = Open("MAKER");
    ASSERT_EQ(Ask(*tool, "create DOCS"), "created DOCS");
    for (int i = 1; i <= 3; ++i) {
      data_.push_back(Pattern(static_cast<size_t>(5000 * i), static_cast<uint8_t>(i)));
      files_.push_back(MakeFile("data" + std::to_string(i), data_.back()));
      ASSERT_EQ(Ask(*tool, "add DOCS NAME=r" + std::to_string(i)), "added " + std::to_string(i));
    }
    PutAll(*tool);
    tool->Send("quit");
    tool->Wait();
  }
  // Goes through the records twice, not twice per record: the volume holds 1, 2, 3 and then 1, 2,
  // 3 again. The first half is garbage and the second half is live, so a pack has to move all
  // three resources towards the start. Record 2 is compressed.
  void PutAll(ToolProcess& tool) {
    for (int round = 0; round < 2; ++round)
      for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(Ask(tool, "bin-put DOCS " + std::to_string(i) + " " + files_[static_cast<size_t>(i - 1)] +
                                (i == 2 ? " --compress" : "")),
                  "put " + std::to_string(i));
  }
  // Every record reads back its data.
  void ExpectAllRead(ToolProcess& tool) {
    for (int i = 1; i <= 3; ++i) {
      const std::string out = dir_ / ("back" + std::to_string(i));
      // The size expected is that of the original data, so the check holds for the compressed
      // record as well.
      EXPECT_EQ(Ask(tool, "bin-get DOCS " + std::to_string(i) + " " + out),
                "got " + std::to_string(data_[static_cast<size_t>(i - 1)].size()));
      EXPECT_EQ(FileBytes(out), data_[static_cast<size_t>(i - 1)]) << i;
    }
  }
  // The stored sizes of records 1 to 3.
  std::vector<uint32_t> StoredSizes(ToolProcess& tool) {
    // Rows look like "1 СохрРазмер=5016": the number is taken from behind the equals sign. The
    // loop reads up to and including the closing "end", so the next command's answer is not mixed
    // with this list.
    tool.Send(Utf8(u8"list DOCS СохрРазмер"));
    std::vector<uint32_t> sizes;
    for (std::string l = tool.Line(); !l.empty() && l != "end"; l = tool.Line())
      sizes.push_back(static_cast<uint32_t>(std::stoul(l.substr(l.find('=') + 1))));
    return sizes;
  }
  // True if one of a pack's working files is still there. They must be gone after a pack that
  // finished, one that was refused, and one that was killed and then recovered by the next access.
  bool Leftovers() const {
    return std::filesystem::exists(dir_ / "DOCS.$00") || std::filesystem::exists(dir_ / "DOCS.~00") ||
           std::filesystem::exists(dir_ / "DOCS.ZSW");
  }
  static uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  }

  // Index i - 1 belongs to record i, both here and in files_, which holds the paths of the same
  // data as input files.
  std::vector<Bytes> data_;
  std::vector<std::string> files_;
};

TEST_F(BinDataPackTest, PackKeepsOnlyWhatRecordsReference) {
  auto tool = Open("PACKER");
  const std::vector<uint32_t> sizes = StoredSizes(*tool);
  ASSERT_EQ(sizes.size(), 3u);
  // Taken before the pack, to prove below that there was garbage to remove; otherwise a pack that
  // does nothing could pass.
  const uint32_t before = static_cast<uint32_t>(FileBytes(dir_ / "DOCS.z00").size());
  EXPECT_EQ(Ask(*tool, "bin-pack DOCS"), "packed DOCS");
  // A stored size includes the resource's header, so 14 bytes of volume header plus the three
  // sizes is the exact length without gaps. File length, volume header and lock file must all give
  // this number.
  const uint32_t expected = 14 + sizes[0] + sizes[1] + sizes[2];
  EXPECT_LT(expected, before);
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  EXPECT_EQ(volume.size(), expected);
  EXPECT_EQ(U32(volume, 10), expected);
  EXPECT_EQ(U32(FileBytes(dir_ / "DOCS.ZVL"), 14), expected);
  EXPECT_FALSE(Leftovers());
  ExpectAllRead(*tool);
  // Packed once more nothing changes.
  EXPECT_EQ(Ask(*tool, "bin-pack DOCS"), "packed DOCS");
  // The resources already lie end to end in their final places, so the comparison covers the whole
  // volume byte by byte, not just its size.
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);

  // With no data left the storage is an empty lock file alone.
  const std::string empty = MakeFile("empty.bin", {});
  // Empty puts detach the data from the records, after which nothing in the volume is referenced.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Ask(*tool, "bin-put DOCS " + std::to_string(i) + " " + empty), "put " + std::to_string(i));
  EXPECT_EQ(Ask(*tool, "bin-pack DOCS"), "packed DOCS");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DOCS.z00"));
  Bytes lock = {'K', 'e', 'l', 'v', 'o', '+', 3, 0, 0, 0, 0xD1, 0x50, 0x4A, 0x10};
  // The zeros from offset 14 on include the recorded volume size, which must be back to 0 now that
  // the volume file is gone.
  lock.resize(1038, 0);
  EXPECT_EQ(FileBytes(dir_ / "DOCS.ZVL"), lock);
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

TEST_F(BinDataPackTest, BadStartLeavesVolumeAndRecordsAsTheyWere) {
  auto tool = Open("PACKER");
  // The start now points far beyond a volume made from about 60000 bytes of data. Record 3 comes
  // last, so the records before it are good and the refusal must still leave them untouched.
  ASSERT_EQ(Ask(*tool, Utf8(u8"change DOCS 3 Нач.Данных=99999999")), "changed 3");
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  const std::vector<uint32_t> sizes = StoredSizes(*tool);
  tool->Send("bin-pack DOCS");
  EXPECT_TRUE(tool->Expect(Utf8(u8"Ошибка при упаковке бинарных данных. Некорректное значение поля"))) << tool->seen_;
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);
  // Stored sizes and the volume must both be as before: records pointing at new places in an old
  // volume, or the reverse, would lose data. The wrong start itself is also kept, not corrected.
  EXPECT_EQ(StoredSizes(*tool), sizes);
  EXPECT_FALSE(Leftovers());
  tool->Send(Utf8(u8"list DOCS Нач.Данных"));
  EXPECT_TRUE(tool->Expect(Utf8(u8"3 Нач.Данных=99999999"))) << tool->seen_;
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

// Runs a pack that halts at step 1, 2, 3 and so on, kills it there, changes the records and then
// checks that the next reader finds a consistent table. The loop has no fixed end: it stops at the
// first step number beyond the pack's last halt, when the pack runs through.
TEST_F(BinDataPackTest, KilledAtAnyStepAndRecordsChangedBeforeTheNextAccessEveryRecordReadsBack) {
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    {
      auto packer = std::make_unique<ToolProcess>(
          std::vector<std::string>{"open", zst_, "--station", "PACKER", "--stop-at", std::to_string(step)});
      ASSERT_TRUE(packer->Expect("opened")) << packer->seen_;
      packer->Send("bin-pack DOCS");
      std::string line;
      // An empty prefix accepts whatever line comes next, since it may be the halt or the finished
      // pack.
      ASSERT_TRUE(packer->Expect("", &line));
      if (line == "packed DOCS") {
        packer->Send("quit");
        EXPECT_EQ(packer->Wait(), 0);
        // Guards against a loop that ends too early: at least six halts must have been tried, so
        // the pack cannot pass by skipping its stopping points.
        EXPECT_GT(step, 6);
        break;
      }
      ASSERT_EQ(line.rfind("stopped at bin-data", 0), 0u) << line;
      // The process is ended from outside while halted, so it gets no chance to tidy up; its
      // working files and a half-done state stay for the others to find.
      packer->Kill();
      packer->Wait();
    }
    {
      // Before anybody looks at the data again, the first record (the first one a pack moves)
      // goes and another comes.
      auto changer = Open("CHANGER");
      // Recovery must therefore not rely on the record that was moved first still being there, nor
      // take the new one for it.
      ASSERT_EQ(Ask(*changer, "keyed-delete DOCS NAME=r1"), "deleted r1");
      ASSERT_EQ(Ask(*changer, "add DOCS NAME=r9").rfind("added ", 0), 0u);
      changer->Send("quit");
      ASSERT_EQ(changer->Wait(), 0);
    }
    auto reader = Open("READER");
    const std::vector<std::string> rows = List(*reader, "list DOCS NAME");
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string& row : rows) {
      // A row "2 NAME=r2" gives position "2" and name "r2". Records are matched by name because
      // deleting and adding may change which position a name has.
      const std::string position = row.substr(0, row.find(' ')), name = row.substr(row.find('=') + 1);
      // r9 was added without data, so there is nothing to compare.
      if (name == "r9") continue;
      const Bytes& data = data_[static_cast<size_t>(name[1] - '1')];
      const std::string out = dir_ / ("back_" + name);
      EXPECT_EQ(Ask(*reader, "bin-get DOCS " + position + " " + out), "got " + std::to_string(data.size())) << name;
      EXPECT_EQ(FileBytes(out), data) << name;
    }
    // The reads above were the first access to the data since the kill, so the recovery and its
    // cleanup must be complete by now, with volume and lock file agreeing on the size.
    EXPECT_FALSE(Leftovers());
    const Bytes volume = FileBytes(dir_ / "DOCS.z00");
    EXPECT_EQ(U32(volume, 10), U32(FileBytes(dir_ / "DOCS.ZVL"), 14));
    // The first record back with its data, and garbage again for the next step.
    ASSERT_EQ(Ask(*reader, "keyed-delete DOCS NAME=r9"), "deleted r9");
    // Again two rounds, so that the next step has garbage to pack. The puts go by name, which also
    // creates r1 anew. None is compressed here, so from step 2 on record 2 is stored plainly.
    for (int round = 0; round < 2; ++round)
      for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(Ask(*reader, "keyed-put DOCS NAME=r" + std::to_string(i) + " " + files_[static_cast<size_t>(i - 1)]),
                  "put r" + std::to_string(i));
    reader->Send("quit");
    EXPECT_EQ(reader->Wait(), 0);
  }
}

// A pack compares the CRC of the resource it moves with the one in the record. If they differ it
// must stop and leave the old volume and the records in force.
TEST_F(BinDataPackTest, CrcThatDiffersFromTheMovedResourceStopsThePack) {
  auto tool = Open("PACKER");
  tool->Send(Utf8(u8"list DOCS CRCресурса"));
  std::string line;
  ASSERT_TRUE(tool->Expect("1 ", &line)) << tool->seen_;
  // The true value is read first because the message has to show both: the one found for the
  // resource and the one the record claims.
  const std::string crc = line.substr(line.find('=') + 1);
  ASSERT_TRUE(tool->Expect("end")) << tool->seen_;
  ASSERT_EQ(Ask(*tool, Utf8(u8"change DOCS 1 CRCресурса=12345")), "changed 1");
  // Both snapshots are taken after the change, so they contain the wrong CRC and show that the
  // pack itself altered nothing.
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  const std::vector<uint32_t> sizes = StoredSizes(*tool);
  // The first record's resource is the first to move, to the start of the new volume.
  EXPECT_EQ(Ask(*tool, "bin-pack DOCS"),
            Utf8(u8"Ошибка при упаковке бинарных данных. CRC ресурса (номер файла: 0, начало даных: 14, "
                 u8"значение: ") +
                crc + Utf8(u8") не совпадает с CRC в подсхеме (значение: 12345)."));
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);
  EXPECT_EQ(StoredSizes(*tool), sizes);
  EXPECT_FALSE(Leftovers());
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

// A packer and writers over DOCS, each a program of its own: the packer paused at a step.
class BinDataPackBesideWritersTest : public BinDataToolTest {
 protected:
  // A station with options of its own.
  std::unique_ptr<ToolProcess> Station(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args{"open", zst_, "--station", name};
    args.insert(args.end(), options.begin(), options.end());
    auto p = std::make_unique<ToolProcess>(args);
    // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(p->Expect("opened")) << p->seen_;
    return p;
  }
  // The option is either pause or stop, and the step counts the points the program passes. In
  // these tests step 1 of a pack is "volumes checked" and step 2 "transaction started".
  std::unique_ptr<ToolProcess> Packer(const std::string& option, int step) {
    return Station("PACKER", {option, std::to_string(step)});
  }
  // A network configuration whose stations wait one second for a table another holds.
  std::string ShortWait() {
    const std::string name = dir_ / "short.cnf";
    ToolProcess write({"netcnf-write", name, "HoldCount=20"});
    // Waiting for the program to end makes sure the configuration is complete before a station
    // opens with it.
    EXPECT_EQ(write.Wait(), 0);
    return name;
  }
  // NAME=1 with data put twice, so that the volume is worth packing.
  void MakeGarbage(const std::string& file) {
    auto s0 = Open("S0");
    ASSERT_EQ(Ask(*s0, "create DOCS"), "created DOCS");
    ASSERT_EQ(Ask(*s0, "keyed-put DOCS NAME=1 " + file), "put 1");
    ASSERT_EQ(Ask(*s0, "keyed-put DOCS NAME=1 " + file), "put 1");
    s0->Send("quit");
    ASSERT_EQ(s0->Wait(), 0);
  }
  // Reads NAME=name's data back in a program of its own.
  void ExpectData(const std::string& name, const Bytes& data) {
    auto reader = Open("READER");
    const std::vector<std::string> rows = List(*reader, "list DOCS NAME");
    std::string position;
    // The name is compared as a whole, so looking for "1" does not hit a record named "12". The
    // position has to be looked up because it depends on the order in which the records came.
    for (const std::string& row : rows)
      if (row.size() > 2 && row.substr(row.find(' ') + 1) == "NAME=" + name) position = row.substr(0, row.find(' '));
    ASSERT_FALSE(position.empty()) << name;
    const std::string out = dir_ / ("back_" + name);
    EXPECT_EQ(Ask(*reader, "bin-get DOCS " + position + " " + out), "got " + std::to_string(data.size())) << name;
    EXPECT_EQ(FileBytes(out), data) << name;
    reader->Send("quit");
    EXPECT_EQ(reader->Wait(), 0);
  }
};

// What the pack saw before it waited is out of date once the writer commits. It must take record 2
// into account too, or the new data would be dropped as garbage.
TEST_F(BinDataPackBesideWritersTest, RecordCommittedWhileThePackWaitsKeepsItsData) {
  const Bytes one = Pattern(6000, 1), two = Pattern(7000, 2);
  const std::string file_one = MakeFile("one", one), file_two = MakeFile("two", two);
  ASSERT_NO_FATAL_FAILURE(MakeGarbage(file_one));
  auto w = Open("W");
  ASSERT_EQ(Ask(*w, "begin DOCS"), "begun");
  ASSERT_EQ(Ask(*w, "keyed-put DOCS NAME=2 " + file_two), "put 2");
  // The packer has looked at the volume and goes on to wait for the writer's transaction;
  // the writer commits meanwhile.
  auto packer = Packer("--pause-at", 1);
  packer->Send("bin-pack DOCS");
  ASSERT_TRUE(packer->Expect("paused at bin-data volumes checked")) << packer->seen_;
  // An empty line lets a paused program go on. The commit follows at once, and the result must be
  // the same whether the packer is already waiting by then or not.
  packer->Send("");
  ASSERT_EQ(Ask(*w, "commit"), "committed");
  EXPECT_EQ(packer->Line(), "packed DOCS");
  ExpectData("1", one);
  ExpectData("2", two);
  // Later packs find the volume as its records have it.
  EXPECT_EQ(Ask(*packer, "bin-pack DOCS"), "packed DOCS");
  // Replacing the 7000 bytes of record 2 makes garbage again, so the next pack really has
  // something to move.
  EXPECT_EQ(Ask(*w, "keyed-put DOCS NAME=2 " + file_one), "put 2");
  EXPECT_EQ(Ask(*packer, "bin-pack DOCS"), "packed DOCS");
  ExpectData("1", one);
  ExpectData("2", one);
  for (auto* p : {packer.get(), w.get()}) {
    p->Send("quit");
    EXPECT_EQ(p->Wait(), 0);
  }
}

// Covers the gap in which data are already in the volume but no record points to them. To a pack
// they look like garbage, yet the writer is about to store their address.
TEST_F(BinDataPackBesideWritersTest, DataPutBeforeThePackWithTheirRecordStoredAfterItStay) {
  const Bytes one = Pattern(6000, 1), two = Pattern(7000, 2);
  const std::string file_one = MakeFile("one", one), file_two = MakeFile("two", two);
  ASSERT_NO_FATAL_FAILURE(MakeGarbage(file_one));
  // The writer stops between its put and the store of its record.
  auto w = Station("W", {"--pause-at", "1"});
  w->Send("keyed-put DOCS NAME=2 " + file_two);
  ASSERT_TRUE(w->Expect("paused at bin-data put")) << w->seen_;
  // The short wait matters: with the writer paused, a packer with a long wait would hold up the
  // test.
  auto packer = Station("PACKER", {"--netcnf", ShortWait()});
  // The pack waits for the writer's record, or leaves the volume for later.
  packer->Send("bin-pack DOCS");
  // The number of lines a refused pack prints is not fixed. The count is queued behind it, so its
  // answer marks the point where the pack has ended either way.
  packer->Send("count DOCS");
  EXPECT_TRUE(packer->Expect("count ")) << packer->seen_;
  // A pack that gave up waiting failed: the program ends with 1.
  const bool gave_up = packer->seen_.find("packed DOCS") == std::string::npos;
  w->Send("");
  EXPECT_EQ(w->Line(), "put 2");
  ExpectData("2", two);
  // With the record stored, nothing stands in the way any more and the pack must succeed,
  // whichever way the first one ended.
  EXPECT_EQ(Ask(*packer, "bin-pack DOCS"), "packed DOCS") << packer->seen_;
  ExpectData("1", one);
  ExpectData("2", two);
  packer->Send("quit");
  w->Send("quit");
  EXPECT_EQ(packer->Wait(), gave_up ? 1 : 0) << packer->seen_;
  EXPECT_EQ(w->Wait(), 0);
}

// Like the case before, but the data arrive after the pack has checked the volume and their record
// does not come at all while it runs. The pack must notice the growth and leave the volume alone.
TEST_F(BinDataPackBesideWritersTest, DataPutSinceTheLookWithoutARecordKeepTheVolume) {
  const Bytes one = Pattern(6000, 1), late = Pattern(3000, 9);
  ASSERT_NO_FATAL_FAILURE(MakeGarbage(MakeFile("one", one)));
  auto packer = Packer("--pause-at", 1);
  packer->Send("bin-pack DOCS");
  ASSERT_TRUE(packer->Expect("paused at bin-data volumes checked")) << packer->seen_;
  // Another program puts data whose record it has yet to store.
  tBinDataAddress address;
  {
    // The test process itself acts as the other program here. The inner block ends the life of
    // this storage object before the packer is let go.
    tBinDataStorage storage;
    storage.Reset(dir_ / "DOCS.ZVL", false, true);
    core::Owned<core::tStream> source = MemoryStream(late);
    storage.PutData(source.get(), static_cast<int32_t>(late.size()), address);
  }
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  packer->Send("");
  // Leaving the volume for later is not a failure: the answer is the usual one and the exit code
  // is 0, although the garbage is still there.
  EXPECT_EQ(packer->Line(), "packed DOCS");
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);
  for (const char* name : {"DOCS.$00", "DOCS.~00", "DOCS.ZSW"}) EXPECT_FALSE(std::filesystem::exists(dir_ / name)) << name;
  tBinDataStorage storage;
  storage.Reset(dir_ / "DOCS.ZVL", false, true);
  // The address handed out at the put is still good, which holds only because the volume was
  // neither replaced nor shortened.
  core::Owned<core::tStream> back = storage.GetReadStream(address.volume, address.start);
  EXPECT_EQ(Contents(*back), late);
  ExpectData("1", one);
  packer->Send("quit");
  EXPECT_EQ(packer->Wait(), 0);
}

// If another station could treat the pack's transaction as expired, it would get at the table
// while the volume is being replaced. The pack is held inside its transaction to test exactly
// this.
TEST_F(BinDataPackBesideWritersTest, PackTransactionNeverRunsOut) {
  const Bytes one = Pattern(6000, 1);
  ASSERT_NO_FATAL_FAILURE(MakeGarbage(MakeFile("one", one)));
  auto packer = Packer("--pause-at", 2);
  packer->Send("bin-pack DOCS");
  ASSERT_TRUE(packer->Expect("paused at bin-data transaction started")) << packer->seen_;
  // A station whose clock is a day on finds the pack's transaction still running.
  auto later = Station("LATER", {"--clock-ahead", "86400", "--netcnf", ShortWait()});
  const std::string refused = Ask(*later, "begin DOCS");
  EXPECT_NE(refused, "begun");
  packer->Send("");
  // The pack still finishes normally, so the refused station did not cancel the transaction on its
  // way.
  EXPECT_EQ(packer->Line(), "packed DOCS") << refused;
  ExpectData("1", one);
  packer->Send("quit");
  later->Send("quit");
  EXPECT_EQ(packer->Wait(), 0);
  EXPECT_EQ(later->Wait(), 1);  // its refused begin failed
}

// Load test: five writers with 24 puts each run beside a packer that packs 25 times in a row. The
// order of events is left to chance, so the checks cover just what must hold in any order: the
// answers, the final content and no files left over.
TEST_F(BinDataPackBesideWritersTest, PackerLoopingBesideWritersLosesNothing) {
  std::vector<Bytes> data;
  std::vector<std::string> files;
  for (int k = 0; k < 8; ++k) {
    // Sizes run from 700 to 9800 bytes and the seeds differ, so data that landed under the wrong
    // record are recognized.
    data.push_back(Pattern(static_cast<size_t>(700 + 1300 * k), static_cast<uint8_t>(k + 20)));
    files.push_back(MakeFile("w" + std::to_string(k), data.back()));
  }
  {
    auto maker = Open("MAKER");
    ASSERT_EQ(Ask(*maker, "create DOCS"), "created DOCS");
    maker->Send("quit");
    ASSERT_EQ(maker->Wait(), 0);
  }
  // Each writer adds its records, each put twice so that every pack has garbage to drop; the
  // second put is what the record keeps.
  constexpr int kWriters = 5, kRecords = 12, kPacks = 25;
  // Index of the data a record must end up with. For writer 2, record 5 it is (6 + 5) % 8 = 3, and
  // the put before it uses 4. The two differ for every record, so a lost second put is noticed.
  auto last = [](int w, int r) { return static_cast<size_t>((w * 3 + r) % 8); };
  std::vector<std::unique_ptr<ToolProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(Open("W" + std::to_string(w)));
    for (int r = 0; r < kRecords; ++r) {
      const std::string name = "NAME=w" + std::to_string(w) + "_" + std::to_string(r);
      writers.back()->Send("keyed-put DOCS " + name + " " + files[(last(w, r) + 1) % 8]);
      writers.back()->Send("keyed-put DOCS " + name + " " + files[last(w, r)]);
    }
    writers.back()->Send("quit");
  }
  auto packer = Open("PACKER");
  for (int i = 0; i < kPacks; ++i) EXPECT_EQ(Ask(*packer, "bin-pack DOCS"), "packed DOCS") << i;
  for (int w = 0; w < kWriters; ++w) {
    // Two answers come per record, so r / 2 gives the record number: answers 0 and 1 belong to
    // record 0, answers 22 and 23 to record 11.
    for (int r = 0; r < 2 * kRecords; ++r)
      EXPECT_EQ(writers[static_cast<size_t>(w)]->Line(), "put w" + std::to_string(w) + "_" + std::to_string(r / 2));
    EXPECT_EQ(writers[static_cast<size_t>(w)]->Wait(), 0);
  }
  // One more pack with the writers gone, so the final check reads a volume that was packed after
  // the last put.
  EXPECT_EQ(Ask(*packer, "bin-pack DOCS"), "packed DOCS");
  packer->Send("quit");
  EXPECT_EQ(packer->Wait(), 0);
  for (const char* name : {"DOCS.$00", "DOCS.~00", "DOCS.ZSW"}) EXPECT_FALSE(std::filesystem::exists(dir_ / name)) << name;

  // Every record reads back what it was given last, its CRC checked on the way.
  auto reader = Open("READER");
  const std::vector<std::string> rows = List(*reader, "list DOCS NAME");
  EXPECT_EQ(rows.size(), static_cast<size_t>(kWriters * kRecords));
  for (const std::string& row : rows) {
    // From "7 NAME=w2_5" the name becomes "2_5". The number conversion below stops at the
    // underscore and gives writer 2; the part behind it gives record 5.
    const std::string position = row.substr(0, row.find(' ')), name = row.substr(row.find("=w") + 2);
    const int w = std::stoi(name), r = std::stoi(name.substr(name.find('_') + 1));
    const std::string out = dir_ / "back";
    EXPECT_EQ(Ask(*reader, "bin-get DOCS " + position + " " + out), "got " + std::to_string(data[last(w, r)].size()))
        << name;
    EXPECT_EQ(FileBytes(out), data[last(w, r)]) << name;
  }
  reader->Send("quit");
  EXPECT_EQ(reader->Wait(), 0);
}

// The table's files maintained in place by dbltool open: pack, check, restore and repair.
class TableMaintToolTest : public BinDataPackTest {
 protected:
  // Every file of the table moves under its temporary name, as a maintenance broken off
  // between its renames leaves it; the table's own name gets a fresh storage.
  void LeaveUnderTemporaryName() {
    // "DOCS.ZVL" becomes "DOCS_.ZVL". The new name no longer starts with "DOCS.", so a file that
    // the running directory listing shows again is not renamed twice.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name.rfind("DOCS.", 0) == 0) std::filesystem::rename(entry.path(), dir_ / ("DOCS_" + name.substr(4)));
    }
    CreateBinDataLockFile(dir_ / "DOCS.ZVL", nullptr);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
};

// Packing the table also packs its binary data, with the same result as a separate bin-pack, and
// the other maintenance commands afterwards find nothing wrong and leave the data readable.
TEST_F(TableMaintToolTest, PackTakesTheBinaryDataAlong) {
  auto tool = Open("KEEPER");
  const std::vector<uint32_t> sizes = StoredSizes(*tool);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(Ask(*tool, "pack DOCS"), "packed DOCS");
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00").size(), 14 + sizes[0] + sizes[1] + sizes[2]);
  EXPECT_FALSE(Leftovers());
  ExpectAllRead(*tool);
  EXPECT_EQ(Ask(*tool, "check DOCS"), "check DOCS 0");
  EXPECT_EQ(Ask(*tool, "restore DOCS"), "restore DOCS 0");
  EXPECT_EQ(Ask(*tool, "repair DOCS"), "repair DOCS 0");
  ExpectAllRead(*tool);
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

// The table's own pack comes first and stands even when the binary data cannot be packed. The
// command still counts as failed, while the volume and the wrong start stay as they were.
TEST_F(TableMaintToolTest, BinaryDataFailureIsReportedAfterTheTablePack) {
  auto tool = Open("KEEPER");
  ASSERT_EQ(Ask(*tool, Utf8(u8"change DOCS 3 Нач.Данных=99999999")), "changed 3");
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  tool->Send("pack DOCS");
  EXPECT_TRUE(tool->Expect(Utf8(u8"Ошибка при упаковке бинарных данных. Некорректное значение поля"))) << tool->seen_;
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);
  // The table was packed all the same: its change log is folded in.
  EXPECT_EQ(Ask(*tool, "check DOCS"), "check DOCS 0");
  tool->Send(Utf8(u8"list DOCS Нач.Данных"));
  EXPECT_TRUE(tool->Expect(Utf8(u8"3 Нач.Данных=99999999"))) << tool->seen_;
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

TEST_F(TableMaintToolTest, RepairBringsBackATableLeftUnderItsTemporaryName) {
  LeaveUnderTemporaryName();
  auto tool = Open("KEEPER");
  EXPECT_EQ(Ask(*tool, "repair DOCS"), "repair DOCS 0");
  ExpectAllRead(*tool);
  // No file may remain under the temporary name, nor under a working name of the move, or a later
  // repair could take it for another broken-off maintenance.
  for (const char* name : {"DOCS_.ZNB", "DOCS_.ZVL", "DOCS_.z00", "DOCS.$VL", "DOCS.$00"}) EXPECT_FALSE(Exists(name)) << name;
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 0);
}

// A repair that fails halfway must undo the moves it has made, so that the table is not split
// between its two names.
TEST_F(TableMaintToolTest, RepairThatCannotMoveTheStoragePutsEveryFileBack) {
  LeaveUnderTemporaryName();
  const Bytes own = FileBytes(dir_ / "DOCS.ZVL");
  // One byte short of the 1038 a lock file has, which is enough for the storage to be refused.
  std::filesystem::resize_file(dir_ / "DOCS_.ZVL", 1037);
  auto tool = Open("KEEPER");
  tool->Send("repair DOCS");
  EXPECT_TRUE(tool->Expect(Utf8(u8"Файл блокировок бинарных данных повреждён"))) << tool->seen_;
  // The table's own fresh lock file must be back with its old content, and the damaged one must
  // still be under the temporary name at its shortened length.
  EXPECT_EQ(FileBytes(dir_ / "DOCS.ZVL"), own);
  EXPECT_EQ(FileBytes(dir_ / "DOCS_.ZVL").size(), 1037u);
  for (const char* name : {"DOCS_.ZNB", "DOCS_.z00"}) EXPECT_TRUE(Exists(name)) << name;
  for (const char* name : {"DOCS.ZNB", "DOCS.$VL", "DOCS.z00"}) EXPECT_FALSE(Exists(name)) << name;
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

TEST_F(TableMaintToolTest, StopAtTheConflictQuestionLeavesTheFiles) {
  // The records were added through the log of an empty table; a new constant part beside it
  // conflicts with that log.
  std::filesystem::create_directory(dir_ / "$TECHTAB");
  if (Exists("DOCS.ZDT"))
    std::filesystem::rename(dir_ / "DOCS.ZDT", dir_ / "$TECHTAB/DOCS.ZDT");
  else
    MakeFile("$TECHTAB/DOCS.ZDT", {1, 2, 3});
  const Bytes volume = FileBytes(dir_ / "DOCS.z00");
  auto tool = Open("KEEPER");
  // One N for each of the three questions expected below. Refusing all of them leaves the pack no
  // way to settle the conflict, so it stops.
  EXPECT_EQ(Ask(*tool, "answers NNN"), "answers set");
  tool->Send("pack DOCS");
  EXPECT_TRUE(tool->Expect(Utf8(u8"question: Обнаружен файл новой постоянной части"))) << tool->seen_;
  EXPECT_TRUE(tool->Expect(Utf8(u8"question: Удалить новую постоянную часть?"))) << tool->seen_;
  EXPECT_TRUE(tool->Expect(Utf8(u8"question: Удалить журнал таблицы и использовать новую постоянную часть?")))
      << tool->seen_;
  // The stop is the pack's failure.
  EXPECT_TRUE(tool->Expect(Utf8(u8"Код: 51."))) << tool->seen_;
  // Neither side of the conflict was chosen, so the new part is still where it was and has not
  // been moved beside the table.
  EXPECT_TRUE(Exists("$TECHTAB/DOCS.ZDT"));
  EXPECT_FALSE(Exists("DOCS.ZDT"));
  EXPECT_EQ(FileBytes(dir_ / "DOCS.z00"), volume);
  tool->Send("quit");
  EXPECT_EQ(tool->Wait(), 1);  // its refused command failed
}

}  // namespace
}  // namespace dblayer::testing
