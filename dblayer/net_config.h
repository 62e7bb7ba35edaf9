// The network configuration: the settings every program of a project starts the engine with,
// held in a typed record titled "Сетевые настройки" and stored in the project's ".NET" file
// (drawn in dblayer/net_config_format.h). Reading it makes its values current for the whole
// program: station name, view-only mode, retries of file operations, clock settings.
//
// Nothing read from the file is ever run: the old versions' time command is only searched
// for a server name.
#ifndef DBLAYER_NET_CONFIG_H_
#define DBLAYER_NET_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/owned.h"
#include "dblayer/records.h"

namespace dblayer {

// A foreign, damaged or newer configuration file.
class EInvalidDBMSSetting : public core::EError {
 public:
  using EError::EError;
  const char* ClassName() const noexcept override { return "EInvalidDBMSSetting"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// Events of the configuration, sent to the application's event list.
inline constexpr const char* kEvGetNetCnfFilename = "75ESVHHBM";  // tEvent_GetNetCnfFilename
inline constexpr const char* kEvCreateNetCnfID = "KNH26HRLE";     // char[30]
inline constexpr const char* kEvCompareNetCnfID = "A1O0306IA";    // tEvent_CompareNetCnfID
inline constexpr const char* kEvNetCnfLoaded = "C1W4P2R7K";       // tMemRecord*
inline constexpr const char* kEvNetCnfGot = "CREX1FRR4";          // tMemRecord*
inline constexpr const char* kEvNetCnfSaving = "CENIV99HC";       // tMemRecord*
inline constexpr const char* kEvNetCnfDialog = "2MPG2R0MO";       // tEvent_NetCnfDialog

struct tEvent_GetNetCnfFilename {
  std::string FileName;
};
struct tEvent_CompareNetCnfID {
  char First[30];
  char Second[30];
  uint8_t Result = 0;
};
struct tEvent_NetCnfDialog {
  tMemRecord* Record = nullptr;
  uint8_t Result = 0;  // 1: accepted (and saved by the dialog)
};

// The program-wide values made current by ActualizeNetConfigure; the defaults of the fields
// marked "current" come from here.
struct NetCurrentValues {
  std::string station_name = "USER";
  uint16_t trans_kvant = 1;
  uint8_t freq_sec = 5;
  uint16_t hold_count = 100;
  int32_t hold_delay = 1000;
  std::string time_server;
  uint16_t sync_period = 120;  // minutes
};
const NetCurrentValues& CurrentNetValues();
// Back to the start values (a new program run).
void ResetNetValues();

// The empty layout of a file version (257 to 268), with a zeroed area.
core::Owned<tMemRecord> InitNetConfigureEx(int version);
// The current layout with its defaults.
core::Owned<tMemRecord> CreateDBMSSetting();

std::string GetNetCnfFileName();
// 30 bytes.
std::string CreateNetCnfID();
bool CompareNetCnfID(std::string_view a, std::string_view b);

// Reads the file into a record made by CreateDBMSSetting. A missing file leaves the defaults
// and answers false. Raises EInvalidDBMSSetting for a foreign, damaged or newer file; values
// outside a field's range are clamped, and the clamp logged.
bool LoadDBMSSettingFrom(std::string_view file_name, tMemRecord& record);
// From GetNetCnfFileName, else the ".NET" beside the program.
void LoadDBMSSetting(tMemRecord& record);
// The configuration as programs use it; the caller owns it. A damaged file is kept as ".bak"
// and rewritten with the defaults; a newer one is never overwritten (defaults in memory).
core::Owned<tMemRecord> GetNetConfigureFrom(std::string_view file_name);
core::Owned<tMemRecord> GetNetConfigure();
// Writes the file as version 268.
void SaveNetConfigureTo(std::string_view file_name, tMemRecord& record);
void SaveNetConfigure(tMemRecord& record);

// Copies the field's stored value into the buffer; nothing without such a field.
void GetConfField(tIARecord& record, std::string_view key, void* buffer);
void ActualizeNetConfigure(tIARecord& record);

// The engine's retry parameters made from the current HoldCount and HoldDelay.
int16_t NetTimeOutSeconds();    // max(1, trunc(count × delay / 20000))
int16_t NetStationsFactor();    // max((delay + 333) div 334, 3)

}  // namespace dblayer

#endif  // DBLAYER_NET_CONFIG_H_
