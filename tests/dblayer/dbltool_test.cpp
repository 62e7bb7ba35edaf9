// dbltool run as a program: description files made from SPEC texts, shown and copied.
#include <fstream>
#include <sstream>

#include "core/file_streams.h"
#include "tests/dblayer/dblayer_fixture.h"
#include "tests/tools/tool_process.h"

namespace dblayer::testing {
namespace {

// What one run of the tool leaves behind: its exit status and the text read from it before it
// ended.
struct ToolRun {
  uint32_t status = 0;
  std::string output;  // UTF-8
};

// The base also starts the layer in the test's own process, so a file the tool wrote can be read
// back here and compared.
class DbltoolTest : public DbLayerTest {
 protected:
  // dbltool run in the scratch directory to its end, with no input.
  ToolRun Run(std::vector<std::string> args) {
    tools::testing::ToolProcess tool("dbltool", std::move(args),
                                     {.directory = dir_.path(), .errors_apart = true});
    // The input is closed before any output is read, so a command that reads its input meets the
    // end instead of waiting.
    tool.EndInput();
    ToolRun run;
    // Output is drained before the exit is awaited; in the other order a child with much to print
    // could block while the test waits for it.
    run.output = tool.Rest();
    run.status = static_cast<uint32_t>(tool.Wait());
    return run;
  }
  void WriteSpec(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool is started. An earlier text of the same name is replaced.
    std::ofstream(dir_ / name) << text;
  }
  // Hides the base's function of the same name: here the name is relative to the scratch
  // directory, and the file is read through the core's own stream.
  Bytes FileBytes(const std::string& name) {
    core::Owned<core::tStream> s(new core::tDosStream(dir_ / name, core::kShareDenyNone));
    return Contents(*s);
  }
};

using platform::testing::U8;

// The alias ФИО stands for Имя in CLIENTS and for КОД in ORDERS, and the tables use the fields in
// another order than they are declared.
const char8_t kFullSpec[] =
    u8"database title=Учёт key=SECRET further=7\n"
    u8"field Имя 1 size=30 title=Имя_клиента visual=0x11\n"
    u8"field КОД 21 size=3 char=2\n"
    u8"field NUM 11 low=-32768 high=500 picture=99\n"
    u8"field SUM 17 dec=2\n"
    u8"field BLOB 22 size=40\n"
    u8"table CLIENTS title=Клиенты dir=DATA access=3 max=1000 mode=2\n"
    u8"use КОД flags=0xA000\n"
    u8"use Имя flags=0x1000 alias=ФИО atitle=Фамилия\n"
    u8"use SUM flags=0x1000\n"
    u8"table ORDERS\n"
    u8"use NUM flags=0x8000\n"
    u8"use КОД flags=0x80000 alias=ФИО\n"
    u8"use BLOB\n"
    u8"project MAIN CLIENTS ORDERS\n"
    u8"project SMALL ORDERS\n"
    u8"prop MAIN ORDERS 33 4\n";

// The format tag follows from the content: the full text alone gives 1.7, 256 tables 1.8, a
// protected table with its own key 1.9, and a database ext value 2.0.
TEST_F(DbltoolTest, FixturesOfEveryTagCopyByteForByte) {
  std::string many = "field F 10\n";
  // Tables T0 to T255: 256 is the first count that does not fit in one byte.
  for (int i = 0; i < 256; ++i) many += "table T" + std::to_string(i) + "\nuse F\n";
  const std::string full = U8(kFullSpec);
  struct Case {
    const char* name;
    std::string spec;
    char tag[4];
  } cases[] = {
      {"FULL", full, "1.7"},
      {"MANY", many, "1.8"},
      {"PROT", full + "table SECRET protect=2 key=TABLEKEY\nuse NUM\n", "1.9"},
      {"EXT", full + "database ext=5 key=K\n", "2.0"},
  };
  for (const Case& c : cases) {
    const std::string zst = std::string(c.name) + ".ZST";
    WriteSpec("spec.txt", c.spec);
    ToolRun created = Run({"zst-create", zst, "spec.txt"});
    ASSERT_EQ(created.status, 0u) << created.output;
    const Bytes bytes = FileBytes(zst);
    // The tag is the three characters at offsets 3 to 5 of the file.
    EXPECT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 6), c.tag) << c.name;
    ToolRun copied = Run({"zst-copy", zst, "COPY.ZST"});
    ASSERT_EQ(copied.status, 0u) << copied.output;
    EXPECT_EQ(FileBytes("COPY.ZST"), bytes) << c.name;
    // Read back here, it is the same description.
    core::Owned<core::tStream> s = MemoryStream(bytes);
    core::Owned<TSchemaDef> def = SchemaDefFromStream(*s);
    EXPECT_EQ(Written(*def), bytes) << c.name;
  }
  // Each case wrote a file of its own name, so the first one's is still there after the loop.
  const Bytes full_bytes = FileBytes("FULL.ZST");
  const std::string mark = "kv_subprop 1.7";
  EXPECT_NE(std::search(full_bytes.begin(), full_bytes.end(), mark.begin(), mark.end()),
            full_bytes.end());
}

