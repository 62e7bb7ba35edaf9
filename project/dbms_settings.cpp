// The DBMS settings dialog: the form laid out by tVTSCTX, the handler that follows "АвтоУстан"
// and the "Определить" button, the stand-in record changer, and the command groups.
#include "project/dbms_settings.h"

#include <algorithm>
#include <cstring>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/named_events.h"
#include "core/system_hooks.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "dialogs/dialogs.h"
#include "engine/engine.h"
#include "platform/env.h"

namespace project {
namespace {

using cellui::tRect;
using cellui::tView;

constexpr int kHeaderWidth = 68;
// The field may be changed in the dialog (the change mode's bit of the specific word).
constexpr uint32_t kSpecEditable = 0x0002;
constexpr char kHeaderLine = char(196);  // "─"

// The right and bottom edges are exclusive: an element of width w at column x ends at x + w.
// Coordinates are narrowed to 16 bits.
tRect R(int x, int y, int x2, int y2) { return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }
int TextWidth(std::string_view text) { return static_cast<int>(text.size()); }

// Pads a section title with the line character up to 68 columns, one byte counting as one column:
// a title of 16 gets 52 line characters. A title of 68 or more stays as it is.
std::string Header(std::string_view text) {
  std::string line(text);
  if (TextWidth(line) < kHeaderWidth) line.append(size_t(kHeaderWidth - TextWidth(line)), kHeaderLine);
  return line;
}

// One shared slot, built at first use. SetCacheLimitsSource replaces its content and
// FollowAutoInstall reads it; an empty function means the engine is asked.
tCacheLimitsSource& CacheLimits() {
  static tCacheLimitsSource source;
  return source;
}

void EngineCacheLimits(uint32_t limits[3]) { engine::znGetCacheLimits(dblayer::ZnContext(), limits); }

// What the form's handler follows: the cache sizes, the time server, the automatic switch.
class thNetConfigureDialog : public core::tSObject {
  VT_CLASS(thNetConfigureDialog)
 public:
  thNetConfigureDialog() = default;
  // Finds the two special controls by their record field names, then hooks the form and the
  // automatic switch. Either control may be absent, since a record without the field gets no
  // control.
  thNetConfigureDialog(cellui::tDialog* form, dblayer::tIARecord* record, std::vector<tView*> cache_sizes,
                       std::vector<std::pair<tView*, int>> fields)
      : Form(form), CacheSizes(std::move(cache_sizes)), Record(record), fields_(std::move(fields)) {
    for (auto& [view, n] : fields_) {
      const std::string name = record->FieldName(n);
      if (name == "TimeServer") TimeServer = view;
      if (name == "АвтоУстан") AutoInstall = view;
    }
    core::InstallEventHandler(form, cellui::kEvViewHandleEvent,
                              core::tEventHandler::Of<&thNetConfigureDialog::hnd_FormEvent>(this));
    // The handler's lifetime is tied to the form's close event, which is why MakeNetConfigureForm
    // keeps no pointer to it.
    core::InstallEventHandler(form, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
    if (AutoInstall != nullptr) {
      core::InstallEventHandler(AutoInstall, cellui::kEvClusterValue,
                                core::tEventHandler::Of<&thNetConfigureDialog::hnd_AutoInstall>(this));
      // Applies the stored switch at once; otherwise the sizes would stay editable until the user
      // first toggled it.
      FollowAutoInstall();
    }
  }

  cellui::tDialog* Form = nullptr;
  // Everything the context inserted while make-templates was on: the labels, captions and unit
  // texts as well as the size inputs.
  std::vector<tView*> CacheSizes;
  tView* TimeServer = nullptr;
  tView* AutoInstall = nullptr;
  // Not owned. It must outlive the form, because the controls read and write its fields until the
  // form is destroyed.
  dblayer::tIARecord* Record = nullptr;

 private:
  // The event goes to the older handlers first, and the switch's value is read after they have
  // run.
  void hnd_AutoInstall(core::tEventCall& call) {
    core::PassEvent(call);
    FollowAutoInstall();
  }

  // Set: the engine's own limits, not to be edited; clear: the sizes are the user's.
  void FollowAutoInstall() {
    auto* cluster = dynamic_cast<cellui::tCluster*>(AutoInstall);
    if (cluster == nullptr) return;
    // The check box has a single item, so bit 0 is its whole state.
    const bool automatic = (cluster->Value & 1) != 0;
    for (tView* v : CacheSizes) {
      // A field the configuration locks stays disabled even when the automatic switch is cleared.
      v->SetState(cellui::sfDisabled, automatic || Locked(v));
      v->DrawView();
    }
    // Clearing the switch leaves the last numbers in place, so the user starts editing from them.
    if (!automatic) return;
    uint32_t limits[3] = {0, 0, 0};
    if (CacheLimits()) CacheLimits()(limits);
    else EngineCacheLimits(limits);
    // The order must match the limits array: one constant table, all constant tables with index
    // heads, the journals' cache.
    const char* names[3] = {"МаксСпр.", "ВсеСпр.", "Стран.Кэш"};
    for (int i = 0; i < 3; ++i) {
      const int n = Record->FieldFromName(names[i]);
      if (n <= 0) continue;
      Record->SetAsIntegerByNumber(n, static_cast<int32_t>(limits[i]));
      Reload(n);
    }
  }

  // Labels and captions have no entry in the field list and so count as not locked; they follow
  // the automatic switch alone.
  bool Locked(tView* v) const {
    for (const auto& [view, n] : fields_)
      if (view == v) return (Record->FieldSpecific(n) & kSpecEditable) == 0;
    return false;
  }

  // The control of field `n` shows the record's value again.
  void Reload(int n) {
    // The input is refilled from its field data, so the record has to be changed before this call.
    // Check boxes are not refreshed here.
    for (auto& [view, field] : fields_) {
      if (field != n) continue;
      if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(view)) {
        input->SetData(input->FieldData);
        input->DrawView();
      }
    }
  }

