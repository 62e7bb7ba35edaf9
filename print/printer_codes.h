// Printer selection and the printers' command sets: which command set (a printer code of the
// table PRNS) each printer of the station uses, kept in the project configuration file under
// "Printers configure"; the printer choice of the printer exports; the serial and parallel
// ports present; the forms printer's plug-ins ("*.prd" shared objects with GetDriverTitle)
// and the check of the forms printer's settings. Included by print/print.h.
#ifndef PRINT_PRINTER_CODES_H_
#define PRINT_PRINTER_CODES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "print/printer.h"

namespace print {

inline constexpr const char* kItemPrintersConfigure = "Printers configure";
inline constexpr uint16_t kPrinterConfigKind = 55;
inline constexpr const char* kMsgNoSpecPrinter = "Укажите имя спецпринтера в опциях проекта!";
inline constexpr const char* kMsgBadSpecPort = "порт спецпринтера указан неверно.";
inline constexpr const char* kMsgNoCommandSet =
    "Не установлен набор команд принтера \"%s\", выбранного для печати бланков, установите набор "
    "команд или выберите режим графической печати бланков.";
// The forms printer's settings in the project configuration.
inline constexpr const char* kFieldSpecPrinter = "ИмяПринт32";
inline constexpr const char* kFieldSpecPort = "СпецПорт";
inline constexpr const char* kFieldSpecGraphic = "СпецГраф32";
// The export of a plug-in that names it.
inline constexpr const char* kPluginTitleExport = "GetDriverTitle";
inline constexpr uint16_t kCmdFirstPrinter = 1000;

// The printer-code map: 257-byte records (a code, then the printer's name as a short string)
// sorted by name; stored as they are.
class tPrinterInfoCollection : public core::tSortedCollection {
  VT_CLASS(tPrinterInfoCollection)
 public:
  tPrinterInfoCollection() : core::tSortedCollection(10, 10) {}
  // Streams name the class; the number only registers it.
  int16_t StoreID() const override { return 30810; }
  int Compare(const void* key1, const void* key2) override;
  void FreeItem(void* item) override;
  void* GetItem(core::tStream& stream) override;
  void PutItem(core::tStream& stream, void* item) override;
  // 0 when the name has none.
  uint8_t CodeOf(std::string_view name);
  // Code 0 forgets the name.
  void SetCode(std::string_view name, uint8_t code);
};

// The map of this run (null before InitPrinterInfo and after DonePrinterInfo).
tPrinterInfoCollection* PrinterInfo();
void InitPrinterInfo();
void DonePrinterInfo();
// The name's code; 0 without a map, without a code, or when no printer of that name is
// installed.
uint8_t GetPrinterCode(std::string_view printer);
void SetPrinterCode(std::string_view printer, uint8_t code);
// Replaces the item by the map; false when it cannot be stored.
bool WritePRNConfig(core::tResFile& file);
// When the item exists the map becomes the stored one (empty when it cannot be read) and the
// answer is true.
bool ReadPRNConfig(core::tResFile& file);

// The map goes with the project configuration: read when the configuration file is read (the
// project's configuration or one loaded on command), written when the project's configuration
// is written. Installed with the print unit.
void InstallPrinterConfigFile();
void RemovePrinterConfigFile();
// The map and its place in the configuration, held for as long as anyone holds them: the first
// hold makes a new map and installs it with the configuration file, the last release writes
// nothing and frees it. Print output holds them while it runs; a unit that changes codes holds
// them too, so that what it set still reaches the configuration the project writes after print
// output has ended.
void HoldPrinterCodes();
void ReleasePrinterCodes();

// The installed printers (CP866); CreateSpecPrnList adds the plug-ins' titles.
std::vector<std::string> CreatePrnList();
std::vector<std::string> CreateSpecPrnList();
bool ValidPrinterName(std::string_view name);
// Not 0, and the main database's PRNS has a record of that printer code.
bool ValidPrinterType(uint8_t code);

// Ports: "COMn" is the device "ttyS(n-1)", "LPTn" "lp(n-1)" of this folder ("/dev").
std::string& PortDeviceFolder();
// COM1..COM9, then LPT1..LPT9, those present: a port is present unless its device is missing.
// Devices are looked at, never opened: opening a serial line can wait for its carrier.
std::vector<std::string> CreatePortList();
bool ValidPortName(std::string_view name);

// Plug-ins: the folder they are looked for in (empty: the program's own folder).
std::string& PluginFolder();
// The title a plug-in gives; empty when it cannot be loaded or has no title function.
std::string GetDriverTitle(std::string_view file_name);
struct tSpiDriver {
  std::string FileName;
  std::string Title;
};
// The plug-ins with a title, sorted by title; scanned on first use or when asked.
const std::vector<tSpiDriver>& GetSPIDriverCollection(bool rescan);
bool ValidSPIDriver(std::string_view title);

// Checks the forms printer's settings of the configuration; false with the message.
bool ValidSpecPrnInfo(std::string* message);

// Lets the user choose the printer of `printer`: none installed shows kMsgNoPrinters, one is
// taken without asking, several are offered in a menu on the desktop with the current one
// first chosen. False when none was chosen.
bool SelectPrinter(TPrinter& printer);

}  // namespace print

#endif  // PRINT_PRINTER_CODES_H_
