// The printers configuration dialog "Настройки принтеров": each installed printer's command set
// (PRNS), the forms printer and its port, graphic printing's page options and the printer
// initialisation commands ("ИницПринт", composed of PCMDS symbols). Also chooses the raw
// printing filter when the main database opens. Included by print_top/print_top.h.
#ifndef PRINT_TOP_PRINTERS_CONFIG_H_
#define PRINT_TOP_PRINTERS_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"

namespace print_top {

inline constexpr const char* kPrintersDialogTitle = "Настройки принтеров";
inline constexpr uint16_t kPrintersDialogHelp = 952;
inline constexpr uint16_t kSetCommandSetHelp = 1099;
// Asked on the application: whether the project prints document forms (uint8_t).
inline constexpr const char* kEvNeedSpecPrinter = "6RWAPIN5";
// The broadcast of the forms printer's choice when it changes.
inline constexpr uint16_t kCmSpecPrinterChanged = 39901;
inline constexpr uint16_t kCmCollectData = 522;

// Settings.
inline constexpr const char* kCfgSpecPrinter = "ИмяПринт32";
inline constexpr const char* kCfgSpecPort = "СпецПорт";
inline constexpr const char* kCfgBlockSize = "РазмерПак";
inline constexpr const char* kCfgBlockDelay = "ЗадержкаПр";
inline constexpr const char* kCfgSpecGraphic = "СпецГраф32";
inline constexpr const char* kCfgInitCommands = "ИницПринт";
inline constexpr const char* kCfgGraphicPrint = "ГрафПечать";
inline constexpr const char* kCfgPortrait = "ОриентСтр";
inline constexpr const char* kCfgPrintArea = "ОриентCПП";

// One initialisation command.
struct TCommandObject {
  std::string Symbol;      // three characters
  std::string ParamNames;  // separated by ";"
  std::string Name;
  std::string Values;      // separated by ","
};

// The commands of an "ИницПринт" text as PCMDS knows them: each piece between two "#" (taken
// in capitals) is a symbol of three characters and its values; an unknown or repeated symbol
// is left out.
std::vector<TCommandObject> ParseInitCommands(std::string_view text, dblayer::tASubd* db);
// "#" + symbol + values + "#" for each command in order.
std::string ComposeInitCommands(const std::vector<TCommandObject>& commands);
// The command list's row: the name, and with values and parameter names ": " and the
// "name - value" pairs joined by ", ".
std::string CommandRowText(const TCommandObject& command);

// A text fitted to a width: blanks trimmed, a longer one cut to width - 3 with "...", a shorter
// one padded with spaces.
std::string FitText(std::string_view text, size_t width);
// The printer list's row of a printer and the name of its command set.
std::string PrinterRowText(std::string_view printer, std::string_view set_name, size_t width);
// The name of the PRNS command set of a code (empty for 0 or none).
std::string CommandSetName(dblayer::tASubd* db, uint8_t code);
// The PRNS command sets: code and name, in the table's order.
std::vector<std::pair<uint8_t, std::string>> CommandSets(dblayer::tASubd* db);

// Whether the dialog shows the forms printer part.
bool NeedSpecPrn();

class tPrintersConfigDialog : public cellui::tDialog {
  VT_CLASS(tPrintersConfigDialog)
 public:
  tPrintersConfigDialog();
  ~tPrintersConfigDialog() override;
  void HandleEvent(cellui::TEvent& e) override;
  // Command 10 writes the settings; a forms printer that does not check keeps it open.
  bool Valid(uint16_t command) override;

  // The printer list's current printer gets the command set (0: none) and the list is redrawn.
  void SetCommandSet(uint8_t code);
  // Asks for the current printer's command set among PRNS.
  void ChooseCommandSet();
  // Shows or hides the port and the graphic box by the forms printer chosen.
  void ArrangeSpecPart();
  // Enables the page options by the Windows graphic printing box.
  void ArrangeGraphic();
  // Adds the commands chosen (asking the values of those with parameters).
  void ChooseCommands();
  void DeleteCommand();

  bool SpecPart() const { return spec_part_; }
  const std::vector<std::string>& Printers() const { return printers_; }
  std::vector<TCommandObject>& Commands() { return commands_; }
  void RefreshPrinters();
  void RefreshCommands();

  cellui::tListBox* PrinterList = nullptr;
  cellui::tListBox* SpecPrinterList = nullptr;
  cellui::tListBox* PortList = nullptr;
  cellui::tLabel* PortLabel = nullptr;
  cellui::tCheckBoxes* SpecGraphic = nullptr;
  cellui::tInputLine* BlockSize = nullptr;
  cellui::tInputLine* BlockDelay = nullptr;
  cellui::tCheckBoxes* GraphicPrint = nullptr;
  cellui::tRadioButtons* Orientation = nullptr;
  cellui::tRadioButtons* Area = nullptr;
  cellui::tLabel* OrientationLabel = nullptr;
  cellui::tLabel* AreaLabel = nullptr;
  cellui::tListBox* CommandList = nullptr;

 private:
  void Build();
  int ListWidth() const;
  bool IsPlugin(int index) const;
  std::vector<std::string> printers_;
  std::vector<std::string> spec_choices_;  // "", the printers, then the plug-ins' titles
  size_t plugins_from_ = 0;
  std::vector<std::string> ports_;
  std::vector<TCommandObject> commands_;
  bool spec_part_ = false;
};

// Runs the dialog on the desktop; the command that ended it.
uint16_t RunPrintersConfigDialog();
// The dialog is open to everybody over a database without its own users, else only while a
// user's session is open.
bool PrintersConfigAllowed();
// The printer panel's handler: answers the command that ended the dialog; when the dialog is
// not allowed the panel is left unanswered.
void hnd_PrintersConfigDialog(core::tEventCall& call);
// The main database's opening: with PRNS the dialog serves the printer panel and raw printing
// translates through the command sets; without, the panel does not open it and raw printing
// drops the markup. The export kinds are built anew.
void hnd_PrintersMainDataBaseOpen(core::tEventCall& call);
// Also hold the printer codes (print::HoldPrinterCodes) from start to end of the program.
void InitPrintersConfig();
void DonePrintersConfig();

}  // namespace print_top

#endif  // PRINT_TOP_PRINTERS_CONFIG_H_