  void hnd_FormEvent(core::tEventCall& call) {
    auto* e = static_cast<cellui::TEvent*>(call.Data);
    if (e->What == cellui::evCommand && e->Command == cmDefineTimeServer) {
      Form->ClearEvent(*e);
      DefineTimeServer();
      return;
    }
    // Values are stored before the older handlers see OK. If an input refuses its text the event
    // is cleared, so the command goes no further and the user can correct the value. Cancel passes
    // on with nothing stored.
    if (e->What == cellui::evCommand && e->Command == cellui::cmOK && !StoreValues()) {
      Form->ClearEvent(*e);
      return;
    }
    core::PassEvent(call);
  }

  void DefineTimeServer() {
    const int n = Record->FieldFromName("TimeServer");
    if (n <= 0) return;
    std::string folder;
    // The main database's folder decides when that database is open; otherwise the program's own
    // location does.
    if (dblayer::tASubd* db = dblayer::GetMainSUBD(); db != nullptr && db->Schema() != nullptr)
      folder = std::string(db->Schema()->GetDataBasePath());
    else
      folder = core::Utf8ToOem(platform::GetEnv().ProgramFilePath());
    // A file's name counts by its folder.
    if (const size_t slash = folder.find_last_of("/\\"); slash != std::string::npos && !dblayer::GetMainSUBD())
      folder.resize(slash);
    // A local path gives an empty name, which clears the field.
    Record->SetAsStringByNumber(n, DefineTimeServerName(folder));
    Reload(n);
  }

  // Every control's value into the record; false, with the input's message shown and the
  // input selected, when one does not accept its text.
  bool StoreValues() {
    // Stops at the first refused input, by which time earlier controls have already written
    // theirs. Under tNetCnfChanger the record is a working copy, so a later Cancel still discards
    // them.
    for (auto& [view, n] : fields_) {
      if (auto* cluster = dynamic_cast<cellui::tCluster*>(view)) {
        const uint8_t on = (cluster->Value & 1) != 0 ? 1 : 0;
        Record->SetField(n, &on);
        continue;
      }
      auto* input = dynamic_cast<dialogs::TAbstractInput*>(view);
      // Disabled inputs are skipped: their values are already in the record, the automatic limits
      // having been put there by FollowAutoInstall.
      if (input == nullptr || (input->State & cellui::sfDisabled) != 0) continue;
      try {
        input->GetData(input->FieldData);
      } catch (const core::EError& x) {
        core::MessageBox(x.what(), cellui::mfError | cellui::mfOKButton);
        input->Select();
        return false;
      }
    }
    return true;
  }

