// The status, page and printer panels of the application base. The status and page panels are
// dialogs kept as object resources ("DPMIStatus", "PagePanel"), built here; the printer panel
// belongs to the print layer, which answers an application event.
#ifndef DIALOGS_PANELS_H_
#define DIALOGS_PANELS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cellui/cellui.h"

namespace dialogs {

inline constexpr const char* kEvPrinterPanel = "1VIPDVUOX";  // data: uint16_t* result (preset 11)

// What the panels show and set that lives in layers above: the station and user of the
// project services and the print layer's page settings. Tests and the layers replace them.
struct tPanelServices {
  std::function<std::string()> StationName = [] { return std::string(); };
  std::function<std::string()> UserName = [] { return std::string(); };
  bool FileOutput = false;
  uint16_t PageMode = 0;
  uint8_t PageLength = 66;
};
tPanelServices& PanelServices();

// The six values of the status panel, in the order of its text.
struct tStatusRec {
  cellui::tParam Params[6];
};
void FillStatusRec(tStatusRec& rec);

// Page panel data.
#pragma pack(push, 1)
struct tPageRec {
  uint16_t FileOutput;
  uint16_t PageMode;
  uint16_t Length255;
  uint8_t Length;
};
#pragma pack(pop)

// Command 409; nothing without the resource.
void MyStatus();
// Command 551; nothing without the resource.
void PagePanel();
// Command 45000: the print layer's answer (11 unless it took the event).
uint16_t PrinterPanel();
// Registers "DPMIStatus" and "PagePanel".
void RegisterPanels();

}  // namespace dialogs

#endif  // DIALOGS_PANELS_H_
