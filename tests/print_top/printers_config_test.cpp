// The printers configuration: the initialisation commands read from and written to
// "ИницПринт" through PCMDS, the raw filter and the printer panel chosen when the main database
// opens, and the dialog's settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/print_top/print_top_fixture.h"

namespace print_top {
namespace {

using testing::PrintTopTest;

// Checks how printer settings travel between the configuration record, the database's tables and
// the dialog. The helpers read the stored configuration directly, so a test sees what was really
// saved and not what the dialog shows. Opened announces a main database by sending the event
// itself, and Panel then asks for the printer panel as a caller elsewhere in the program would.
// The last test adds fields to the configuration record, so its handlers must be installed before
// the record is built again.
class PrintersConfigTest : public PrintTopTest {
 protected:
  std::string Config(const char* field) {
    // The value is copied out as raw bytes, so the buffer must be larger than the longest text
    // field; the zero fill ends the text and gives an empty string when the field is not found.
    char value[1100] = {};
    EXPECT_TRUE(project::TryGetDefaults(field, value)) << field;
    return core::TrimSp(value);
  }
  // Returns the first byte only, which is enough for the switches and small numbers read here.
  int Flag(const char* field) {
    uint8_t value[8] = {};
    EXPECT_TRUE(project::TryGetDefaults(field, value)) << field;
    return value[0];
  }
  // The printer panel's answer; 0xFFFF when nobody served it.
  uint16_t Panel() {
    // Starts as something other than 0xFFFF, so that value can only come from the fallback handler
    // below.
    uint16_t result = cellui::cmCancel;
    core::SendEventEx(core::GetAppEventList(), dialogs::kEvPrinterPanel, &result,
                      core::Proc2EventHandler([](core::tEventCall& call) { *static_cast<uint16_t*>(call.Data) = 0xFFFF; }));
    return result;
  }
  // Sends only the event, so a test can move back and forth between two databases that are both
  // open.
  void Opened(dblayer::tASubd* db) {
    dblayer::tEvent_DataBaseOpen rec;
    rec.DataBase = db;
    core::SendEvent(core::GetAppEventList(), dblayer::kEvMainDataBaseOpen, &rec);
  }
};

// Each text is parsed into commands, shown as rows and composed again. In "#DHG##ALI5#" the symbol
// takes three letters and the rest is the parameter's value, so ALI gets 5 and its row reads
// "Отступ: Число - 5". Small letters come back as capitals, "#AL#" is too short for a symbol and
// gives nothing, and "#ALI#" without a value shows the name alone.
TEST_F(PrintersConfigTest, TheInitialisationCommandsComeFromPcmdsAndGoBackInOrder) {
  const struct {
    const char* text;
    std::vector<std::string> rows;
    const char* composed;
  } cases[] = {
      {"#DHG##ALI5#", {"Двойная высота", "Отступ: Число - 5"}, "#DHG##ALI5#"},
      {"#dhg##cdh#", {"Двойная высота", "Обычная высота"}, "#DHG##CDH#"},
      // A symbol PCMDS no longer has drops out; a repeated one counts once.
      {"#XYZ1##DHG##DHG#", {"Двойная высота"}, "#DHG#"},
      {"", {}, ""},
      {"#AL#", {}, ""},
      {"#ALI#", {"Отступ"}, "#ALI#"},
  };
  for (const auto& c : cases) {
    const std::vector<TCommandObject> commands = ParseInitCommands(c.text, db_);
    std::vector<std::string> rows;
    for (const TCommandObject& command : commands) rows.push_back(CommandRowText(command));
    EXPECT_EQ(rows, c.rows) << c.text;
    // Composing works from the parsed list, so what parsing dropped is missing here too:
    // "#XYZ1##DHG##DHG#" comes back as "#DHG#".
    EXPECT_EQ(ComposeInitCommands(commands), c.composed) << c.text;
  }
}

TEST_F(PrintersConfigTest, RowsAreFittedToTheirColumns) {
  // Outer spaces are cut before the text is filled up: five letters of "Epson" and two spaces make
  // 7.
  EXPECT_EQ(FitText("  Epson  ", 7), "Epson  ");
  // A text that is too long keeps its length limit with the dots included: seven characters and
  // "..." make 10.
  EXPECT_EQ(FitText("Очень длинное имя", 10), "Очень д...");
  const std::string row = PrinterRowText("Laser", "Epson FX", 73);
  // A width of 73 gives a row of 72. The first column takes a space, 34 characters and a space, so
  // the command set starts at 36 and has 36 left.
  EXPECT_EQ(row.size(), 72u);
  EXPECT_EQ(row.substr(0, 36), " " + FitText("Laser", 34) + " ");
  EXPECT_EQ(row.substr(36, 8), "Epson FX");
  EXPECT_EQ(CommandSetName(db_, 2), "IBM Proprinter");
  // Neither 0 nor 9 is a code in PRNS; both give an empty name and no error.
  EXPECT_EQ(CommandSetName(db_, 0), "");
  EXPECT_EQ(CommandSetName(db_, 9), "");
}

TEST_F(PrintersConfigTest, PrnsDecidesThePanelAndTheRawFilter) {
  // A database without PRNS.
  core::Owned<dblayer::TSchemaDef> def(new dblayer::TSchemaDef());
  def->PutDataBaseName("BARE");
  dblayer::tpSchemaField* f = dblayer::CreateSchemaField(def.get(), "Код", "Код", dblayer::ftLongInt, 10, 0, "");
  // One table with one field is enough: what matters is that the schema has no PRNS.
  dblayer::CreateSubSchemaField(dblayer::CreateSubSchema(def.get(), "T", "T", ""), f, dblayer::kFieldMain, "", "");
  dblayer::SchemaDefWrite(dir_ / "BARE.ZST", *def);
  core::Owned<dblayer::TSubd> bare(dblayer::DataBaseOpen(dir_ / "BARE.ZST", false));
  ASSERT_NE(bare, nullptr);

  Opened(bare.get());
  EXPECT_EQ(print::RawFilterClass(), print::tFilterClass::kBase);
  EXPECT_EQ(Panel(), 0xFFFF);
  Opened(db_);
  EXPECT_EQ(print::RawFilterClass(), print::tFilterClass::kCommandSets);
  // The dialog runs on the panel; the user's Esc ends it.
  cellui::TEvent esc;
  esc.What = cellui::evCommand;
  esc.Command = cellui::cmCancel;
  // Queued before the panel is asked for, because the dialog runs inside that call and would
  // otherwise wait for input that never comes.
  cellui::TheApplication()->PutEvent(esc);
  EXPECT_EQ(Panel(), cellui::cmCancel);
  // The database closing takes it all back.
  Opened(bare.get());
  EXPECT_EQ(print::RawFilterClass(), print::tFilterClass::kBase);
  // The database last announced as the main one is now gone, and asking for the panel must still
  // find nobody to serve it.
  bare.reset();
  EXPECT_EQ(Panel(), 0xFFFF);
}

TEST_F(PrintersConfigTest, TheDialogWritesItsSettings) {
  // The rest makes sense only if the configuration record has this field.
  ASSERT_GT(project::IsDefault(kCfgInitCommands), 0);
  // SetDefaults gets a bare pointer without a length, hence a zero-filled buffer larger than the
  // text. XYZ is not in PCMDS, so of the two commands one reaches the dialog.
  char init[256] = "#ALI7##XYZ#";
  project::SetDefaults(kCfgInitCommands, init);
  core::Owned<tPrintersConfigDialog> d(new tPrintersConfigDialog());
  EXPECT_FALSE(d->SpecPart());  // the project has no forms printer settings
  ASSERT_EQ(d->Commands().size(), 1u);
  EXPECT_EQ(d->CommandList->GetText(0, 80), "Отступ: Число - 7");

  // The Windows graphic printing box off: orientation and area cannot be changed.
  d->GraphicPrint->SetValue(0);
  // Carries the box's value over to the controls that depend on it; it is called here after each
  // change made from code.
  d->ArrangeGraphic();
  EXPECT_TRUE(d->Orientation->GetState(cellui::sfDisabled));
  EXPECT_TRUE(d->Area->GetState(cellui::sfDisabled));
  EXPECT_TRUE(d->OrientationLabel->GetState(cellui::sfDisabled));
  d->GraphicPrint->SetValue(1);
  d->ArrangeGraphic();
  EXPECT_FALSE(d->Orientation->GetState(cellui::sfDisabled));
  EXPECT_FALSE(d->Area->GetState(cellui::sfDisabled));

  // The stored values are not the positions in the lists: position 1 here is stored as 0 in
  // kCfgPortrait, and position 1 of the area as 2.
  d->Orientation->SetValue(1);  // "Альбом"
  d->Area->SetValue(1);         // "По центру"
  d->Commands().push_back({"DHG", "", "Двойная высота", ""});
  // Valid does the saving itself when the command is OK, so the settings can be read right after
  // it.
  ASSERT_TRUE(d->Valid(cellui::cmOK));
  EXPECT_EQ(Config(kCfgInitCommands), "#ALI7##DHG#");
  EXPECT_EQ(Flag(kCfgGraphicPrint), 1);
  EXPECT_EQ(Flag(kCfgPortrait), 0);
  EXPECT_EQ(Flag(kCfgPrintArea), 2);
  // Cancelling writes nothing.
  d->Commands().clear();
  EXPECT_TRUE(d->Valid(cellui::cmCancel));
  EXPECT_EQ(Config(kCfgInitCommands), "#ALI7##DHG#");
}

// The project's forms printer settings.
void DefineSpecFields(core::tEventCall& call) {
  // The handlers before this one run first, so these fields are added after the common ones.
  core::PassEvent(call);
  auto* record = static_cast<dblayer::tRecord*>(call.Data);
  const struct {
    uint8_t type;
    uint16_t size;
    const char* name;
  } fields[] = {{dblayer::ftAsciz, 255, kCfgSpecPrinter},
                {dblayer::ftAsciz, 10, kCfgSpecPort},
                {dblayer::ftBoolean, 1, kCfgSpecGraphic},
                {dblayer::ftLongInt, 10, kCfgBlockSize},
                {dblayer::ftLongInt, 10, kCfgBlockDelay}};
  for (const auto& f : fields) record->AddField(f.type, f.size, f.name, f.name);
}
// The question carries a byte for the answer; any value left at zero would mean that no such
// printer is wanted.
void WantSpecPrinter(core::tEventCall& call) { *static_cast<uint8_t*>(call.Data) = 1; }

TEST_F(PrintersConfigTest, AFormsPrinterPlugInNeedsAPortThatIsThere) {
  core::InstallAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(&DefineSpecFields));
  core::InstallAppEventHandler(kEvNeedSpecPrinter, core::Proc2EventHandler(&WantSpecPrinter));
  // The record was already built in SetUp without the extra fields, so it is built again now that
  // the handler is there.
  project::InitConfigure();
  const std::string devices = dir_ / "dev";
  ASSERT_EQ(platform::GetEnv().CreateDirectory(devices), 0u);
  // Both folders are program-wide settings; the old values are kept to be put back at the end.
  const std::string plugins = print::PluginFolder(), ports = print::PortDeviceFolder();
  print::PluginFolder() = VT_PLUGIN_DIR;
  print::PortDeviceFolder() = devices;
  // Called with true after the folder changes, here and again at the end, so that the list of
  // drivers follows the folder in use.
  print::GetSPIDriverCollection(true);
  ASSERT_TRUE(NeedSpecPrn());
  // The missing port has to come first, because the device file made in the second pass stays.
  for (const bool port_present : {false, true}) {
    // The stream is a temporary: it creates an empty file and closes it at once. This file makes
    // the port present, and the dialog knows it as COM1.
    if (port_present) core::tDosStream(devices + "/ttyS0", core::kStreamCreateMode);
    core::Owned<tPrintersConfigDialog> d(new tPrintersConfigDialog());
    ASSERT_TRUE(d->SpecPart());
    // The plug-in is the last choice: the port shows and the graphic box goes.
    d->SpecPrinterList->FocusItem(int16_t(d->SpecPrinterList->Range - 1));
    d->ArrangeSpecPart();
    EXPECT_FALSE(d->PortList->GetState(cellui::sfDisabled));
    EXPECT_TRUE(d->SpecGraphic->GetState(cellui::sfDisabled));
    // The first pass leaves its message in the list, which would spoil the check for an empty one.
    project::testing::Boxes().clear();
    EXPECT_EQ(d->Valid(cellui::cmOK), port_present);
    if (port_present) {
      EXPECT_TRUE(project::testing::Boxes().empty());
      EXPECT_EQ(Config(kCfgSpecPrinter), "Test forms printer");
      EXPECT_EQ(Config(kCfgSpecPort), "COM1");
    } else {
      EXPECT_EQ(project::testing::Boxes(), std::vector<std::string>{print::kMsgBadSpecPort});
    }
    // The empty choice hides the port again.
    d->SpecPrinterList->FocusItem(0);
    d->ArrangeSpecPart();
    EXPECT_TRUE(d->PortList->GetState(cellui::sfDisabled));
    EXPECT_FALSE(d->SpecGraphic->GetState(cellui::sfDisabled));
  }
  print::PluginFolder() = plugins;
  print::PortDeviceFolder() = ports;
  print::GetSPIDriverCollection(true);
  // Handlers outlive the test's own objects and are removed here; the record itself is built anew
  // by the next SetUp.
  core::RemoveAppEventHandler(kEvNeedSpecPrinter, core::Proc2EventHandler(&WantSpecPrinter));
  core::RemoveAppEventHandler(project::kEvConfigDefine, core::Proc2EventHandler(&DefineSpecFields));
}

}  // namespace
}  // namespace print_top
