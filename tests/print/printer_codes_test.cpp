#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "project/project.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;
using cellui::testing_support::KeyEv;

constexpr uint16_t kDown = 0x5000, kEnter = 0x1C0D, kEsc = 0x011B;

// The spooler's queues, nothing else.
class tQueues : public tPrinterBackEnd {
 public:
  explicit tQueues(std::vector<std::string> queues, std::string default_queue = "")
      : queues_(std::move(queues)), default_(std::move(default_queue)) {}
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    *queues = queues_;
    *default_queue = default_;
    return true;
  }
  bool StartJob(const std::string&, const std::string&, bool) override { return true; }
  bool StartPage(uint8_t) override { return true; }
  bool EndPage() override { return true; }
  bool WriteRaw(std::string_view) override { return true; }
  bool EndJob() override { return true; }
  bool CancelJob() override { return true; }

 private:
  std::vector<std::string> queues_;
  std::string default_;
};

// A device the user may not open answers "access denied", as a busy one would.
class tBusyDeviceEnv : public platform::EnvWrapper {
 public:
  explicit tBusyDeviceEnv(platform::Env* target) : EnvWrapper(target) {}
  uint32_t GetFileInfo(std::string_view name, platform::FileInfo* info) override {
    if (name == "/devs/ttyS3") return 5;
    return EnvWrapper::GetFileInfo(name, info);
  }
};

std::string Record(uint8_t code, const std::string& name) {
  std::string r(257, '\0');
  r[0] = char(code);
  r[1] = char(name.size());
  r.replace(2, name.size(), name);
  return r;
}

class PrinterCodesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    env.MakeDirectories("/work");
    env.SetCurrentDirectory("/work");
    InitPrinterInfo();
  }
  void TearDown() override {
    DonePrinterInfo();
    AppTest::TearDown();
  }
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  tQueues queues{{"Epson", "HP", "Laser"}, "HP"};
  tScopedPrinterBackEnd back_end{&queues};
};

TEST_F(PrinterCodesTest, TheMapIsStoredAsItsRecordsInNameOrder) {
  SetPrinterCode("HP", 3);
  SetPrinterCode("Epson", 7);
  SetPrinterCode("Laser", 9);
  SetPrinterCode("Laser", 0);  // forgotten
  SetPrinterCode("Nowhere", 0);
  {
    core::tDosStream s("/work/MAP", core::kStreamCreateMode);
    s.Put(PrinterInfo());
  }
  // The object stream's graph header, the class by name, the collection, the records.
  const std::string expected = std::string("\xD4\x02\x96\x49\0\0\0\0", 8) +
                               std::string("\xFF\xFF\x16tPrinterInfoCollection", 25) +
                               std::string("\x02\x00\x0A\x00\x0A\x00", 6) + Record(7, "Epson") +
                               Record(3, "HP") + std::string(1, '\0');
  const std::vector<uint8_t>* stored = env.FileData("/work/MAP");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), expected);
}

TEST_F(PrinterCodesTest, TheMapComesBackFromTheConfigurationFile) {
  SetPrinterCode("HP", 3);
  SetPrinterCode("Gone", 5);  // a printer no longer installed
  {
    core::Owned<core::tResFile> file(
        new core::tResFile(new core::tDosStream("/work/P.CNF", core::kStreamCreateMode), false));
    EXPECT_TRUE(WritePRNConfig(*file));
    file->Flush();
  }
  DonePrinterInfo();
  InitPrinterInfo();
  EXPECT_EQ(GetPrinterCode("HP"), 0);
  core::Owned<core::tResFile> file(
      new core::tResFile(new core::tDosStream("/work/P.CNF", core::kOpenReadWriteExclusive), false));
  EXPECT_TRUE(ReadPRNConfig(*file));
  EXPECT_EQ(GetPrinterCode("HP"), 3);
  EXPECT_EQ(PrinterInfo()->CodeOf("Gone"), 5);
  EXPECT_EQ(GetPrinterCode("Gone"), 0);
  EXPECT_EQ(GetPrinterCode("Epson"), 0);
  // A damaged item leaves an empty map; a file without the item changes nothing.
  core::tStream* w = file->GetStore(core::OrdinalName(kPrinterConfigKind), kItemPrintersConfigure);
  w->WriteString("\xFF\xFF\x05junk!");
  file->FinishStore(kItemPrintersConfigure);
  EXPECT_TRUE(ReadPRNConfig(*file));
  EXPECT_EQ(PrinterInfo()->Count(), 0);
  SetPrinterCode("HP", 4);
  file->Delete(kItemPrintersConfigure);
  EXPECT_FALSE(ReadPRNConfig(*file));
  EXPECT_EQ(GetPrinterCode("HP"), 4);
}

