// The editors' dialogs, built here and kept as object resources of the program, and the run
// of a dialog resource over a data record.
#include <memory>

#include "core/embedded_resources.h"
#include "dialogs/editor.h"
#include "dialogs/typed_inputs.h"

namespace dialogs {

using cellui::tRect;

namespace {
// History lists of the find, replace and line number inputs.
constexpr uint16_t kFindHistory = 10, kReplaceHistory = 11, kLineHistory = 12;

// Builds one labelled text field: the label goes on row y, the input on row y + 1 in columns 3 to
// 33, and the history button to its right. The input is made first because the label and the
// history both take a pointer to it. Its limit of 80 matches the 81-byte strings of the dialog
// records, a length byte plus 80 characters.
cellui::tInputLine* TextRow(cellui::tDialog* d, int y, const char* label, uint16_t history) {
  auto* in = new cellui::tInputLine(tRect{{3, int16_t(y + 1)}, {34, int16_t(y + 2)}}, 80);
  d->Insert(in);
  d->Insert(new cellui::tLabel(tRect{{2, int16_t(y)}, {24, int16_t(y + 1)}}, label, in));
  d->Insert(new cellui::tHistory(tRect{{34, int16_t(y + 1)}, {37, int16_t(y + 2)}}, history, in));
  return in;
}

// The first button is the default one and sits in the same place in both forms; `help` changes its
// caption and adds a third button.
void Buttons(cellui::tDialog* d, int y, bool help) {
  d->Insert(new cellui::tButton(tRect{{3, int16_t(y)}, {15, int16_t(y + 2)}},
                                help ? "Принять" : "~П~pинять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{16, int16_t(y)}, {28, int16_t(y + 2)}}, "Отказ",
                                cellui::cmCancel, cellui::bfNormal));
  if (help)
    d->Insert(new cellui::tButton(tRect{{29, int16_t(y)}, {41, int16_t(y + 2)}}, "Помощь",
                                  cellui::cmHelp, cellui::bfNormal));
}

cellui::tDialog* FindDialog() {
  auto* d = new cellui::tDialog(tRect{{0, 0}, {38, 12}}, "Поиск");
  // The centring options place the dialog, so its rectangle only gives a size, here 38 by 12.
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  TextRow(d, 2, "~Т~екст для поиска", kFindHistory);
  // The items stand in the order of the option bits: the first is efCaseSensitive (0x0001), the
  // second efWholeWordsOnly (0x0002).
  d->Insert(new cellui::tCheckBoxes(tRect{{3, 5}, {35, 7}},
                                    cellui::NewSItem("~У~читывать регистр",
                                                     cellui::NewSItem("~Ц~елое слово", nullptr))));
  // The accept button of this one is spelled with a Cyrillic р, unlike the replace dialog's.
  d->Insert(new cellui::tButton(tRect{{3, 9}, {15, 11}}, "~П~ринять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{16, 9}, {28, 11}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  d->SelectNext(false);
  return d;
}

cellui::tDialog* ReplaceDialog() {
  auto* d = new cellui::tDialog(tRect{{0, 0}, {40, 16}}, "Заменить");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  TextRow(d, 2, "~Т~екст для поиска", kFindHistory);
  TextRow(d, 5, "~Н~овый тeкст", kReplaceHistory);
  // The third and fourth items stand for efPromptOnReplace (0x0004) and efReplaceAll (0x0008), so
  // an item put in between would shift the bits after it.
  d->Insert(new cellui::tCheckBoxes(
      tRect{{3, 8}, {37, 12}},
      cellui::NewSItem("~У~читывать регистр",
                       cellui::NewSItem("~Ц~елые слова",
                                        cellui::NewSItem("~П~pиглашение к замене",
                                                         cellui::NewSItem("~З~аменять все", nullptr))))));
  Buttons(d, 13, false);
  d->SelectNext(false);
  return d;
}

cellui::tDialog* GoToNumDialog() {
  auto* d = new cellui::tDialog(tRect{{0, 0}, {44, 8}}, "Перейти на строку номер");
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  // The limits span a 32-bit signed number. The LL matters: plain 0x80000000 is unsigned, and
  // times -1 it would stay 2147483648 instead of becoming -2147483648.
  auto* in = new TInputLongInt(nullptr, tRect{{3, 3}, {16, 4}}, 10, 0x80000000LL * -1, 0x7FFFFFFF);
  d->Insert(in);
  d->Insert(new cellui::tLabel(tRect{{2, 2}, {20, 3}}, "~Н~омер строки", in));
  d->Insert(new cellui::tHistory(tRect{{16, 3}, {19, 4}}, kLineHistory, in));
  Buttons(d, 5, true);
  d->SelectNext(false);
  return d;
}

// Takes over the dialog: `keep` destroys it when the call returns or throws, so the caller must
// not use the pointer afterwards.
void Register(const char* name, cellui::tDialog* d) {
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(d, cellui::DestroyView);
  core::RegisterObjectResource(name, d);
}
}  // namespace

void RegisterEditorDialogs() {
  Register("EditFindDialog", FindDialog());
  Register("EditReplaceDialog", ReplaceDialog());
  Register("GoToNumDialog", GoToNumDialog());
}

uint16_t ExecDialog(std::string_view name, void* data) {
  // The one name that is no resource: the save dialog over a file name.
  if (name == "\xFF") return SaveAsDialog(data);
  core::tSObject* object = core::Get(core::kMainInstance, name, true);
  // The cast gives null both for a missing resource and for one of another type; the second still
  // has to be disposed of here.
  auto* d = dynamic_cast<cellui::tDialog*>(object);
  if (d == nullptr) {
    if (object != nullptr) core::DisposeObject(object);
    return cellui::cmCancel;
  }
  std::unique_ptr<cellui::tView, void (*)(cellui::tView*)> keep(d, cellui::DestroyView);
  if (data != nullptr) d->SetData(data);
  const uint16_t result = cellui::Desktop()->ExecView(d);
  // GetData has to run before `keep` destroys the dialog on return. After a cancel the caller's
  // record keeps its old contents.
  if (result != cellui::cmCancel && data != nullptr) d->GetData(data);
  return result;
}

}  // namespace dialogs
