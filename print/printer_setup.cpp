/*
 * Runs a modal dialog in which the user picks a print queue, its options and the paper's
 * orientation. The printer's state is read first and shown, the focused queue decides what the
 * options line holds, and the answers are copied out before the dialog is destroyed. The printer
 * is written to just after OK with a valid queue, so leaving in another way changes nothing.
 */
#include "print/printer_setup.h"

#include <functional>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"

namespace print {
namespace {

using cellui::tRect;

tRect R(int x, int y, int x2, int y2) { return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }

// The queues' list, telling its owner when another queue is focused.
class tQueueList : public cellui::tListBox {
 public:
  using cellui::tListBox::tListBox;
  void FocusItem(int16_t item) override {
    const int16_t before = FocusedItem;
    cellui::tListBox::FocusItem(item);
    // The base may refuse or adjust the item, so the result is compared, not the request. Moved is
    // empty while the dialog is being built and torn down.
    if (FocusedItem != before && Moved) Moved(FocusedItem);
  }
  std::function<void(int16_t)> Moved;
};

}  // namespace

bool TSPrinterSetupDialog::Execute() {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr || cellui::Desktop() == nullptr) core::RaiseLogged(kMsgPrinterSetupInit);
  std::vector<std::string> queues;
  int32_t current = 0;
  std::string device, driver, port, settings;
  // Printer errors while reading become the set-up message; other exceptions pass through.
  try {
    queues = printer_.Printers();
    current = printer_.GetPrinterIndex();
    printer_.GetPrinter(&device, &driver, &port, &settings);
  } catch (const EPrinter&) {
    core::RaiseLogged(kMsgPrinterSetupInit);
  }
  // What the options line shows for a queue: the printer's own settings for its queue, the
  // spooler's defaults for any other.
  auto options_of = [&](int16_t index) {
    if (index < 0 || size_t(index) >= queues.size()) return std::string();
    if (index == current && !settings.empty()) return settings;
    std::string defaults;
    printer_.BackEnd().QueueOptions(queues[size_t(index)], &defaults);
    return defaults;
  };

  auto* dialog = new cellui::tDialog(R(0, 0, 66, 16), kPrinterSetupTitle);
  // Owns the dialog until the release below, so an exception in between does not leak it.
  core::Owned<cellui::tDialog> held(dialog);
  dialog->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* bar = new cellui::tScrollBar(R(41, 3, 42, 8));
  dialog->Insert(bar);
  auto* list = new tQueueList(R(2, 3, 41, 8), 1, bar);
  auto* names = new core::tStringCollection(int16_t(std::max<size_t>(queues.size(), 4)), 8);
  // Appending keeps the order of queues, so a list index is also an index into queues; options_of
  // and the final choice rely on that.
  for (const std::string& q : queues) names->AtInsert(names->Count(), const_cast<uint8_t*>(core::NewShortStr(q)));
  list->NewList(names);
  dialog->Insert(list);
  dialog->Insert(new cellui::tLabel(R(2, 2, 12, 3), "~П~ринтер", list));
  auto* orientation = new cellui::tRadioButtons(
      R(44, 3, 64, 5), cellui::NewSItem("~К~нижная", cellui::NewSItem("~А~льбомная", nullptr)));
  orientation->SetValue(printer_.GetOrientation() == kLandscape ? 1 : 0);
  dialog->Insert(orientation);
  dialog->Insert(new cellui::tLabel(R(44, 2, 57, 3), "~О~риентация", orientation));
  auto* options = new cellui::tInputLine(R(2, 10, 64, 11), 255);
  dialog->Insert(options);
  dialog->Insert(new cellui::tLabel(R(2, 9, 40, 10), "Па~р~аметры (имя=значение ...)", options));
  dialog->Insert(new cellui::tButton(R(18, 12, 31, 14), "~П~ринять", cellui::cmOK, cellui::bfDefault));
  dialog->Insert(new cellui::tButton(R(34, 12, 47, 14), "Отмена", cellui::cmCancel, cellui::bfNormal));
  // A negative index, for no current queue, falls back to the first line. Moved is not set yet, so
  // the options are filled by hand next.
  list->FocusItem(int16_t(std::max(current, 0)));
  options->Data = options_of(list->FocusedItem);
  list->Moved = [&](int16_t index) {
    // Overwrites whatever was typed: edits made for one queue are lost when the focus moves to
    // another.
    options->Data = options_of(index);
    options->DrawView();
  };
  list->Select();
  const uint16_t command = app->ExecView(dialog);
  // The callback refers to the options line, so it is cut off before the views go away.
  list->Moved = nullptr;
  // The three answers are taken now because DestroyView below ends the views that hold them.
  const int16_t chosen = list->FocusedItem;
  const std::string words = options->Data;
  const uint8_t paper = orientation->Value == 1 ? kLandscape : kPortrait;
  cellui::DestroyView(held.release());
  // The range test also covers an empty queue list, where OK answers false.
  if (command != cellui::cmOK || chosen < 0 || size_t(chosen) >= queues.size()) return false;
  // Driver and port go back as they were read, even for another queue.
  printer_.SetPrinter(queues[size_t(chosen)], driver, &words, port);
  printer_.SetOrientation(paper);
  return true;
}

}  // namespace print