  std::vector<std::pair<tView*, int>> fields_;
};

VT_DEFINE_CLASS(thNetConfigureDialog, core::tSObject, 0)

// "2MPG2R0MO": the settings dialog over the record it carries.
void hnd_NetCnfDialog(core::tEventCall& call) {
  auto* e = static_cast<dblayer::tEvent_NetCnfDialog*>(call.Data);
  e->Result = NetConfigureDialog(e->Record) ? 1 : 0;
  call.Handled = true;
}

// "BV4K827N9": the settings form over the changer's record.
void hnd_RecChanger_CreateForm(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateForm*>(call.Data);
  e->Form = MakeNetConfigureForm(e->Record, e->Fields);
  // Without a record there is no form; the refusal makes Execute answer with cancel.
  if (e->Form == nullptr) e->Refused = 1;
  call.Handled = true;
}

// Older handlers run first, then the project's own groups are applied. Other group names are
// ignored. Command 213 is in both groups, so the latest call for either decides its state.
void hnd_SetAppCommandsState(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<tEvent_AppCommandsState*>(call.Data);
  if (cellui::TheApplication() == nullptr) return;
  cellui::tCommandSet set;
  if (e->Group == kGroupDataBaseCommands)
    set = cellui::CommandSet({209, 211, 212, 213, 214, 215, 216, 217, 220, 221});
  else if (e->Group == kGroupDeskMenuCommand)
    set = cellui::CommandSet({213});
  else
    return;
  cellui::SetCmdState(set, e->On != 0);
}

}  // namespace

VT_DEFINE_CLASS(tVTSCTX, core::tSObject, 0)
VT_DEFINE_CLASS(tNetCnfChanger, core::tSObject, 0)

// ---- tVTSCTX ----------------------------------------------------------------------------------

tVTSCTX::tVTSCTX(cellui::tGroup* form, dblayer::tIARecord* record) : Form(form), record_(record) {
  if (record != nullptr) RecordName = record->DataName();
}

// Rows are counted from the cursor's inclusive bottom, which starts at -1, so the first element
// lands on row 0. A same-line element moves just the column. Ending the line returns to column 0
// and sets the bottom to the tallest element's last row: a one-row input beside a two-row button
// on row 16 makes the next line start at row 18.
tRect tVTSCTX::Take(int width, int height, int layout) {
  const int x = Cursor.A.X;
  const int y = Cursor.B.Y + 1;
  const tRect box = R(x, y, x + width, y + height);
  row_bottom_ = std::max(row_bottom_, y + height - 1);
  width_ = std::max(width_, x + width);
  if (layout == kLayoutSameLine) {
    // The next element starts right of this one on the same row.
    Cursor.A.X = int16_t(x + width);
  } else {
    Cursor = R(0, y, 0, row_bottom_);
    row_bottom_ = -1;
  }
  return box;
}

// Insertion order is also the order of Made, and Current becomes the last view inserted. A null
// view is ignored.
void tVTSCTX::Insert(tView* view) {
  if (view == nullptr) return;
  Form->Insert(view);
  Current = view;
  if (MakeTemplates != 0) Made.push_back(view);
}

// Lays out the label, one column, the input and one more blank column. With a label of 6 and a
// width of 5 at column 0, the label's box is columns 0 to 6, the input 7 to 11, and column 12
// separates it from a unit text. A boolean field becomes a check box, other types an input line.
tView* tVTSCTX::MacroDBF(int width, std::string_view field, int layout, std::string_view unit,
                         std::string_view label) {
  const int n = record_ != nullptr ? record_->FieldFromName(field) : -1;
  // Returns before Take, so a field the record lacks uses no room on the form.
  if (n <= 0) return nullptr;
  const int label_width = TextWidth(label);
  const bool unit_follows = !unit.empty();
  // With a unit the line goes on after it: the unit is what the layout applies to.
  const tRect box = Take(label_width + width + 2, 1, unit_follows ? kLayoutSameLine : layout);
  const tRect control = R(box.A.X + label_width + 1, box.A.Y, box.A.X + label_width + 1 + width, box.B.Y);
  tView* view = nullptr;
  if (record_->FieldType(n) == dblayer::ftBoolean) {
    auto* box_view = new cellui::tCheckBoxes(control, cellui::NewSItem("", nullptr));
    box_view->SetValue(record_->GetAsBooleanByNumber(n) != 0 ? 1 : 0);
    view = box_view;
  } else {
    view = dialogs::CreateIntInptLine(control, record_, n);
    // Puts the input at the computed box, whatever bounds its creation gave it.
    if (view != nullptr) view->Locate(control);
  }
  if (view == nullptr) return nullptr;
  // A field the configuration keeps from change is shown, not edited.
  if ((record_->FieldSpecific(n) & kSpecEditable) == 0) view->SetState(cellui::sfDisabled, true);
  // The label needs its control as the link target, so the control is created first although the
  // label is inserted before it.
  Insert(new cellui::tLabel(R(box.A.X, box.A.Y, box.A.X + label_width + 1, box.B.Y), label, view));
  Insert(view);
  Fields.emplace_back(view, n);
  tView* made = view;
  if (unit_follows) {
    const tRect u = Take(TextWidth(unit), 1, layout);
    Insert(new cellui::tStaticText(u, unit));
    // Inserting the unit text made it the current element; the control is put back.
    Current = made;
  }
  return made;
}

tView* tVTSCTX::MacroStatic(std::string_view text, int layout) {
  const tRect box = Take(TextWidth(text), 1, layout);
  auto* view = new cellui::tStaticText(box, text);
  Insert(view);
  return view;
}

// The button takes four columns more than its title and two rows, so it also sets the height of
// the line it stands on.
tView* tVTSCTX::MacroButton(std::string_view title, uint16_t command, int layout) {
  const tRect box = Take(TextWidth(title) + 4, 2, layout);
  auto* view = new dialogs::tVButton(box, title, command, cellui::bfNormal);
  Insert(view);
  return view;
}

// ---- The form ---------------------------------------------------------------------------------

cellui::tDialog* MakeNetConfigureForm(dblayer::tIARecord* record, std::vector<std::pair<tView*, int>>* fields) {
  if (record == nullptr) return nullptr;
  // Made large enough for the lines, then sized to what they take.
  auto* form = new cellui::tDialog(R(0, 0, 76, 23), kDbmsSettingsTitle);
  // The form is owned here until the release at the end, so an exception while it is being filled
  // still frees it.
  core::Owned<cellui::tDialog> owned(form);
  form->HelpCtx = kHelpDbmsSettings;
  form->Options |= cellui::ofCenterX | cellui::ofCenterY;
  // The context lives just for this call. The views belong to the form, and the lists Made and
  // Fields are copied out before it goes.
  core::Owned<tVTSCTX> ctx(new tVTSCTX(form, record));
  tVTSCTX& c = *ctx;
  c.MacroStatic(Header(" Параметры СУБД "), kLayoutEndLine);
  c.MacroDBF(10, "NetName", kLayoutSameLine, "", "Имя станции в сети");
  c.MacroDBF(9, "NumSubdF", kLayoutEndLine, "", "Число файлов для СУБД");
  c.MacroStatic(Header(" Параметры кэширования (буферизации данных) БД "), kLayoutEndLine);
  c.MacroDBF(17, "АвтоУстан", kLayoutEndLine, "", "Установить автоматически");
  // Views made from here to the matching switch-off are those the automatic switch disables. The
  // switch itself must be laid out before this point, or it would disable itself.
  c.SetMakeTemplates(true);
  c.MacroStatic("Максимальный размер: ", kLayoutEndLine);
  c.MacroDBF(10, "МаксСпр.", kLayoutEndLine, "кб.", "  Кэшируемого константного справочника");
  c.MacroDBF(10, "ВсеСпр.", kLayoutEndLine, "кб.", "  Кэша константных справочников и заголовков индексов");
  c.MacroDBF(10, "Стран.Кэш", kLayoutEndLine, "кб.", "  Кэша журналов");
  c.SetMakeTemplates(false);
  c.MacroStatic(Header(" Режим работы программы "), kLayoutEndLine);
  c.MacroDBF(17, "ConstOpen", kLayoutEndLine, "", "Работа в режиме просмотра");
  c.MacroDBF(4, "FreqSec", kLayoutEndLine, "секунд", "Частота обновления данных на экране");
  c.MacroStatic(Header(" Параметры сетевой работы "), kLayoutEndLine);
  c.MacroDBF(6, "HoldCount", kLayoutEndLine, "", "Количество повторов операций БД");
  c.MacroDBF(7, "HoldDelay", kLayoutEndLine, "миллисекунд", "Задержка при повторе");
  c.MacroDBF(4, "TransKvant", kLayoutEndLine, "секунд", "Квант транзакции");
  c.MacroStatic(Header(" Синхронизация времени "), kLayoutEndLine);
  c.MacroDBF(46, "TimeServer", kLayoutSameLine, "", SyncMode() ? "Сервер" : "Команда");
  c.MacroButton("Определить", cmDefineTimeServer, kLayoutEndLine);
  c.MacroDBF(5, "ПерСинхр.", kLayoutEndLine, "минут", "Период");
  // The lines sit inside the frame with a column on each side; the buttons go below them.
  const int width = c.UsedWidth() + 4;
  const int buttons_row = c.UsedHeight() + 1;
  const int height = buttons_row + 3;
  // Walks back from the last view and stops after the first one explicitly. The frame stays in
  // place. This must come before the buttons are inserted, because they are given final
  // coordinates and would otherwise be shifted too.
  for (tView* v = form->Last; v != nullptr; v = v == form->First() ? nullptr : v->Prev())
    if (dynamic_cast<cellui::tFrame*>(v) == nullptr) v->MoveTo(int16_t(v->Left + 2), int16_t(v->Top + 1));
  // Three buttons of 12 columns share the width with four equal gaps: a width of 76 gives gaps of
  // 10 and buttons at columns 10, 32 and 54.
  const int spacing = (width - 3 * 12) / 4;
  form->Insert(new cellui::tButton(R(spacing, buttons_row, spacing + 12, buttons_row + 2), "Принять",
                                   cellui::cmOK, cellui::bfDefault));
  form->Insert(new cellui::tButton(R(2 * spacing + 12, buttons_row, 2 * spacing + 24, buttons_row + 2), "Отказ",
                                   cellui::cmCancel, cellui::bfNormal));
  form->Insert(new cellui::tButton(R(3 * spacing + 24, buttons_row, 3 * spacing + 36, buttons_row + 2), "Помощь",
                                   cellui::cmHelp, cellui::bfNormal));
  tRect bounds = R(0, 0, width, height);
  form->ChangeBounds(bounds);
  form->SelectNext(false);
  // Created once all controls exist, since its constructor searches them and may at once overwrite
  // the cache sizes in the record. It is held by the form's events, not by a variable here.
  new thNetConfigureDialog(form, record, c.Made, c.Fields);
  if (fields != nullptr) *fields = c.Fields;
  return owned.release();
}

// ---- The changer ------------------------------------------------------------------------------

uint16_t tNetCnfChanger::Execute() {
  auto* source = dynamic_cast<dblayer::tRecord*>(record_);
  // Cancel is also the answer when there is no record data to edit or no desktop to run on.
  if (source == nullptr || source->Data() == nullptr || cellui::Desktop() == nullptr) return cellui::cmCancel;
  // Editing a copy keeps the source untouched on Cancel. The copy is declared before the form is
  // built and outlives it, as the inputs work on its memory.
  core::Owned<dblayer::tIARecord> copy(source->CopyIRec());
  std::vector<std::pair<tView*, int>> fields;
  tEvent_CreateForm e;
  e.Record = copy.get();
  e.Fields = &fields;
  // The form comes from whichever handler is attached to this changer, so one must be installed
  // before Execute is called.
  core::SendEvent(this, kEvRecChangerCreateForm, &e);
  if (e.Form == nullptr || e.Refused != 0) return cellui::cmCancel;
  cellui::tDialog* form = e.Form;
  const uint16_t result = cellui::Desktop()->ExecView(form);
  cellui::DestroyView(form);
  // StoreValues filled the copy while OK was being handled, so the whole data area can go back in
  // one piece even though the form is already destroyed.
  if (result == cellui::cmOK) std::memcpy(source->Data(), copy->Data(), source->AreaLen());
  return result;
}

// Hands back the previous source so that a caller can put it back later.
tCacheLimitsSource SetCacheLimitsSource(tCacheLimitsSource source) {
  tCacheLimitsSource old = std::move(CacheLimits());
  CacheLimits() = std::move(source);
  return old;
}

// Both slash styles are accepted: "\\srv\base" turns into "//srv/base", the next slash is found at
// index 5, and three characters from index 2 give "srv". A drive path, an empty server part or a
// server with no slash after it gives an empty string.
std::string DefineTimeServerName(std::string_view directory) {
  std::string path(directory);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() < 3 || path[0] != '/' || path[1] != '/') return {};
  const size_t end = path.find('/', 2);
  if (end == std::string::npos || end == 2) return {};
  return path.substr(2, end - 2);
}

