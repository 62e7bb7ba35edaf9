// The status, page and printer panels.
#include "dialogs/panels.h"

#include <algorithm>
#include <memory>

#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/embedded_resources.h"
#include "core/files.h"
#include "core/named_events.h"
#include "dialogs/typed_inputs.h"
#include "platform/env.h"

namespace dialogs {

using cellui::tRect;

namespace {
// The status text is 46 columns wide (2 to 48) and the directory label takes 9 of them, so a path
// of 33 still fits on its line.
constexpr size_t kDirWidth = 33;
// The configured date form of the date inputs, with the full year.
constexpr const char* kDateForm = "dd/mm/yyyy";

// Bytes in kilobytes; what does not fit 32 bits is shown as the most that does.
int64_t Kilobytes(uint64_t bytes) { return int64_t(std::min<uint64_t>(bytes / 1024, 0xFFFFFFFFu)); }

// Gives null both for a missing resource and for one that isn't a dialog; the latter is disposed
// of here. The caller owns the result and must destroy it.
cellui::tDialog* LoadPanel(const char* name) {
  core::tSObject* object = core::Get(core::kMainInstance, name, true);
  auto* d = dynamic_cast<cellui::tDialog*>(object);
  if (d == nullptr && object != nullptr) core::DisposeObject(object);
  return d;
}

// Takes over the dialog: it is destroyed on return, also when registering throws, so the caller
// must not touch it afterwards.
void Register(const char* name, cellui::tDialog* d) {
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(d, cellui::DestroyView);
  core::RegisterObjectResource(name, d);
}
}  // namespace

// One shared instance, created on the first call; what PagePanel writes into it lasts until the
// program ends.
tPanelServices& PanelServices() {
  static tPanelServices services;
  return services;
}

// The order and kinds of Params must follow the format string of "DPMIStatus" in RegisterPanels:
// three strings, two numbers, one string.
void FillStatusRec(tStatusRec& rec) {
  platform::Env& env = platform::GetEnv();
  std::string date = core::DateToDateString(kDateForm, core::Today());
  date.resize(std::min<size_t>(date.size(), 20));
  platform::DiskSpace space;
  // A failed query resets the record, so no half-filled sizes reach the panel.
  if (env.GetDiskSpace(".", &space) != 0) space = platform::DiskSpace();
  std::string dir;
  env.GetCurrentDirectory(&dir);
  rec.Params[0] = date;
  rec.Params[1] = PanelServices().StationName();
  rec.Params[2] = PanelServices().UserName();
  rec.Params[3] = Kilobytes(space.total_bytes);
  rec.Params[4] = Kilobytes(space.free_bytes);
  rec.Params[5] = core::GetPathForView(dir, kDirWidth);
}

void MyStatus() {
  cellui::tDialog* d = LoadPanel("DPMIStatus");
  if (d == nullptr || cellui::Desktop() == nullptr) {
    // Without a desktop nothing else owns the loaded dialog, so it is destroyed here.
    if (d != nullptr) cellui::DestroyView(d);
    return;
  }
  tStatusRec rec;
  FillStatusRec(rec);
  d->SetData(rec.Params);
  cellui::Desktop()->ExecView(d);
  cellui::DestroyView(d);
}

void PagePanel() {
  cellui::tDialog* d = LoadPanel("PagePanel");
  if (d == nullptr || cellui::Desktop() == nullptr) {
    if (d != nullptr) cellui::DestroyView(d);
    return;
  }
  tPanelServices& p = PanelServices();
  // A length of 255 stands for no limit: it ticks the second check box, while 60 leaves it clear.
  tPageRec rec{uint16_t(p.FileOutput ? 1 : 0), p.PageMode, uint16_t(p.PageLength == 255 ? 1 : 0),
               p.PageLength};
  d->SetData(&rec);
  if (cellui::Desktop()->ExecView(d) == cellui::cmOK) {
    d->GetData(&rec);
    p.FileOutput = rec.FileOutput == 1;
    // The ticked box wins over the number: 60 with the box ticked is stored as 255. Typing 255
    // with the box clear stores the same value, so the box comes up ticked next time.
    p.PageLength = rec.Length255 == 1 ? 255 : rec.Length;
    p.PageMode = rec.PageMode;
  }
  cellui::DestroyView(d);
}

uint16_t PrinterPanel() {
  // Preset so that the caller sees a cancel when no handler of the event writes an answer.
  uint16_t result = cellui::cmCancel;
  core::SendEvent(core::GetAppEventList(), kEvPrinterPanel, &result);
  return result;
}

void RegisterPanels() {
  auto* status = new cellui::tDialog(tRect{{0, 0}, {50, 12}}, "Состояние");
  status->Options |= cellui::ofCenterX | cellui::ofCenterY;
  status->Insert(new cellui::tParamText(
      tRect{{2, 2}, {48, 8}},
      "Дата: %s\rСтанция: %s\rПользователь: %s\rДиск: %d Кб, свободно %d Кб\rКаталог: %s", 6));
  status->Insert(new cellui::tButton(tRect{{19, 9}, {31, 11}}, "Принять", cellui::cmOK,
                                     cellui::bfDefault));
  Register("DPMIStatus", status);

  auto* page = new cellui::tDialog(tRect{{0, 0}, {44, 12}}, "Страница");
  page->Options |= cellui::ofCenterX | cellui::ofCenterY;
  // The controls with data go in by the order of the tPageRec fields: file output, page mode, no
  // limit, length. SetData and GetData pass the record as raw bytes, so reordering the inserts
  // would mix up the settings.
  page->Insert(new cellui::tCheckBoxes(tRect{{3, 2}, {30, 3}},
                                       cellui::NewSItem("Вывод в ~ф~айл", nullptr)));
  // PageMode is the index of the chosen button: 0 for paged, 1 for continuous.
  page->Insert(new cellui::tRadioButtons(
      tRect{{3, 4}, {30, 6}},
      cellui::NewSItem("~П~остраничный", cellui::NewSItem("~С~плошной", nullptr))));
  page->Insert(new cellui::tCheckBoxes(tRect{{3, 7}, {30, 8}},
                                       cellui::NewSItem("~Б~ез ограничения", nullptr)));
  auto* length = new TInputByte(nullptr, tRect{{32, 7}, {37, 8}}, 3, 1, 255);
  page->Insert(length);
  page->Insert(new cellui::tButton(tRect{{6, 9}, {18, 11}}, "Принять", cellui::cmOK,
                                   cellui::bfDefault));
  page->Insert(new cellui::tButton(tRect{{22, 9}, {34, 11}}, "Отказ", cellui::cmCancel,
                                   cellui::bfNormal));
  Register("PagePanel", page);
}

}  // namespace dialogs