TEST_F(DbltoolTest, ShowNeverShowsKeys) {
  WriteSpec("spec.txt", U8(kFullSpec) + "table PRIVATE protect=2 key=TABLEKEY\n");
  ASSERT_EQ(Run({"zst-create", "SHOP.ZST", "spec.txt"}).status, 0u);
  ToolRun shown = Run({"zst-show", "SHOP.ZST"});
  ASSERT_EQ(shown.status, 0u) << shown.output;
  EXPECT_NE(shown.output.find(U8(u8"database SHOP title=Учёт key=set further=7")),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find(U8(u8"  use Имя flags=0x1000 access=0 alias=ФИО atitle=Фамилия")),
            std::string::npos);
  // The spec gives low=-32768, yet -32767 is what is shown.
  EXPECT_NE(shown.output.find("field NUM type=11 size=0 class=2 visual=0 picture=99 low=-32767"),
            std::string::npos);
  EXPECT_NE(shown.output.find(U8(u8"alias ФИО Имя")), std::string::npos);
  EXPECT_NE(shown.output.find("  prop ORDERS flags=33 access=4"), std::string::npos);
  // In this spec the word SECRET occurs just as the database key's value, and the protected table
  // is called PRIVATE, so a hit could come from nothing but a printed key.
  EXPECT_EQ(shown.output.find("SECRET"), std::string::npos);
  EXPECT_EQ(shown.output.find("TABLEKEY"), std::string::npos);
}

TEST_F(DbltoolTest, FailuresGiveTheSystemsMessage) {
  ToolRun missing = Run({"zst-show", "NONE.ZST"});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.output.find(U8(u8"Не найден файл ")), std::string::npos) << missing.output;
  std::ofstream(dir_ / "BAD.ZST") << "not a description";
  ToolRun bad = Run({"zst-copy", "BAD.ZST", "OUT.ZST"});
  EXPECT_EQ(bad.status, 1u);
  EXPECT_EQ(bad.output, U8(u8"Файл схемы данных имеет ошибочный или устаревший формат.\n"
                           u8"Загрузка описания схемы базы данных невозможна\n"));
  // Field names are compared without regard to case, so "a" repeats "A"; the message gives the
  // second spelling.
  WriteSpec("spec.txt", "field A 1\nfield a 1\n");
  ToolRun twice = Run({"zst-create", "X.ZST", "spec.txt"});
  EXPECT_EQ(twice.status, 1u);
  EXPECT_EQ(twice.output, U8(u8"Ошибка создания поля схемы a\n"));
  EXPECT_EQ(Run({"no-such-command"}).status, 1u);
  ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0u);
  for (const char* command : {"zst-create", "zst-show", "zst-copy", "conv"})
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
}

}  // namespace
}  // namespace dblayer::testing
