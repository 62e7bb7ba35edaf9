// The configuration record and its common fields.
#include "project/config_record.h"

#include <cstring>
#include <vector>

#include "cellui/cellui.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/system_hooks.h"
#include "core/project_info.h"
#include "dblayer/field_types.h"
#include "dblayer/net_config.h"

namespace project {

// Builds the program's single settings record from events and gives access to its values by field
// name. InitConfigure sends the define event so that handlers add their fields, then
// UpdateConfigure allocates the storage and sends the defaults event. Writes by name go through
// SetDefaults, which announces a change, and hnd_Changed answers by passing the year pivot on to
// the date code. The functions share g_record, and a null there means that no configuration
// exists. InitCnfDef has to run before InitConfigure, or the common fields are missing from the
// record.
VT_DEFINE_CLASS(tConfigRecord, dblayer::tMemRecord, 0)

namespace {

tConfigRecord* g_record = nullptr;

using dblayer::ftAsciz;
using dblayer::ftBoolean;
using dblayer::ftByte;
using dblayer::ftDate;
using dblayer::ftLongInt;
using dblayer::ftWord;

// One common field: its definition, group and default.
struct CommonField {
  uint8_t type;
  uint16_t size;
  const char* name;
  const char* title;
  char group;  // A common, P print, V version, S session
  // Not used for text fields, which start empty or with the station name, and replaced in group V
  // by the program's version information.
  int32_t value;
};

// The order of the four word fields in group V matters: hnd_Defaults hands them major, minor,
// release and build in turn, so moving or inserting a row there shifts the numbers.
constexpr CommonField kCommonFields[] = {
    {ftBoolean, 17, "СтрочБуквы", "Использовать строчные буквы", 'A', 1},
    {ftBoolean, 17, "ВнешнийРед", "Использовать внешний редактор", 'A', 0},
    {ftAsciz, 254, "Имя файла", "Имя внешнего редактора:", 'A', 0},
    {ftBoolean, 17, "КонтрВремя", "Контролировать время входа", 'A', 1},
    {ftByte, 3, "РазрывДней", "Допустимое кол-во дней разрыва", 'A', 15},
    {ftBoolean, 17, "ИспФильтр", "Показывать спец. символы", 'A', 0},
    {ftBoolean, 17, "РазрБуфWin", "Разрешить работу с буфером обмена Windows", 'A', 1},
    {ftByte, 2, "ПорогГод2 ", "Пороговое значения для года", 'A', 30},
    {ftLongInt, 5, "ВрАктивФон", "Период активизации фоновых пр.", 'A', 1000},
    {ftLongInt, 8, "РазмерЛогФ", "Максимальный размер лог-файла", 'A', 2048},
    {ftBoolean, 17, "ГрафПечать", "Графическая печать", 'P', 0},
    {ftBoolean, 17, "ОриентСтр", "Ориентация страницы", 'P', 1},
    {ftAsciz, 254, "ИницПринт", "Строка инициализации принтера", 'P', 0},
    {ftByte, 17, "ОриентCПП", "Выравнивание при печати", 'P', 1},
    {ftWord, 3, "Версия(Н)", "Версия программы (В)", 'V', 0},
    {ftWord, 3, "Версия(В)", "Версия программы (Н)", 'V', 0},
    {ftWord, 3, "Редакц.(Н)", "Редакция программы (В)", 'V', 0},
    {ftWord, 3, "Редакц.(В)", "Редакция программы (Н)", 'V', 0},
    {ftDate, 17, "ДатаПостр.", "Дата построения программы", 'V', 0},
    {ftByte, 3, "УрСеанса", "Уровень сеанса", 'S', 0},
    {ftLongInt, 17, "КодПользов", "Код пользователя", 'S', 0},
    {ftByte, 3, "УрПользов", "Уровень пользователя", 'S', 0},
    {ftLongInt, 17, "КодСтанции", "Код станции", 'S', 0},
    {ftAsciz, 12, "ИмяСтанции", "Имя станции", 'S', 0},
    {ftByte, 3, "УрСтанции", "Уровень станции", 'S', 0},
};

// The trailing space is part of the name; the strcmp tests in hnd_Define match only with it.
constexpr const char* kYearPivotField = "ПорогГод2 ";
constexpr const char* kLongDatePicture = "dd/mm/yyyy";

void hnd_Define(core::tEventCall& call) {
  auto* record = static_cast<dblayer::tRecord*>(call.Data);
  for (const CommonField& f : kCommonFields) {
    record->AddField(f.type, f.size, f.name, f.title);
    // A field just added is the last one, so the field count is also its number.
    const int n = record->FieldNum();
    uint32_t spec = record->FieldSpecific(n);
    // Groups V and S get neither project-default bit, so version and session values stay out of
    // the project configuration file.
    if (f.group == 'A') spec |= kSpecCommonGroup;
    if (f.group == 'P') spec |= kSpecPrintGroup;
    record->SetSpecific(n, spec);
    if (f.group == 'V' || std::strcmp(f.name, kYearPivotField) == 0)
      record->SetViz(n, uint8_t(record->FieldViz(n) | kVizHidden));
    if (std::strcmp(f.name, "Имя файла") == 0) record->SetAlias(n, "ИмяВнРед");
    if (std::strcmp(f.name, "КодПользов") == 0) record->SetAlias(n, "КодПольз.");
    if (std::strcmp(f.name, kYearPivotField) == 0) {
      // The limits are bytes because the field is a byte field; 0 to 99 keeps the threshold
      // computed in hnd_Changed between 1901 and 2000.
      const uint8_t low = 0, high = 99;
      record->SetRange(n, &low, &high);
    }
  }
  // Runs over the whole record, so fields that other handlers added before this point are marked
  // as well, not just the common ones.
  for (int n = 1; n <= record->FieldNum(); ++n)
    record->SetSpecific(n, record->FieldSpecific(n) | kSpecExported);
}

// The build date of the version information, read with the long date picture.
uint16_t BuildDate(const core::TFileVersionInfo& info) {
  // A missing or unreadable date gives 0 instead of an exception, so the defaults that follow are
  // still set.
  if (info.build_date.empty()) return 0;
  try {
    return core::DateStringToDate(kLongDatePicture, info.build_date);
  } catch (const core::Exception&) {
    return 0;
  }
}

// Lays the number out low byte first in the width of the field, as SetDefaults takes raw contents.
// For example 1000 (0x3E8) as a long integer becomes E8 03 00 00; a byte field keeps only the low
// 8 bits.
void SetInt(std::string_view name, uint8_t type, int32_t value) {
  uint8_t bytes[4] = {};
  switch (type) {
    case ftBoolean:
    case ftByte:
      bytes[0] = uint8_t(value);
      break;
    case ftWord:
    case ftDate:
      bytes[0] = uint8_t(value);
      bytes[1] = uint8_t(value >> 8);
      break;
    default:
      for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
  }
  SetDefaults(name, bytes);
}

void hnd_Defaults(core::tEventCall& call) {
  // The event is passed on first, so the values below are written after those of the handlers it
  // reaches.
  core::PassEvent(call);
  core::TFileVersionInfo info;
  core::ProjectVersionInfo(info);
  const int32_t version[4] = {info.major, info.minor, info.release, info.build};
  int version_index = 0;
  for (const CommonField& f : kCommonFields) {
    if (f.type == ftAsciz) {
      std::string text;
      // The station name is cut to 12 characters, the size its field is defined with.
      if (std::strcmp(f.name, "ИмяСтанции") == 0)
        text = dblayer::CurrentNetValues().station_name.substr(0, 12);
      SetDefaults(f.name, text.c_str());
      continue;
    }
    int32_t value = f.value;
    if (f.group == 'V' && f.type == ftWord) value = version[version_index++];
    if (f.type == ftDate) value = BuildDate(info);
    // Each field set here announces a change of its own, so change handlers run while later fields
    // still lack their defaults.
    SetInt(f.name, f.type, value);
  }
}

// Turns the two-digit pivot into a full year: the default 30 gives 1931. It only reads; a
// SetDefaults call here would announce another change and re-enter this handler without end.
void hnd_Changed(core::tEventCall& call) {
  int32_t pivot = 0;
  if (TryGetDefaultInt(kYearPivotField, pivot)) core::SetCenturyThreshold(1901 + pivot);
  (void)call;
}

// Writes 1 only when lower-case letters are switched off; otherwise, or without a record, the
// sender's value stays as it was.
void hnd_UpperCase(core::tEventCall& call) {
  int32_t lower = 0;
  if (TryGetDefaultInt("СтрочБуквы", lower) && lower == 0) *static_cast<uint8_t*>(call.Data) = 1;
}

void default_MayConfigDialog(core::tEventCall& call) {
  *static_cast<uint8_t*>(call.Data) = CurrentUserLevel() == 0 ? 1 : 0;
}

}  // namespace

void tConfigRecord::EventListChange(std::string_view id, core::tEventInfo* info) {
  tMemRecord::EventListChange(id, info);
  // Keeps the event's list entry, so that IntGetFieldAddr can send to it directly without a search
  // by name on each field access.
  if (id == kEvGetFieldAddr) addr_event_ = info;
}

uint8_t* tConfigRecord::IntGetFieldAddr(int n) {
  tEvent_GetFieldAddr e;
  e.Field = uint16_t(n);
  core::SendEventDirectlyEx(addr_event_, &e,
                            core::tEventHandler::Of<&tConfigRecord::default_GetFieldAddr>(this));
  return e.Address;
}

void tConfigRecord::default_GetFieldAddr(core::tEventCall& call) {
  auto* e = static_cast<tEvent_GetFieldAddr*>(call.Data);
  // The base version is named explicitly; a virtual call would land in IntGetFieldAddr again,
  // which sends this same event.
  e->Address = tMemRecord::IntGetFieldAddr(e->Field);
}

tConfigRecord* ConfigRecord() { return g_record; }

void InitConfigure() {
  CloseAndExit();
  g_record = new tConfigRecord();
  // The cast matters: the pointer travels as untyped data and hnd_Define casts it back to
  // tRecord*, so it must be sent as exactly that type.
  core::SendEvent(core::GetAppEventList(), kEvConfigDefine, static_cast<dblayer::tRecord*>(g_record));
  UpdateConfigure();
}

void UpdateConfigure() {
  if (g_record == nullptr) return;
  try {
    // Storage can be allocated only once the fields are defined, and it must exist before the
    // defaults are written. If it fails, the record is dropped and no defaults are sent, so later
    // calls find no configuration.
    g_record->AllocateRecord();
  } catch (...) {
    CloseAndExit();
    return;
  }
  core::SendEvent(core::GetAppEventList(), kEvConfigDefaults, nullptr);
}

int IsDefault(std::string_view name) {
  // 0xFFFE is positive as an int, so a test for n > 0 alone does not detect a missing record;
  // callers check g_record too.
  if (g_record == nullptr) return 0xFFFE;
  return g_record->FieldFromName(name);
}

// The buffer must have room for the field's whole contents, as no size is passed. It is left
// untouched when false is returned.
bool TryGetDefaults(std::string_view name, void* value) {
  const int n = IsDefault(name);
  if (g_record == nullptr || n <= 0) return false;
  g_record->GetField(n, value);
  return true;
}

void GetDefaults(std::string_view name, void* value) {
  if (!TryGetDefaults(name, value))
    core::Raise(core::ELog(core::EError("Не найдено поле конфигурации " + std::string(name)), 1));
}

void SetDefaults(std::string_view name, const void* value) {
  const int n = IsDefault(name);
  if (g_record != nullptr && n > 0) g_record->SetField(n, value);
  // Sent even if the name is unknown and nothing was stored.
  SendPrjConfigUpdated();
}

bool TryGetDefaultInt(std::string_view name, int32_t& value) {
  const int n = IsDefault(name);
  if (g_record == nullptr || n <= 0) return false;
  // The mask drops the top bit of the type code, so only the type itself is compared. Text fields
  // end in the default branch and leave value unchanged.
  switch (g_record->FieldType(n) & 0x7F) {
    case ftBoolean:
      value = g_record->GetAsBooleanByNumber(n);
      return true;
    case ftDate:
    case dblayer::ftTime:
    case dblayer::ftShortInt:
    case ftByte:
    case dblayer::ftInteger:
    case ftWord:
    case ftLongInt:
      value = g_record->GetAsIntegerByNumber(n);
      return true;
    default:
      return false;
  }
}

void SendPrjConfigUpdated() { core::SendEvent(core::GetAppEventList(), kEvConfigChanged, nullptr); }

bool AllowPrjConfigDialog() {
  // Starts as a refusal, so permission needs a handler, or the default check for level 0, to write
  // a nonzero answer.
  uint8_t result = 0;
  core::SendEventEx(core::GetAppEventList(), kEvMayConfigDialog, &result,
                    core::Proc2EventHandler(default_MayConfigDialog));
  return result != 0;
}

bool ConfigureDialog() {
  if (!AllowPrjConfigDialog()) {
    core::MessageBox("Изменение опций запрещено.", cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  // The level check also passes without a record, because CurrentUserLevel then returns 0, so the
  // missing record is caught here.
  if (g_record == nullptr) {
    core::MessageBox("Конфигурация не инициализирована!",
                         cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  uint8_t result = 0;
  core::SendEvent(core::GetAppEventList(), kEvRunConfigDialog, &result);
  // Announced whatever the dialog returned, so listeners reread the values after a cancel too.
  SendPrjConfigUpdated();
  return result != 0;
}

void CloseAndExit() { core::DisposeObject(g_record); }

int CurrentUserLevel() {
  // The session's level is never below the user's; a record that only knows the user's level
  // (no station check ran) answers with that.
  int32_t user = 0, session = 0;
  // A field that cannot be read leaves its 0. With user level 3 and session level 0 the result is
  // 3, the larger number and so the fewer rights.
  TryGetDefaultInt("УрПользов", user);
  TryGetDefaultInt("УрСеанса", session);
  return user > session ? user : session;
}

void InitCnfDef() {
  core::InstallAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(hnd_Define));
  core::InstallAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(hnd_Defaults));
  core::InstallAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(hnd_Changed));
  core::InstallAppEventHandler(kEvUpperCaseFlag, core::Proc2EventHandler(hnd_UpperCase));
}

void DoneCnfDef() {
  core::RemoveAppEventHandler(kEvConfigDefine, core::Proc2EventHandler(hnd_Define));
  core::RemoveAppEventHandler(kEvConfigDefaults, core::Proc2EventHandler(hnd_Defaults));
  core::RemoveAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(hnd_Changed));
  core::RemoveAppEventHandler(kEvUpperCaseFlag, core::Proc2EventHandler(hnd_UpperCase));
  // The record goes last, when these handlers can no longer be called for it.
  CloseAndExit();
}

}  // namespace project