TEST_F(PrinterCodesTest, TheMapGoesWithTheProjectConfigurationFile) {
  InstallPrinterConfigFile();
  struct tRemove {
    ~tRemove() { RemovePrinterConfigFile(); }
  } remove;
  SetPrinterCode("HP", 3);
  project::WriteConfig("/work/P.CNF", 1);
  const struct {
    uint8_t part;
    uint8_t code;  // HP's code after the read
  } cases[] = {{0, 0}, {1, 3}, {2, 3}};  // the window parameters alone leave the map
  for (const auto& c : cases) {
    InitPrinterInfo();
    project::ReadConfig("/work/P.CNF", c.part);
    EXPECT_EQ(GetPrinterCode("HP"), c.code) << int(c.part);
  }
  // Written with the window parameters (part 0) too; a configuration saved on command (part 2)
  // leaves the project's map in the file alone.
  SetPrinterCode("HP", 4);
  project::WriteConfig("/work/P.CNF", 2);
  InitPrinterInfo();
  project::ReadConfig("/work/P.CNF", 1);
  EXPECT_EQ(GetPrinterCode("HP"), 3);
}

// Print output ends before the project writes its configuration at the program's end; the
// printers dialog's unit, holding the codes too, keeps what was set until that write.
TEST_F(PrinterCodesTest, TheCodesLastAsLongAsTheirLastHolder) {
  HoldPrinterCodes();  // print output
  HoldPrinterCodes();  // a unit that changes codes
  SetPrinterCode("HP", 3);
  ReleasePrinterCodes();  // print output has ended
  ASSERT_NE(PrinterInfo(), nullptr);
  project::WriteConfig("/work/P.CNF", 1);
  ReleasePrinterCodes();
  EXPECT_EQ(PrinterInfo(), nullptr);
  ReleasePrinterCodes();  // one release too many changes nothing
  project::WriteConfig("/work/Q.CNF", 1);  // nobody holds the codes: the item is not written
  InitPrinterInfo();
  {
    core::Owned<core::tResFile> file(
        new core::tResFile(new core::tDosStream("/work/Q.CNF", core::kOpenReadWriteExclusive), false));
    EXPECT_FALSE(ReadPRNConfig(*file));
  }
  core::Owned<core::tResFile> file(
      new core::tResFile(new core::tDosStream("/work/P.CNF", core::kOpenReadWriteExclusive), false));
  EXPECT_TRUE(ReadPRNConfig(*file));
  EXPECT_EQ(GetPrinterCode("HP"), 3);
}

// Every byte of the stored map flipped and every cut of it: the map read is the stored one,
// another map of whole records, or empty; never a crash.
TEST_F(PrinterCodesTest, ADamagedMapItemLeavesAMapOfWholeRecordsOrNone) {
  SetPrinterCode("HP", 3);
  SetPrinterCode("Epson", 7);
  {
    core::tDosStream s("/work/MAP", core::kStreamCreateMode);
    s.Put(PrinterInfo());
  }
  const std::vector<uint8_t> stored = *env.FileData("/work/MAP");
  core::Owned<core::tResFile> file(
      new core::tResFile(new core::tDosStream("/work/P.CNF", core::kStreamCreateMode), false));
  auto read = [&](const std::vector<uint8_t>& bytes) {
    file->Delete(kItemPrintersConfigure);
    core::tStream* w =
        file->GetStore(core::OrdinalName(kPrinterConfigKind), kItemPrintersConfigure);
    if (!bytes.empty()) w->WriteRaw(bytes.data(), bytes.size());
    file->FinishStore(kItemPrintersConfigure);
    EXPECT_TRUE(ReadPRNConfig(*file));
    ASSERT_NE(PrinterInfo(), nullptr);
    EXPECT_LE(PrinterInfo()->Count(), 16380);
  };
  for (size_t cut = 0; cut < stored.size(); ++cut) {
    read(std::vector<uint8_t>(stored.begin(), stored.begin() + long(cut)));
    EXPECT_EQ(PrinterInfo()->Count(), 0) << cut;
  }
  for (size_t at = 0; at < stored.size(); ++at) {
    std::vector<uint8_t> flipped = stored;
    flipped[at] ^= 0xFF;
    read(flipped);
    // Whatever came back is in name order, each name once.
    for (int i = 1; i < PrinterInfo()->Count(); ++i)
      EXPECT_LT(PrinterInfo()->Compare(PrinterInfo()->At(i - 1), PrinterInfo()->At(i)), 0) << at;
  }
  // Records stored out of order are put in order: "HP" before "Epson" is still found.
  std::vector<uint8_t> swapped = stored;
  std::swap_ranges(swapped.begin() + 39, swapped.begin() + 39 + 257, swapped.begin() + 39 + 257);
  read(swapped);
  EXPECT_EQ(PrinterInfo()->CodeOf("HP"), 3);
  EXPECT_EQ(PrinterInfo()->CodeOf("Epson"), 7);
  read(stored);
  EXPECT_EQ(PrinterInfo()->CodeOf("HP"), 3);
  EXPECT_EQ(PrinterInfo()->CodeOf("Epson"), 7);
}

