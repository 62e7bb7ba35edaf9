// The network configuration file: the current version's bytes, refusals of damaged, foreign
// and newer files, old versions, and the values a configuration makes current.
#include <cstring>
#include <fstream>

#include "core/files.h"
#include "core/system_hooks.h"
#include "dblayer/net_config.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// Checks how the network configuration file is written, read and refused, and how its values take
// effect. Files are built as raw bytes, from a golden image or with ByteWriter, then written to
// the test's folder and loaded into a record made by CreateDBMSSetting. The fixture answers the
// event that asks for the project's identity and collects message box texts instead of showing
// them. The current network values and retry settings are shared by the whole process and also
// feed the defaults of new records, so they are reset around each test.
Bytes Hex(const std::string& hex) {
  Bytes out;
  // Two digits make one byte; a single digit left at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Builds a file's bytes field by field, little-endian.
struct ByteWriter {
  Bytes b;
  // The width is that of the whole field, including the length byte of a counted text, and the
  // rest stays zero. The text must fit: a counted field of 9 bytes takes at most 8 characters.
  ByteWriter& Text(std::string_view s, size_t width, bool counted) {
    Bytes f(width, 0);
    size_t at = counted ? 1 : 0;
    if (counted) f[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) f[at + i] = static_cast<uint8_t>(s[i]);
    b.insert(b.end(), f.begin(), f.end());
    return *this;
  }
  ByteWriter& N(int64_t v, int width) {
    // The low byte goes first and higher bytes beyond the width are dropped: N(268, 2) appends
    // 0x0C, 0x01.
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The identity of the golden files' project.
void ProjIdentity(core::tEventCall& call) {
  const std::string text = "PROJ net config file\r\n";
  char* out = static_cast<char*>(call.Data);
  // The identity fills a 30-byte buffer. The text takes 22 bytes and the other 8 must be zero,
  // since they are part of the bytes compared with the golden file.
  std::memset(out, 0, 30);
  std::memcpy(out, text.data(), text.size());
  call.Handled = true;
}

std::vector<std::string>* g_boxes = nullptr;
int RecordBox(const std::string& text, uint16_t) {
  g_boxes->push_back(text);
  return 0;
}

// Default settings with the station "ST1", as version 268 with the identity of "PROJ".
const char kGolden268[] =
    "50524f4a206e657420636f6e6669672066696c650d0a00000000000000000c01"
    "5f00e38575ce0353543100000000000100010000000800000008000084030001"
    "00056400e8030000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000007800";

class NetConfigTest : public DbLayerTest {
 protected:
  void SetUp() override {
    DbLayerTest::SetUp();
    ResetNetValues();
    core::InstallAppEventHandler(kEvCreateNetCnfID, core::Proc2EventHandler(ProjIdentity));
    // The list must be in place before the hook, because RecordBox writes through this pointer
    // without checking it.
    g_boxes = &boxes_;
    box_hook_.emplace(RecordBox);
  }
  void TearDown() override {
    box_hook_.reset();
    core::RemoveAppEventHandler(kEvCreateNetCnfID, core::Proc2EventHandler(ProjIdentity));
    ResetNetValues();
    // ActualizeNetConfigure changes the retry settings of the core, which ResetNetValues is not
    // relied on to restore, so they are set back here for the tests that follow.
    core::SetRetrySettings(250, 1);
    DbLayerTest::TearDown();
  }
  std::string File(const std::string& name = "PROJ.NET") { return dir_ / name; }
  void Write(const Bytes& bytes, const std::string& name = "PROJ.NET") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything loads it.
    std::ofstream(File(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name = "PROJ.NET") {
    std::ifstream in(File(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // An empty result means that the file loaded without an error.
  std::string LoadError(const Bytes& bytes) {
    Write(bytes);
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    return ErrorOf([&] { LoadDBMSSettingFrom(File(), *r); });
  }
  // A header over the data of an old version.
  static Bytes OldFile(int version, const Bytes& data) {
    // The header takes 38 bytes: 30 of identity, 2 of version, 2 of data length and 4 left zero.
    // The tests load such files successfully, so an old version is accepted with a foreign
    // identity and with zeros in the last four bytes.
    ByteWriter w;
    w.Text("whatever it was", 30, false).N(version, 2).N(static_cast<int64_t>(data.size()), 2).N(0, 4);
    w.b.insert(w.b.end(), data.begin(), data.end());
    return w.b;
  }

  std::vector<std::string> boxes_;
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> box_hook_;
};

TEST_F(NetConfigTest, CurrentLayoutIsThirteenFieldsOf95Bytes) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  const char* keys[] = {"NetName",   "АвтоУстан", "МаксСпр.",  "ВсеСпр.",  "Стран.Кэш",
                        "NumSubdF",  "ConstOpen", "TransKvant", "FreqSec", "HoldCount",
                        "HoldDelay", "TimeServer", "ПерСинхр."};
  ASSERT_EQ(r->FieldNum(), 13);
  for (int n = 1; n <= 13; ++n) EXPECT_EQ(r->FieldSelfName(n), keys[n - 1]);
  EXPECT_EQ(r->RecordLen(), 95u);
  EXPECT_EQ(r->DataName(), "Сетевые настройки");
  EXPECT_EQ(r->FieldSpecific(1) & 0x2003u, 0x2003u);
}

TEST_F(NetConfigTest, SavedFileIsTheGoldenBytesAndReadsBack) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  r->SetAsString("NetName", "ST1");
  SaveNetConfigureTo(File(), *r);
  EXPECT_EQ(Read(), Hex(kGolden268));

  core::Owned<tMemRecord> back = CreateDBMSSetting();
  ASSERT_TRUE(LoadDBMSSettingFrom(File(), *back));
  EXPECT_EQ(back->GetAsString("NetName"), "ST1");
  EXPECT_EQ(back->GetAsInteger("HoldDelay"), 1000);
}

TEST_F(NetConfigTest, DamagedForeignAndNewerFilesAreRefused) {
  const Bytes good = Hex(kGolden268);
  Bytes crc = good;
  // Byte 60 lies past the 38-byte header, in the data, so the header still looks right and the
  // file counts as damaged rather than foreign.
  crc[60] ^= 1;
  Bytes longer = good;
  longer.push_back(0);
  Bytes identity = good;
  identity[0] = 'X';
  Bytes newer = good;
  newer[30] = 13;  // 269
  // Twenty bytes do not even hold the 30-byte identity.
  Bytes cut(good.begin(), good.begin() + 20);
  const std::string damaged = "Конфигурационный файл \"" + File() + "\" повреждён.\rОткорректируйте настройки СУБД.";
  const std::string foreign = "Файл \"" + File() + "\" не является файлом сетевой конфигурации проекта.\rОткорректируйте настройки СУБД.";
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {{"crc", crc, damaged},        {"extra byte", longer, foreign},
               {"identity", identity, foreign}, {"newer", newer, foreign},
               {"cut header", cut, foreign}};
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.bytes), c.message) << c.what;
}

TEST_F(NetConfigTest, IdentityDifferingOnlyInCaseIsAccepted) {
  Bytes bytes = Hex(kGolden268);
  const std::string lower = "proj NET CONFIG FILE";
  // Only the 20 letters and spaces are replaced; the line end and the zero padding after them stay
  // as they were.
  std::memcpy(bytes.data(), lower.data(), lower.size());
  EXPECT_EQ(LoadError(bytes), "");
  // Cyrillic letters fold too.
  const auto cyr = [](core::tEventCall& call) {
    const char text[] = "ПРОЕКТ net config file\r\n";
    std::memset(call.Data, 0, 30);
    // The terminating zero is not copied. The text has 6 Cyrillic letters and 18 other characters,
    // so it needs 24 bytes with one byte a letter and 30 with two, which still fits the buffer.
    std::memcpy(call.Data, text, sizeof text - 1);
    call.Handled = true;
  };
  // This handler is added while ProjIdentity is still installed, and it has to be the one that
  // answers: against the "PROJ" identity the load below would be refused. TearDown does not know
  // it, so the test removes it itself.
  core::InstallAppEventHandler(kEvCreateNetCnfID, core::Proc2EventHandler(+cyr));
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  SaveNetConfigureTo(File(), *r);
  Bytes saved = Read();
  const char lower_cyr[] = "проект";
  std::memcpy(saved.data(), lower_cyr, sizeof lower_cyr - 1);
  EXPECT_EQ(LoadError(saved), "");
  core::RemoveAppEventHandler(kEvCreateNetCnfID, core::Proc2EventHandler(+cyr));
}

TEST_F(NetConfigTest, Version262DropsOldPathsAndCopiesTheRest) {
  ByteWriter w;
  // The two paths have no counterpart in the current record. The remaining values are written in
  // the order of the old layout, which lacks the page cache field between 4096 and 300.
  w.Text("C:\\TMP", 80, false).Text("C:\\NET", 80, false).Text("ST62", 9, true);
  w.N(512, 4).N(4096, 4).N(300, 2).N(1, 1).N(7, 2).N(9, 1).N(20, 2).N(500, 4);
  w.Text("c:\\windows\\net.exe time \\\\FS01 /set /yes", 59, true).N(60, 2);
  ASSERT_EQ(w.b.size(), 250u);
  Write(OldFile(262, w.b));
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  ASSERT_TRUE(LoadDBMSSettingFrom(File(), *r));
  EXPECT_EQ(r->GetAsString("NetName"), "ST62");
  EXPECT_EQ(r->GetAsInteger("МаксСпр."), 512);
  EXPECT_EQ(r->GetAsInteger("ВсеСпр."), 4096);
  EXPECT_EQ(r->GetAsInteger("Стран.Кэш"), 2048);  // no such field then: the default stays
  EXPECT_EQ(r->GetAsInteger("NumSubdF"), 300);
  EXPECT_EQ(r->GetAsBoolean("ConstOpen"), 1);
  EXPECT_EQ(r->GetAsInteger("TransKvant"), 7);
  EXPECT_EQ(r->GetAsInteger("HoldDelay"), 500);
  // The server is cut out of the stored command: from "c:\windows\net.exe time \\FS01 /set /yes"
  // only the name after the double backslash remains.
  EXPECT_EQ(r->GetAsString("TimeServer"), "FS01");
  EXPECT_EQ(r->GetAsInteger("ПерСинхр."), 60);
}

TEST_F(NetConfigTest, Version258TakesTheServerOutOfTheTimeCommand) {
  const auto file = [](std::string_view command) {
    ByteWriter w;
    for (int i = 0; i < 3; ++i) w.Text("X", 80, true);
    w.Text("OLD", 9, true).Text("", 80, true).N(100, 2).N(20, 2);
    w.N(0, 1).N(0, 1).N(1, 1).N(1, 1).N(10, 1).N(2, 2).N(1000, 2).N(5, 1).N(100, 2).N(1000, 4);
    for (int i = 0; i < 3; ++i) w.N(10, 2).N(100, 4);
    w.Text(command, 59, true).N(30, 2);
    return w.b;
  };
  struct Case {
    const char* command;
    // The name runs from the double backslash to the next space, so the first command gives
    // "SRV2". The second has no double backslash and gives an empty server, not an error.
    const char* server;
  } cases[] = {{"  net time \\\\SRV2 /set /yes", "SRV2"}, {"net time /set", ""}};
  for (const Case& c : cases) {
    const Bytes data = file(c.command);
    ASSERT_EQ(data.size(), 428u);
    Write(OldFile(258, data));
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    ASSERT_TRUE(LoadDBMSSettingFrom(File(), *r));
    EXPECT_EQ(r->GetAsString("TimeServer"), c.server) << c.command;
    EXPECT_EQ(r->GetAsString("NetName"), "OLD");
    EXPECT_EQ(r->GetAsInteger("ПерСинхр."), 30);
  }
}

TEST_F(NetConfigTest, ValuesOutOfRangeAreClampedAndLogged) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  r->SetAsInteger("HoldDelay", 5);
  r->SetAsInteger("NumSubdF", 32767);
  r->SetAsInteger("МаксСпр.", -3);
  SaveNetConfigureTo(File(), *r);
  core::Owned<tMemRecord> back = CreateDBMSSetting();
  ASSERT_TRUE(LoadDBMSSettingFrom(File(), *back));
  EXPECT_EQ(back->GetAsInteger("HoldDelay"), 10);
  // 32767 is the largest value of a signed 16-bit number and is within the allowed range, so it
  // comes back unchanged, while 5 rises to 10 and -3 to 0.
  EXPECT_EQ(back->GetAsInteger("NumSubdF"), 32767);
  EXPECT_EQ(back->GetAsInteger("МаксСпр."), 0);
  bool logged = false;
  for (const std::string& line : log_)
    if (line.find("\"HoldDelay\" 5 -> 10") != std::string::npos) logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(NetConfigTest, MissingFileKeepsTheDefaults) {
  core::Owned<tMemRecord> r = CreateDBMSSetting();
  // A missing file is reported by the result, not by an exception, and the record is left as it
  // was. An existing empty file is different: it raises EInvalidDBMSSetting.
  EXPECT_FALSE(LoadDBMSSettingFrom(File("NONE.NET"), *r));
  EXPECT_EQ(r->GetAsString("NetName"), "USER");
}

TEST_F(NetConfigTest, DamagedFileIsKeptAsideAndRewrittenNewerIsLeftAlone) {
  Bytes damaged = Hex(kGolden268);
  damaged[70] ^= 0xFF;
  Write(damaged);
  core::Owned<tMemRecord> r = GetNetConfigureFrom(File());
  EXPECT_EQ(r->GetAsString("NetName"), "USER");
  ASSERT_EQ(boxes_.size(), 1u);
  // The copy must hold the damaged bytes exactly, so it has to be taken before the file is
  // rewritten with settings that load.
  EXPECT_EQ(Read("PROJ.NET.bak"), damaged);
  core::Owned<tMemRecord> again = CreateDBMSSetting();
  EXPECT_TRUE(LoadDBMSSettingFrom(File(), *again));

  Bytes newer = Hex(kGolden268);
  // The high byte of the version stays 1, so the file now claims version 0x120, which is 288. The
  // station runs on defaults, but the file must keep its bytes for the program that wrote it.
  newer[30] = 0x20;
  Write(newer);
  r = GetNetConfigureFrom(File());
  EXPECT_EQ(r->GetAsString("NetName"), "USER");
  EXPECT_EQ(Read(), newer);
}

TEST_F(NetConfigTest, ActualizeMakesTheValuesCurrent) {
  struct Case {
    int32_t count, delay;
    int16_t time_out, factor;
    // The rows agree with a time-out of count * delay / 20000 and a minimum of 1: 100 * 1000 gives
    // 5, 1000 * 100000 gives 5000, and 1 * 10 gives 1. The retry delay is 55 times the factor in
    // each row: 3 gives 165 and 300 gives 16500.
    uint32_t retry_delay;
  } cases[] = {{100, 1000, 5, 3, 165}, {1000, 100000, 5000, 300, 16500}, {1, 10, 1, 3, 165}};
  for (const Case& c : cases) {
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    r->SetAsString("NetName", "ST9");
    r->SetAsInteger("HoldCount", c.count);
    r->SetAsInteger("HoldDelay", c.delay);
    const uint8_t on = 1;
    r->SetNField("ConstOpen", &on);
    r->SetAsString("TimeServer", "  FS ");
    ActualizeNetConfigure(*r);
    EXPECT_EQ(CurrentNetValues().station_name, "ST9");
    // The blanks around the server name are dropped when the value becomes current.
    EXPECT_EQ(CurrentNetValues().time_server, "FS");
    EXPECT_EQ(ConstOpenOverride(), 4);
    EXPECT_EQ(NetTimeOutSeconds(), c.time_out) << c.count << " " << c.delay;
    EXPECT_EQ(NetStationsFactor(), c.factor);
    EXPECT_EQ(core::RetryDelay(), c.retry_delay);
    EXPECT_EQ(core::RetryFactor(), static_cast<uint32_t>(c.time_out));
    // The next defaults are the current values.
    EXPECT_EQ(CreateDBMSSetting()->GetAsInteger("HoldDelay"), c.delay);
  }
}

TEST_F(NetConfigTest, EveryCutAndFlippedByteFailsCleanly) {
  const Bytes good = Hex(kGolden268);
  // The cuts run from an empty file to one short by a single byte, and each must raise the same
  // exception type.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Write(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    EXPECT_THROW(LoadDBMSSettingFrom(File(), *r), EInvalidDBMSSetting) << cut;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes flipped = good;
    // A flipped byte may be refused or may still load, so neither outcome is checked. The test
    // fails only if something other than a core::Exception escapes or the program crashes.
    flipped[i] ^= 0x5A;
    Write(flipped);
    core::Owned<tMemRecord> r = CreateDBMSSetting();
    try {
      LoadDBMSSettingFrom(File(), *r);
    } catch (const core::Exception&) {
    }
  }
}

}  // namespace
}  // namespace dblayer::testing
