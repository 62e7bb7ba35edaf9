/*
 * Supplies the pick field for the "Обстановка" field of a DESKMENU record. mk_InputRef creates the
 * pick together with a tsfhSelectFile, which answers the pick's file event by running the desk
 * menu's own file choice and returning the name in the event. That object frees itself when the
 * pick closes, so its creator keeps no pointer to it. Install and remove swap the builder hook and
 * keep the replaced builder.
 */
#include "dialogs_top/desk_menu_file.h"

#include "core/strings.h"
#include "dialogs/dialogs.h"

namespace dialogs_top {

VT_DEFINE_CLASS(tsfhSelectFile, core::tSObject, 0)

namespace {

using H = core::tEventHandler;

dialogs::tSelectFieldBuilder& Replaced() {
  static dialogs::tSelectFieldBuilder replaced;
  return replaced;
}
bool g_installed = false;

bool IsDeskMenuRecord(dblayer::tIARecord* record) {
  return record != nullptr &&
         dblayer::NameCompare(core::TrimSp(record->DataFName()), dialogs::kDeskMenuTable) == 0;
}

}  // namespace

tsfhSelectFile::tsfhSelectFile(dialogs::TAbstractSense* pick, dblayer::tIARecord* record)
    : pick_(pick), record_(record) {
  core::InstallEventHandler(pick_, dataentry::kEvSenseFileSelect, H::Of<&tsfhSelectFile::SelectFile>(this));
  core::InstallEventHandler(pick_, core::kEvClose, H::Of<&tsfhSelectFile::PickClosed>(this));
}

tsfhSelectFile::~tsfhSelectFile() {
  // PickClosed has already removed the handlers and cleared pick_; only an object destroyed
  // earlier removes them here.
  if (pick_ == nullptr) return;
  core::RemoveEventHandler(pick_, dataentry::kEvSenseFileSelect, H::Of<&tsfhSelectFile::SelectFile>(this));
  core::RemoveEventHandler(pick_, core::kEvClose, H::Of<&tsfhSelectFile::PickClosed>(this));
}

void tsfhSelectFile::PickClosed(core::tEventCall& call) {
  // Passed on first, because this object is gone once the last line has run.
  core::PassEvent(call);
  core::RemoveEventHandler(pick_, dataentry::kEvSenseFileSelect, H::Of<&tsfhSelectFile::SelectFile>(this));
  core::RemoveEventHandler(pick_, core::kEvClose, H::Of<&tsfhSelectFile::PickClosed>(this));
  pick_ = nullptr;
  core::tSObject* self = this;
  core::DisposeObject(self);
}

void tsfhSelectFile::SelectFile(core::tEventCall& call) {
  auto* e = static_cast<dataentry::tEvent_SenseFileSelect*>(call.Data);
  if (e == nullptr || record_ == nullptr) {
    core::PassEvent(call);
    return;
  }
  call.Handled = true;
  const int section_field = record_->FieldFromName("Раздел");
  // A record without the field counts as section 0.
  const uint8_t section = section_field > 0 ? static_cast<uint8_t>(record_->GetAsIntegerByNumber(section_field)) : 0;
  // The field's width, as its input line holds it.
  dialogs::TAbstractInput* line = pick_ != nullptr ? pick_->KeyLink : nullptr;
  const size_t width = line != nullptr ? static_cast<size_t>(line->MaxLength) : 255;
  // A request's pick list opens at the input line.
  cellui::tRect at{{0, 0}, {40, 1}};
  if (cellui::tView* where = line != nullptr ? static_cast<cellui::tView*>(line) : pick_) {
    where->GetExtent(at);
    cellui::tPoint origin;
    where->MakeGlobal(at.A, origin);
    at = cellui::tRect{origin, {int16_t(origin.X + at.B.X - at.A.X), int16_t(origin.Y + 1)}};
  }
  std::string name;
  dialogs::SelectDeskMenuFile(section, at, width, name);
  // The name stays empty, and is returned so, when the choice fills in nothing.
  e->FileName = name;
}

cellui::tView* mk_InputRef(const cellui::tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input) {
  if (IsDeskMenuRecord(record) && field > 0 && field <= record->FieldNum()) {
    const std::string name = core::TrimSp(record->FieldSelfName(field));
    if (core::SameText(name, "Таблица")) return nullptr;
    if (core::SameText(name, "Обстановка")) {
      // The pick takes three columns of one row at the upper left of the bounds.
      const cellui::tRect button{bounds.A, {int16_t(bounds.A.X + 3), int16_t(bounds.A.Y + 1)}};
      auto* pick = new dataentry::tSenseFileInput(button, dynamic_cast<dialogs::TAbstractInput*>(input), "", 0);
      new tsfhSelectFile(pick, record);
      return pick;
    }
  }
  return Replaced() ? Replaced()(bounds, record, field, input) : nullptr;
}

void InstallDeskMenuFilePick() {
  // Installing twice would make mk_InputRef its own replaced builder, and it would call itself for
  // other fields.
  if (g_installed) return;
  Replaced() = dataentry::InputRefHook();
  dataentry::InputRefHook() = &mk_InputRef;
  g_installed = true;
}

void RemoveDeskMenuFilePick() {
  if (!g_installed) return;
  dataentry::InputRefHook() = Replaced();
  Replaced() = nullptr;
  g_installed = false;
}

}  // namespace dialogs_top