bool NetConfigureDialog(dblayer::tIARecord* record) {
  core::Owned<tNetCnfChanger> changer(new tNetCnfChanger(record));
  // Installed on this changer alone and before Execute, which sends the event the handler answers.
  core::InstallEventHandler(changer.get(), kEvRecChangerCreateForm, core::Proc2EventHandler(hnd_RecChanger_CreateForm));
  return changer->Execute() == cellui::cmOK;
}

bool NetConfigureCommand(bool notify) {
  core::Owned<dblayer::tMemRecord> record = dblayer::GetNetConfigure();
  dblayer::tEvent_NetCnfDialog e;
  e.Record = record.get();
  // The dialog is reached through an application event instead of a direct call, so a handler
  // installed by another part can supply its own. Anything but a result of 1 leaves the stored
  // configuration unsaved.
  core::SendEvent(core::GetAppEventList(), dblayer::kEvNetCnfDialog, &e);
  if (e.Result != 1) return false;
  dblayer::SaveNetConfigure(*record);
  if (notify) core::MessageBox(kMsgSettingsAfterRestart, cellui::mfWarning | cellui::mfOKButton);
  return true;
}

void SetAppCommandsState(std::string_view group, bool on) {
  tEvent_AppCommandsState e;
  // Group names are cut to 255 bytes; a longer one would arrive shortened and match neither group.
  e.Group = std::string(group.substr(0, 255));
  e.On = on ? 1 : 0;
  core::SendEvent(core::GetAppEventList(), kEvSetAppCommandsState, &e);
}

// Command 221 is also in the database group, so the later of the two switches decides its state.
cellui::tCommandSet RightsBoundCommands() { return cellui::CommandSet({221, 222}); }

void SetRightsBoundCommandsState(bool on) {
  cellui::SetCmdState(RightsBoundCommands(), on);
}

void InitDbmsSettings() {
  core::InstallAppEventHandler(dblayer::kEvNetCnfDialog, core::Proc2EventHandler(hnd_NetCnfDialog));
  core::InstallAppEventHandler(kEvSetAppCommandsState, core::Proc2EventHandler(hnd_SetAppCommandsState));
}

// Handlers are removed in the reverse of the order they were installed.
void DoneDbmsSettings() {
  core::RemoveAppEventHandler(kEvSetAppCommandsState, core::Proc2EventHandler(hnd_SetAppCommandsState));
  core::RemoveAppEventHandler(dblayer::kEvNetCnfDialog, core::Proc2EventHandler(hnd_NetCnfDialog));
}

}  // namespace project
