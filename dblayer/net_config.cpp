// The network configuration: the record layout of every file version, the file's reading and
// writing, and the values it makes current for the program.
#include "dblayer/net_config.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/case_tables.h"
#include "core/compressed_streams.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/field_types.h"
#include "dblayer/net_config_format.h"
#include "dblayer/schema.h"
#include "platform/env.h"

namespace dblayer {

namespace {

using netcnf::kCurrentVersion;

// Keeps the network settings in a record described by a table of fields and version ranges, and
// stores them in a file with a header and a checksum. A record starts with defaults; a file of the
// current layout replaces its data whole, while an older one is read in its own layout and carried
// over by field name. Unusable files lead back to the defaults. Loading does not touch the values
// held here: ActualizeNetConfigure copies a record into them and then renews the retry settings,
// and later default records take several of their values from here.
NetCurrentValues g_current;

// Blanks and control characters off both ends.
std::string TrimBlanks(std::string_view text) {
  // Bytes are compared unsigned, so letters above 127 are not mistaken for control characters.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// One field of some versions: it exists for first <= v < last.
struct NetField {
  const char* key;
  // The ranges of a repeated key adjoin without overlapping: HoldCount has 0 to 259 and 259 to
  // kAll, so version 259 takes only the second. To change a field, close its range and add a new
  // entry; editing an entry in place would alter the layout by which old files are read.
  int first;
  int last;
  uint8_t type;
  uint16_t length;
  const char* caption;
  // Set only for fields that get an alias; null leaves the alias out.
  const char* alias = nullptr;
  const char* alias_title = nullptr;
  // The bounds below count only when this is set; they serve both the record's own range and the
  // clamping after a load.
  bool ranged = false;
  int32_t low = 0;
  int32_t high = 0;
};

// The end of the range for fields still in use; ClampToRanges also recognises current entries by
// it.
constexpr int kAll = 0x7FFF;

// In the order the record holds them.
const NetField kNetFields[] = {
    {"BaseDir", 0, 259, 6, 79, "Каталог базы данных"},
    {"TmpPath", 0, 259, 6, 79, "Каталог временных файлов"},
    {"TmpPath", 259, 263, 1, 79, "", "Имя кат", "Каталог временных файлов"},
    {"NetPath", 0, 259, 6, 79, "Каталог сетевых замков"},
    {"NetPath", 259, 264, 1, 79, "", "Имя кат", "Каталог сетевых замков"},
    {"NetName", 0, kAll, 6, 8, "Имя станции в сети"},
    {"TrtPath", 0, 259, 6, 79, "Каталог журналов транзакций"},
    {"АвтоУстан", 267, kAll, 2, 15, ""},
    {"МаксСпр.", 261, kAll, 13, 10, "", nullptr, nullptr, true, 0, 1048576},
    {"ВсеСпр.", 261, kAll, 13, 10, "", nullptr, nullptr, true, 0, 1048576},
    {"Стран.Кэш", 265, kAll, 13, 10, "", nullptr, nullptr, true, 0, 1048576},
    {"NumSub", 0, 260, 11, 2, "Число таблиц для работы", nullptr, nullptr, true, 1, 1024},
    {"NumProcF", 0, 260, 11, 2, "Число открываемых файлов", nullptr, nullptr, true, 15, 20},
    {"NumSubdF", 262, kAll, 11, 5, "Число файлов для СУБД", nullptr, nullptr, true, 20, 32767},
    {"ConstOpen", 0, kAll, 2, 15, "Работа в режиме просмотра"},
    {"Transakt", 0, 260, 2, 15, "Включение транзакций"},
    {"FlushTrs", 0, 260, 2, 15, "Cброс буферов при транзакциях"},  // a Latin C, as it always was
    {"PrepTrs", 0, 260, 2, 15, "Ранняя инициа-ция транзакций"},
    {"TimeOut", 0, 259, 10, 2, "Таймаут для сети (сек)", nullptr, nullptr, true, 1, 99},
    {"TransKvant", 0, kAll, 12, 2, "Квант транзакции (сек)", nullptr, nullptr, true, 1, 50},
    {"znCommitMS", 0, 259, 12, 4, "Завершение транзакции (мсек)", nullptr, nullptr, true, 100,
     5000},
    {"FreqSec", 0, kAll, 10, 3, "Частота обновления информации", nullptr, nullptr, true, 1, 255},
    {"HoldCount", 0, 259, 12, 4, "Количество попыток блокировки", nullptr, nullptr, true, 1,
     1000},
    {"HoldCount", 259, kAll, 12, 4, "Кол-во повторов операций БД", nullptr, nullptr, true, 1,
     1000},
    {"HoldDelay", 0, 259, 13, 6, "Задержка при блокировках (мсек)", nullptr, nullptr, true, 10,
     100000},
    {"HoldDelay", 259, kAll, 13, 6, "Задержка при повторе (мсек)", nullptr, nullptr, true, 10,
     100000},
    {"TrtCount", 0, 259, 12, 4, "Кол. попыток транзактирования", nullptr, nullptr, true, 1, 1000},
    {"TrtDelay", 0, 259, 13, 6, "Задержка при транзак-нии (мсек)", nullptr, nullptr, true, 10,
     100000},
    {"AddCount", 0, 259, 12, 4, "Количество попыток добавления", nullptr, nullptr, true, 1, 1000},
    {"AddDelay", 0, 259, 13, 6, "Задержка при добавлении (мсек)", nullptr, nullptr, true, 10,
     100000},
    {"AccCount", 0, 259, 12, 4, "Кол-во попыт. доступа к данным", nullptr, nullptr, true, 1,
     1000},
    {"AccDelay", 0, 259, 13, 6, "Задержка при доступе (мсек)", nullptr, nullptr, true, 10, 100000},
    {"ПрогСинхр.", 258, 266, 6, 58, "Команда синхронизации времени"},
    {"TimeServer", 266, kAll, 6, 58, "Имя сервера для синхронизации времени"},
    {"ПерСинхр.", 258, kAll, 12, 3, "Период синхронизации (мин)", nullptr, nullptr, true, 1, 720},
};

// Fields the dialog does not offer for editing (specific-word bits 0 and 1 cleared).
bool HiddenInDialog(std::string_view key, int version) {
  if (key == "Transakt" || key == "BaseDir" || key == "TrtPath") return true;
  // These three fields end before version 260, so this rule matters for version 259 alone.
  return version >= 259 && (key == "NumSub" || key == "FlushTrs" || key == "PrepTrs");
}

// Writes the low byte first, at most four bytes: 900 (0x384) with width 2 becomes 84 03 in
// hexadecimal. U16 and U32 read the same order back.
void StoreInt(uint8_t* out, int32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width && i < 4; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

int Find(tIARecord& record, std::string_view key) {
  return record.FieldFromName(key);
}

void SetInt(tIARecord& record, std::string_view key, int32_t value) {
  const int n = Find(record, key);
  // A field the layout lacks is passed over silently, here and in the two setters below, so one
  // set of assignments can serve several layouts.
  if (n > 0) record.SetAsIntegerByNumber(n, value);
}
void SetBool(tIARecord& record, std::string_view key, bool value) {
  const int n = Find(record, key);
  const uint8_t b = value ? 1 : 0;
  if (n > 0) record.SetField(n, &b);
}
void SetText(tIARecord& record, std::string_view key, std::string_view value) {
  const int n = Find(record, key);
  if (n > 0) record.SetAsStringByNumber(n, value);
}

// Raises the type that GetConfigured catches, so a foreign file ends in the defaults rather than
// in a failed start.
[[noreturn]] void RaiseForeign(std::string_view file_name) {
  core::Raise(EInvalidDBMSSetting(core::Format(
      "Файл \"%s\" не является файлом сетевой конфигурации проекта.\rОткорректируйте настройки "
      "СУБД.",
      std::string(file_name).c_str())));
}

// A newer file: refused like a foreign one, but never overwritten.
class ENewerDBMSSetting : public EInvalidDBMSSetting {
 public:
  using EInvalidDBMSSetting::EInvalidDBMSSetting;
  // Reports the general class name, so only a type test tells the two refusals apart.
  const char* ClassName() const noexcept override { return "EInvalidDBMSSetting"; }
  // Thrown and copied from this class so that the exception keeps its own type; from a base method
  // it would be cut down to the base, and GetConfigured would then set a newer file aside.
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

std::vector<uint8_t> ReadAll(std::string_view file_name) {
  core::Owned<core::tStream> s(new core::tDosStream(file_name, core::kShareDenyNone));
  // A negative size counts as zero, and an empty file gives an empty vector that the header check
  // refuses.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int32_t>(s->GetSize(), 0)));
  if (!bytes.empty()) s->ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  // The top byte is widened before the shift, because shifting it by 24 as an int could run into
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Saving and loading share this calculation; a change to it would make existing files of the
// current version read as damaged.
uint32_t DataCrc(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0;
  core::crcAssign(crc);
  return core::crcOfArray(data, length, crc);
}

// The server name of an old "net time \\SERVER ..." command; empty without " \\".
std::string ServerOfCommand(std::string_view text) {
  const std::string command = TrimBlanks(text);
  const size_t at = command.find(" \\\\");
  if (at == std::string::npos) return {};
  // Skips the blank and both backslashes. In "net time \\SRV /set" the match is at 8, the rest
  // starts at 11 and is cut at the blank to "SRV".
  std::string rest = command.substr(at + 3);
  const size_t blank = rest.find(' ');
  return blank == std::string::npos ? rest : rest.substr(0, blank);
}

// Old values into the current record, by field name.
void CopyOldFields(tMemRecord& old, tMemRecord& record) {
  for (int i = 1; i <= old.FieldNum(); ++i) {
    const std::string name = old.FieldSelfName(i);
    // Matching by name lets fields move between versions. Fields the old file lacks keep what the
    // record already held, normally the defaults.
    const int n = record.FieldFromName(name);
    if (n <= 0) continue;
    const uint8_t from = old.FieldType(i), to = record.FieldType(n);
    if (from == ftString && to == ftAsciz) {
      record.SetAsStringByNumber(n, old.GetAsStringByNumber(i));
    } else if (from == to && from == ftString) {
      // Copied as text, so the two lengths may differ.
      record.SetAsStringByNumber(n, old.GetAsStringByNumber(i));
    } else if (from == to && old.FieldLen(i) == record.FieldLen(n)) {
      std::vector<uint8_t> value(old.FieldLen(i) + 1, 0);
      old.GetField(i, value.data());
      record.SetField(n, value.data());
    }
  }
  // A command without a server name also clears TimeServer, since the empty result is stored too.
  const int command = old.FieldFromName("ПрогСинхр.");
  if (command > 0 && record.FieldFromName("TimeServer") > 0)
    SetText(record, "TimeServer", ServerOfCommand(old.GetAsStringByNumber(command)));
}

// Values outside a field's range are taken to the nearest bound: a hand-edited or damaged
// file must not reach the engine's settings unchecked.
void ClampToRanges(tMemRecord& record, std::string_view file_name) {
  for (const NetField& f : kNetFields) {
    // Closed entries are skipped, or an old range could be applied to a current field of the same
    // name.
    if (!f.ranged || f.last != kAll) continue;
    const int n = record.FieldFromName(f.key);
    if (n <= 0) continue;
    const int32_t value = record.GetAsIntegerByNumber(n);
    // For NumSubdF, 10 becomes 20 and 40000 becomes 32767; a value already in range is neither
    // rewritten nor logged.
    const int32_t clamped = std::clamp(value, f.low, f.high);
    if (clamped == value) continue;
    record.SetAsIntegerByNumber(n, clamped);
    core::LogPrintLn(core::Format("%s: \"%s\" %d -> %d", std::string(file_name).c_str(), f.key,
                                  value, clamped));
  }
}

void SendRecordEvent(const char* id, tMemRecord& record) {
  // Handlers receive the address of this local pointer, which lasts only for the call; pointing it
  // elsewhere does not change the caller's record.
  tMemRecord* cell = &record;
  core::SendEvent(core::GetAppEventList(), id, &cell);
}

void DefaultFileName(core::tEventCall& call) {
  static_cast<tEvent_GetNetCnfFilename*>(call.Data)->FileName = core::ProjectFileName() + ".NET";
}

void DefaultIdentity(core::tEventCall& call) {
  char* out = static_cast<char*>(call.Data);
  const std::string text = core::ProjectName() + netcnf::kIdentitySuffix;
  // Zero filling gives short names a fixed form. A name that fills the whole size has no closing
  // zero, so the identity is handled by length.
  std::memset(out, 0, netcnf::kIdentitySize);
  std::memcpy(out, text.data(), std::min<size_t>(text.size(), netcnf::kIdentitySize));
}

// Compares every position without regard to case, including the zero padding, so a longer identity
// does not equal its own beginning.
void DefaultCompare(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CompareNetCnfID*>(call.Data);
  bool same = true;
  for (int i = 0; i < netcnf::kIdentitySize; ++i)
    if (core::UpCase(e->First[i]) != core::UpCase(e->Second[i])) same = false;
  e->Result = same ? 1 : 0;
}

}  // namespace

const NetCurrentValues& CurrentNetValues() {
  return g_current;
}

void ResetNetValues() {
  g_current = NetCurrentValues();
}

// Builds the layout of one version. The order of the table decides where each value lies in the
// file, so entries must not be rearranged.
core::Owned<tMemRecord> InitNetConfigureEx(int version) {
  core::Owned<tMemRecord> record(new tMemRecord(0, "", "Сетевые настройки"));
  for (const NetField& f : kNetFields) {
    if (version < f.first || version >= f.last) continue;
    record->AddField(f.type, f.length, f.key, f.caption);
    // The field just added is the last, so the field count is its number.
    const int n = record->FieldNum();
    if (f.alias != nullptr) record->SetAlias(n, f.alias, f.alias_title);
    if (f.ranged) {
      uint8_t low[4], high[4];
      StoreInt(low, f.low, 4);
      StoreInt(high, f.high, 4);
      record->SetRange(n, low, high);
    }
  }
  for (int n = 1; n <= record->FieldNum(); ++n) {
    uint32_t specific = record->FieldSpecific(n) | 0x2003;
    // Bits 0 and 1 were set for every field just above and are cleared again for the hidden ones.
    if (HiddenInDialog(record->FieldSelfName(n), version)) specific &= ~3u;
    record->SetSpecific(n, specific);
  }
  // Storage is allocated only after the last field is in place, when the record's length is
  // settled.
  record->AllocateRecord();
  return record;
}

core::Owned<tMemRecord> CreateDBMSSetting() {
  core::Owned<tMemRecord> record = InitNetConfigureEx(kCurrentVersion);
  tMemRecord& r = *record;
  SetText(r, "NetName", "USER");
  SetBool(r, "АвтоУстан", true);
  SetInt(r, "МаксСпр.", 256);
  SetInt(r, "ВсеСпр.", 2048);
  SetInt(r, "Стран.Кэш", 2048);
  SetInt(r, "NumSubdF", 900);
  SetBool(r, "ConstOpen", false);
  // From here on the defaults follow the values now in force, so after ActualizeNetConfigure a new
  // record repeats the configured ones; ResetNetValues restores the initial ones.
  SetInt(r, "TransKvant", g_current.trans_kvant);
  SetInt(r, "FreqSec", g_current.freq_sec);
  SetInt(r, "HoldCount", g_current.hold_count);
  SetInt(r, "HoldDelay", g_current.hold_delay);
  SetText(r, "TimeServer", g_current.time_server);
  SetInt(r, "ПерСинхр.", g_current.sync_period);
  return record;
}

std::string GetNetCnfFileName() {
  tEvent_GetNetCnfFilename e;
  core::SendEventEx(core::GetAppEventList(), kEvGetNetCnfFilename, &e,
                    core::Proc2EventHandler(DefaultFileName));
  return e.FileName;
}

std::string CreateNetCnfID() {
  char id[netcnf::kIdentitySize] = {};
  core::SendEventEx(core::GetAppEventList(), kEvCreateNetCnfID, id,
                    core::Proc2EventHandler(DefaultIdentity));
  // The full size is returned, zeros included, because saving copies exactly that many bytes.
  return std::string(id, sizeof id);
}

bool CompareNetCnfID(std::string_view a, std::string_view b) {
  tEvent_CompareNetCnfID e;
  std::memset(e.First, 0, sizeof e.First);
  std::memset(e.Second, 0, sizeof e.Second);
  // Longer input is cut and shorter input stays zero-padded, so both sides reach the handler at a
  // fixed size.
  std::memcpy(e.First, a.data(), std::min(a.size(), sizeof e.First));
  std::memcpy(e.Second, b.data(), std::min(b.size(), sizeof e.Second));
  core::SendEventEx(core::GetAppEventList(), kEvCompareNetCnfID, &e,
                    core::Proc2EventHandler(DefaultCompare));
  return e.Result != 0;
}

// False means only that the file does not exist; an unacceptable file raises. The checks come
// before the record is changed, so a refused file leaves its contents as they were.
bool LoadDBMSSettingFrom(std::string_view file_name, tMemRecord& record) {
  if (!core::FileExists(file_name)) return false;
  const std::vector<uint8_t> bytes = ReadAll(file_name);
  // The header must be complete before its version and length can be read.
  if (bytes.size() < static_cast<size_t>(netcnf::kHeaderSize)) RaiseForeign(file_name);
  const uint8_t* header = bytes.data();
  const uint16_t version = U16(header + netcnf::kVersionOffset);
  const uint16_t length = U16(header + netcnf::kLengthOffset);
  const size_t left = bytes.size() - netcnf::kHeaderSize;
  const uint8_t* data = header + netcnf::kHeaderSize;
  // Tested before the lengths, because this program does not know a newer layout and could not
  // judge them.
  if (version > kCurrentVersion) {
    core::Raise(ENewerDBMSSetting(core::Format(
        "Файл \"%s\" не является файлом сетевой конфигурации проекта.\rОткорректируйте "
        "настройки СУБД.",
        std::string(file_name).c_str())));
  }
  if (version < netcnf::kOldestVersion) RaiseForeign(file_name);
  if (version == kCurrentVersion) {
    const std::string identity(reinterpret_cast<const char*>(header), netcnf::kIdentitySize);
    // The record passed in must have the current layout, as its length is the measure here. The
    // data must fill the rest of the file exactly, whereas an older file may have bytes left over.
    if (length != record.RecordLen() || left != length ||
        !CompareNetCnfID(identity, CreateNetCnfID()))
      RaiseForeign(file_name);
    // The identity is tested first, so another project's file is called foreign rather than
    // damaged.
    if (DataCrc(data, length) != U32(header + netcnf::kCrcOffset))
      core::Raise(EInvalidDBMSSetting(core::Format(
          "Конфигурационный файл \"%s\" повреждён.\rОткорректируйте настройки СУБД.",
          std::string(file_name).c_str())));
    record.SetToData(data);
  } else {
    // The file's own version decides the layout for reading; its data would land in the wrong
    // fields if put straight into the current record.
    core::Owned<tMemRecord> old = InitNetConfigureEx(version);
    if (length != old->RecordLen() || left < length) RaiseForeign(file_name);
    old->SetToData(data);
    CopyOldFields(*old, record);
  }
  // These three fields do not take their values from the file; a layout without them is left
  // alone.
  if (Find(record, "Transakt") > 0) SetBool(record, "Transakt", true);
  if (Find(record, "BaseDir") > 0) SetText(record, "BaseDir", "");
  if (Find(record, "TrtPath") > 0) SetText(record, "TrtPath", "");
  // Clamping comes after both ways of reading and before the event, so handlers see values within
  // range.
  ClampToRanges(record, file_name);
  SendRecordEvent(kEvNetCnfLoaded, record);
  return true;
}

void LoadDBMSSetting(tMemRecord& record) {
  std::string name = GetNetCnfFileName();
  if (!core::FileExists(name)) {
    std::string program = core::SystemFileName(platform::GetEnv().ProgramFilePath());
    const size_t slash = program.find_last_of("/\\");
    const size_t dot = program.find_last_of('.');
    // Only a dot after the last slash starts an extension: "C:\app.v2\prog" stays whole and gives
    // "C:\app.v2\prog.NET".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      program.resize(dot);
    name = program + ".NET";
  }
  // The result is not needed: when this file is absent too, the record keeps its defaults.
  LoadDBMSSettingFrom(name, record);
}

namespace {

core::Owned<tMemRecord> GetConfigured(std::string_view file_name, bool given) {
  // Defaults go in first, so a missing file or a field absent from an old one still leaves a
  // usable value.
  core::Owned<tMemRecord> record = CreateDBMSSetting();
  try {
    if (given)
      LoadDBMSSettingFrom(file_name, *record);
    else
      LoadDBMSSetting(*record);
  } catch (const EInvalidDBMSSetting& e) {
    core::MessageBox(e.Message(), 1026);
    // Starts again from fresh defaults, so nothing from the refused load can remain.
    record = CreateDBMSSetting();
    const std::string name = given ? std::string(file_name) : GetNetCnfFileName();
    // The test relies on the exception having kept its derived type when it was thrown.
    if (dynamic_cast<const ENewerDBMSSetting*>(&e) != nullptr) {
      // A later program's file: its settings are not ours to drop.
      core::LogPrintLn(core::Format("%s: a newer configuration, the defaults are used",
                                    name.c_str()));
    } else {
      // The damaged file is kept for whoever looks into it.
      if (core::FileExists(name)) {
        const std::string aside = name + ".bak";
        // An earlier copy is removed to free the name, so one file at most is kept aside.
        if (core::FileExists(aside)) core::DeleteFileE(aside);
        core::RenameFileE(name, aside);
      }
      tEvent_NetCnfDialog dialog;
      dialog.Record = record.get();
      core::SendEvent(core::GetAppEventList(), kEvNetCnfDialog, &dialog);
      // A Result of 1 skips the save; otherwise the record, with whatever the dialog changed in
      // it, is written under the name that the renaming has freed.
      if (dialog.Result != 1) SaveNetConfigureTo(name, *record);
    }
  }
  // Sent whether the values came from a file or are the defaults.
  SendRecordEvent(kEvNetCnfGot, *record);
  return record;
}

}  // namespace

core::Owned<tMemRecord> GetNetConfigureFrom(std::string_view file_name) {
  return GetConfigured(file_name, true);
}

core::Owned<tMemRecord> GetNetConfigure() {
  return GetConfigured({}, false);
}

// Always writes the current version number, so the record must have the current layout; with
// another one the length test at the next load would refuse the file.
void SaveNetConfigureTo(std::string_view file_name, tMemRecord& record) {
  // Handlers run before the length and data are taken, so their changes reach the file.
  SendRecordEvent(kEvNetCnfSaving, record);
  const uint32_t length = record.RecordLen();
  std::vector<uint8_t> bytes(netcnf::kHeaderSize + length, 0);
  const std::string identity = CreateNetCnfID();
  std::memcpy(bytes.data(), identity.data(), netcnf::kIdentitySize);
  StoreInt(bytes.data() + netcnf::kVersionOffset, kCurrentVersion, 2);
  StoreInt(bytes.data() + netcnf::kLengthOffset, static_cast<int32_t>(length), 2);
  record.GetData(bytes.data() + netcnf::kHeaderSize);
  // Computed last, over the data already copied into the buffer and without the header, just as
  // loading checks it.
  StoreInt(bytes.data() + netcnf::kCrcOffset,
           static_cast<int32_t>(DataCrc(bytes.data() + netcnf::kHeaderSize, length)), 4);
  core::Owned<core::tStream> s(new core::tDosStream(file_name, core::kStreamCreateMode));
  s->WriteRaw(bytes.data(), bytes.size());
  s->Flush();
}

void SaveNetConfigure(tMemRecord& record) {
  SaveNetConfigureTo(GetNetCnfFileName(), record);
}

void GetConfField(tIARecord& record, std::string_view key, void* buffer) {
  const int n = record.FieldFromName(key);
  // An unknown key leaves the buffer untouched, so the caller should fill it beforehand.
  if (n > 0) record.GetField(n, buffer);
}

// Makes a record's values current for the program. Fields missing from the record leave the
// present values as they are.
void ActualizeNetConfigure(tIARecord& record) {
  auto num = [&](const char* key, auto& target) {
    const int n = record.FieldFromName(key);
    if (n > 0) target = static_cast<std::remove_reference_t<decltype(target)>>(
                   record.GetAsIntegerByNumber(n));
  };
  if (int n = record.FieldFromName("NetName"); n > 0)
    g_current.station_name = record.GetAsStringByNumber(n);
  if (int n = record.FieldFromName("ConstOpen"); n > 0)
    SetConstOpenOverride(record.GetAsBooleanByNumber(n) ? 4 : 0);
  num("HoldCount", g_current.hold_count);
  num("HoldDelay", g_current.hold_delay);
  num("TransKvant", g_current.trans_kvant);
  num("FreqSec", g_current.freq_sec);
  num("ПерСинхр.", g_current.sync_period);
  if (int n = record.FieldFromName("TimeServer"); n > 0)
    g_current.time_server = TrimBlanks(record.GetAsStringByNumber(n));
  // Must stay after the assignments, because both functions calculate from the values just stored.
  core::SetRetrySettings(static_cast<uint32_t>(NetStationsFactor()) * 55,
                         static_cast<uint32_t>(NetTimeOutSeconds()));
}

int16_t NetTimeOutSeconds() {
  // The total waiting time divided by 20000: 100 tries of 1000 give 5, while 10 tries of 100 give
  // 0 and are raised to 1. The product is formed in 64 bits so it cannot overflow before the
  // clamp.
  const int64_t v = int64_t{g_current.hold_count} * g_current.hold_delay / 20000;
  return static_cast<int16_t>(std::clamp<int64_t>(v, 1, INT16_MAX));
}

int16_t NetStationsFactor() {
  // Adding 333 rounds the division by 334 up: a delay of 1002 gives 3 and 1003 gives 4. Shorter
  // delays are raised to 3.
  const int64_t v = (int64_t{g_current.hold_delay} + 333) / 334;
  return static_cast<int16_t>(std::clamp<int64_t>(v, 3, INT16_MAX));
}

}  // namespace dblayer