TEST_F(PrinterCodesTest, PortsArePresentUnlessTheirDeviceIsMissing) {
  tBusyDeviceEnv busy(&env);
  platform::ScopedEnv over{&busy};
  env.MakeDirectories("/devs");
  for (const char* device : {"/devs/ttyS0", "/devs/lp2", "/devs/ttyS9"})
    platform::WriteWholeFile(env, device, "");
  const std::string saved = PortDeviceFolder();
  PortDeviceFolder() = "/devs";
  EXPECT_EQ(CreatePortList(), (std::vector<std::string>{"COM1", "COM4", "LPT3"}));
  const struct {
    const char* name;
    bool valid;
  } cases[] = {{"com1", true}, {"COM4", true}, {"LPT3", true}, {"COM2", false},
               {"COM0", false}, {"LPT10", false}, {"PRN", false}, {"COM", false}};
  for (const auto& c : cases) EXPECT_EQ(ValidPortName(c.name), c.valid) << c.name;
  PortDeviceFolder() = saved;
}

TEST_F(PrinterCodesTest, ChoosingAPrinter) {
  TPrinter printer;
  Script({KeyEv(kEnter)});
  EXPECT_TRUE(SelectPrinter(printer));  // the current one, the default, heads the menu
  EXPECT_EQ(printer.GetPrinterIndex(), 1);
  Script({KeyEv(kDown), KeyEv(kDown), KeyEv(kEnter)});
  EXPECT_TRUE(SelectPrinter(printer));
  EXPECT_EQ(printer.GetPrinterIndex(), 2);
  Script({KeyEv(kEsc)});
  EXPECT_FALSE(SelectPrinter(printer));
  EXPECT_EQ(printer.GetPrinterIndex(), 2);

  tQueues one({"Only"});
  TPrinter single(&one);
  EXPECT_TRUE(SelectPrinter(single));  // nothing asked
  EXPECT_EQ(single.GetPrinterIndex(), 0);

  tQueues none({});
  TPrinter nothing(&none);
  Script({KeyEv(kEnter)});
  EXPECT_FALSE(SelectPrinter(nothing));
}

TEST(PrinterPluginsTest, PluginsWithATitleAreListed) {
  const std::string saved = PluginFolder();
  PluginFolder() = VT_PLUGIN_DIR;
  const std::vector<tSpiDriver>& drivers = GetSPIDriverCollection(true);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].Title, "Test forms printer");
  EXPECT_EQ(drivers[0].FileName, std::string(VT_PLUGIN_DIR) + "/titled_printer.prd");
  EXPECT_TRUE(ValidSPIDriver("Test forms printer"));
  EXPECT_FALSE(ValidSPIDriver(""));
  EXPECT_EQ(GetDriverTitle(std::string(VT_PLUGIN_DIR) + "/empty_title.prd"), "");
  EXPECT_EQ(GetDriverTitle(std::string(VT_PLUGIN_DIR) + "/no_title.prd"), "");
  EXPECT_EQ(GetDriverTitle(std::string(VT_PLUGIN_DIR) + "/missing.prd"), "");

  // A copy others may change is never loaded, nor one in a folder others may change.
  char folder_name[] = "/tmp/prdXXXXXX";
  ASSERT_NE(mkdtemp(folder_name), nullptr);
  const std::filesystem::path folder(folder_name);
  const std::filesystem::path copy = folder / "copy.prd";
  std::filesystem::copy_file(std::string(VT_PLUGIN_DIR) + "/titled_printer.prd", copy);
  chmod(folder_name, 0755);
  chmod(copy.c_str(), 0644);
  EXPECT_EQ(GetDriverTitle(copy.string()), "Test forms printer");
  chmod(copy.c_str(), 0664);
  EXPECT_EQ(GetDriverTitle(copy.string()), "");
  chmod(copy.c_str(), 0644);
  chmod(folder_name, 0777);
  EXPECT_EQ(GetDriverTitle(copy.string()), "");
  std::filesystem::remove_all(folder);
  PluginFolder() = saved;
}

}  // namespace
}  // namespace print
