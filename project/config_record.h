// The project configuration record: one record of named fields holding every setting of the
// program. Units add their fields on "909W0JUOX", give them defaults on "9D1A6QCYP" and read
// them by name; a change is announced with "9PSOCWV8H". Fields whose specific word has bit 0
// or bit 1 set are project defaults, kept in the project configuration file.
#ifndef PROJECT_CONFIG_RECORD_H_
#define PROJECT_CONFIG_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/named_events.h"
#include "dblayer/records.h"

namespace project {

// Events on the application event list.
inline constexpr const char* kEvConfigDefine = "909W0JUOX";    // data: the tRecord being built
inline constexpr const char* kEvConfigDefaults = "9D1A6QCYP";  // no data
inline constexpr const char* kEvConfigChanged = "9PSOCWV8H";   // no data
inline constexpr const char* kEvMayConfigDialog = "D5G7BOTOO"; // data: uint8_t result
inline constexpr const char* kEvRunConfigDialog = "L1RCKW6TC"; // data: uint8_t result
inline constexpr const char* kEvUpperCaseFlag = "FFR73B7ZO";   // data: uint8_t
// On the record's own event list: where a field's value lives.
inline constexpr const char* kEvGetFieldAddr = "640OT0ANC";

// Specific-word bits of configuration fields.
inline constexpr uint32_t kSpecProjectDefault = 0x3;  // either bit: kept in the ".CNF" file
inline constexpr uint32_t kSpecCommonGroup = 0x3;
inline constexpr uint32_t kSpecPrintGroup = 0x2;
inline constexpr uint32_t kSpecExported = 0x10;  // a parameter of requests
// The display flag of a field the defaults dialog does not show.
inline constexpr uint8_t kVizHidden = 0x80;

// Payload of "640OT0ANC".
struct tEvent_GetFieldAddr {
  uint16_t Field = 0;
  uint8_t* Address = nullptr;
};

class tConfigRecord : public dblayer::tMemRecord {
  VT_CLASS(tConfigRecord)
 public:
  tConfigRecord() = default;
  void EventListChange(std::string_view id, core::tEventInfo* info) override;
  // Asks "640OT0ANC"; the record's own address unless a handler places the value elsewhere.
  uint8_t* IntGetFieldAddr(int n) override;

 private:
  void default_GetFieldAddr(core::tEventCall& call);
  core::tEventInfo* addr_event_ = nullptr;
};

// The program's record; null before InitConfigure and after CloseAndExit.
tConfigRecord* ConfigRecord();

void InitConfigure();
void UpdateConfigure();
// The field number of a name (aliases count); 0xFFFE without a record, negative when unknown.
int IsDefault(std::string_view name);
// Raw field contents: text with its zero byte, numbers in their width.
bool TryGetDefaults(std::string_view name, void* value);
// An unknown name raises the logged EError "Не найдено поле конфигурации <name>".
void GetDefaults(std::string_view name, void* value);
// Copies the value when the field exists; announces the change always.
void SetDefaults(std::string_view name, const void* value);
// Number fields (codes 4, 7, 9 to 13) as integers; false when the field is missing.
bool TryGetDefaultInt(std::string_view name, int32_t& value);
void SendPrjConfigUpdated();
bool AllowPrjConfigDialog();
// True when the user accepted the defaults dialog.
bool ConfigureDialog();
void CloseAndExit();

// The session's user level as the defaults dialog checks it (0 the most rights).
int CurrentUserLevel();

// The common fields' unit: its handlers of define, defaults, changed and upper-case flag.
void InitCnfDef();
void DoneCnfDef();

}  // namespace project

#endif  // PROJECT_CONFIG_RECORD_H_
