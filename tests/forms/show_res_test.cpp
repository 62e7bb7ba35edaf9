// Display settings of a diagram: their stored bytes, loading with absent arrays, and the
// display file written, emptied and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "forms/forms_init.h"
#include "forms/reals.h"
#include "forms/show_res.h"
#include "platform/testing/memory_env.h"

namespace forms {
namespace {

// Two series of three positions: the values are 1, 2, 3 and 11, 12, 13, and the last is then
// cleared. All differ, so a swap of rows and columns shows in the bytes.
std::unique_ptr<tShowRes> TwoByThree() {
  auto s = std::make_unique<tShowRes>(1, 2, 3, "D.SDF");
  s->title = "Т";
  s->series_names = {"A", "B"};
  s->position_names = {"x", "y", "z"};
  s->options = {{1, 2}, {0, 0}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) s->values[i][j] = {static_cast<long double>(10 * i + j + 1), 18};
  }
  s->values[1][2] = {};  // no number there
  return s;
}

std::string Stored(tShowRes& s) {
  core::tRamStream m(4, 4096);
  s.Store(m);
  std::string bytes(static_cast<size_t>(m.GetSize()), '\0');
  // Storing leaves the position at the end, so reading must start with a step back to 0.
  m.Seek(0);
  m.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

std::string FileBytes(const std::string& name) {
  core::tDosStream s(name, 0x40);
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

class ShowResTest : public ::testing::Test {
 protected:
  ShowResTest() : scoped_(&env_) {}
  void SetUp() override {
    // The object streams come up before the forms and go down after them, in TearDown.
    core::InitObjectStreams();
    InitForms();
  }
  void TearDown() override {
    DoneForms();
    core::DoneObjectStreams();
  }

  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
};

TEST_F(ShowResTest, StoresSeriesNamesBeforePositionNamesThenOptionsAndValues) {
  auto s = TwoByThree();
  // Lengths are given because the text holds zero bytes, where a plain C string would end. The
  // counts are stored as positions 3, then series 2, the reverse of the constructor's order.
  std::string expected("\x00\x01\x03\x02", 4);
  expected += std::string("\x05" "D.SDF") + "\x01\x92" + std::string(2, '\0');
  // A four-byte 1 says the array is present, then each name follows its length byte. The literals
  // are split because "\x01A" would be read as one hex number.
  expected += std::string("\x01\x00\x00\x00\x01" "A\x01" "B", 8);
  expected += std::string("\x01\x00\x00\x00\x01" "x\x01" "y\x01" "z", 10);
  expected += std::string("\x01\x00\x00\x00\x01\x02\x00\x00", 8);
  expected += std::string("\x01\x00\x00\x00", 4);
  uint8_t entry[11];
  for (int v : {1, 2, 3, 11, 12, 0}) {
    PutExtended(entry, v);
    // An entry is the ten bytes of the number and one more, 18 here; the cleared value is eleven
    // zeros.
    entry[10] = v == 0 ? 0 : 18;
    expected.append(reinterpret_cast<const char*>(entry), 11);
  }
  EXPECT_EQ(Stored(*s), expected);
  // 14 bytes of header, 8 and 10 of names, 8 of options and the 4-byte mark of the values make 44;
  // 6 entries of 11 make 66.
  EXPECT_EQ(expected.size(), 44u + 66u);  // the 6 value entries follow 44 bytes
}

TEST_F(ShowResTest, AnAbsentArrayStaysAbsentAndMakesTheSettingsInvalid) {
  auto s = TwoByThree();
  std::string bytes = Stored(*s);
  // Steps back over the entries and their mark: 110 - 66 - 4 = 40. The mark is zeroed and the
  // entries are cut off, so a loader that went on to read them would find nothing.
  const size_t values_presence = bytes.size() - 66 - 4;
  bytes.replace(values_presence, 4, std::string(4, '\0'));
  bytes.resize(values_presence + 4);
  core::tRamStream m(4, 4096);
  m.WriteRaw(bytes.data(), bytes.size());
  m.Seek(0);
  tShowRes loaded;
  loaded.Load(m);
  EXPECT_FALSE(loaded.has_values);
  EXPECT_FALSE(loaded.Valid());
  EXPECT_EQ(loaded.series_names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loaded.position_names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_THROW(tShowRes(0, 0, 3, ""), core::EError);
}

TEST_F(ShowResTest, TheDisplayFileIsWrittenEmptiedAndReadBack) {
  const std::string name = "D.SHW";
  // A file that holds something else first: creating empties it.
  {
    core::tDosStream junk(name, core::kStreamCreateMode);
    const std::string filler(5000, 'j');
    junk.WriteRaw(filler.data(), filler.size());
  }
  auto s = TwoByThree();
  // The pointer decides the direction: settings passed in are written, while an empty pointer, as
  // with back below, is filled from the file.
  ASSERT_TRUE(OpenShowFile(name, 15360, s));
  const std::string file = FileBytes(name);
  EXPECT_EQ(file.find("jjjj"), std::string::npos);
  // The entry: the type number, then the stored settings.
  EXPECT_NE(file.find("\x02\x11" + Stored(*s)), std::string::npos);
  // Read with the standard library from the source tree, since files opened through the core's
  // streams live in the test's memory environment.
  std::ifstream golden_in(VT_SOURCE_DIR "/tests/forms/golden/two_by_three.shw", std::ios::binary);
  const std::string golden((std::istreambuf_iterator<char>(golden_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, golden);

  std::unique_ptr<tShowRes> back;
  ASSERT_TRUE(OpenShowFile(name, 64, back));
  // Must hold before the pointer is used below.
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Valid());
  EXPECT_EQ(Stored(*back), Stored(*s));
  std::unique_ptr<tShowRes> none;
  EXPECT_FALSE(OpenShowFile("NEW.SHW", 64, none));  // a new file holds nothing yet
}

}  // namespace
}  // namespace forms
