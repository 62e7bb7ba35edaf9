// The packing options: ten fields of the project configuration record, their defaults, the
// checks they must pass and the dialog "Параметры фоновой упаковки" (command 17901) that
// edits a copy of the record, with the panel of free and needed space of the two drives.
#ifndef PACKER_PACK_OPTIONS_H_
#define PACKER_PACK_OPTIONS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "dblayer/records.h"

namespace packer {

inline constexpr uint16_t cmPackOptions = 17901;

// The names the program reads the options by.
inline constexpr const char* kOptDataBase = "ИмяБД";
inline constexpr const char* kOptTempDirectory = "ВрмКатСт";
inline constexpr const char* kOptByTimes = "ТипРасп";
inline constexpr const char* kOptTimes = "СписВрем";
inline constexpr const char* kOptMaxLog = "МахЖурн";
inline constexpr const char* kOptPeriod = "ПериодПров";
inline constexpr const char* kOptLogTable = "ПровТабл";
inline constexpr const char* kOptAskRestart = "ЗапросРест";
inline constexpr const char* kOptMoveInHotPhase = "УпакСБД";
inline constexpr const char* kOptUnit = "ЕдиницИзм.";

// The options as the record holds them, texts trimmed.
struct tPackOptions {
  std::string data_base;
  std::string temp_directory;
  bool by_times = true;
  std::string times;
  int32_t max_log = 1000;
  uint8_t period = 10;
  std::string log_table;
  bool ask_restart = true;
  bool move_in_hot_phase = true;
  uint8_t unit = 0;  // 0 records, 1 kilobytes
  bool operator==(const tPackOptions&) const = default;
};
tPackOptions ReadPackOptions(dblayer::tRecord& record);
void WritePackOptions(const tPackOptions& options, dblayer::tRecord& record);

// The checks of the dialog's OK, in order: the time list or the log parameters of the chosen
// schedule, then the free space. The first failure shows its message.
bool ValidatePackOptions(const tPackOptions& options);

// One line of the space panel: drive, free and needed megabytes.
std::string DiskPanelLine(std::string_view drive, int64_t free_mb, int64_t need_mb);

// What a drive shows in the panel; empty `shown` when the path has none.
struct tPanelDrive {
  std::string shown;
  uint64_t device = 0;
  int64_t free_mb = 0;
};
// The drive of a path, by its device, shown by its mount point.
tPanelDrive PanelDriveOf(std::string_view path);

// The panel's logic: the needs estimated again when the description changes, exchanged when
// only the placement of packed data changes, and the text of one or two lines.
class tDiskSpaceInfo {
 public:
  // True when anything changed and the text was made again.
  bool Update(std::string_view description_file, std::string_view temp_directory,
              bool move_in_hot_phase);
  const std::string& Text() const { return text_; }
  int64_t TempNeed() const { return temp_need_; }
  int64_t DataBaseNeed() const { return db_need_; }

 private:
  std::string text_;
  int64_t temp_need_ = 0;
  int64_t db_need_ = 0;
  std::string last_temp_drive_;
  std::string last_name_;
  bool last_move_ = false;
  bool known_ = false;
};

// The state the options dialog edits: the copy of the configuration record and the values
// of its controls. The dialog's views call these; the form knows no views.
class tPackOptionsForm {
 public:
  explicit tPackOptionsForm(dblayer::tRecord& source);
  ~tPackOptionsForm();
  tPackOptionsForm(const tPackOptionsForm&) = delete;
  tPackOptionsForm& operator=(const tPackOptionsForm&) = delete;

  tPackOptions values;
  // 0 the time list, 1 the log size.
  int ScheduleItem() const { return values.by_times ? 0 : 1; }
  // True when the panel's text changed.
  bool Refresh();
  const std::string& PanelText() const { return panel_.Text(); }
  // OK: the values into the copy and checked; false keeps the dialog open, as does a named
  // database that OpenNamedDataBase could not open.
  bool Accept();
  // After an accepted dialog: the configuration record takes the copy's data.
  void CommitTo(dblayer::tRecord& target);
  // The database named in `ИмяБД`, kept open while the dialog lives.
  void OpenNamedDataBase();

 private:
  dblayer::tIARecord* copy_ = nullptr;
  tDiskSpaceInfo panel_;
  std::string opened_;
};

// Builds the dialog over the form; the default builds it from its template tree, whose schema
// goes with the dialog. The setter answers the builder installed before.
using tPackOptionsDialogBuilder = std::function<cellui::tDialog*(tPackOptionsForm&)>;
tPackOptionsDialogBuilder SetPackOptionsDialogBuilder(tPackOptionsDialogBuilder builder);
cellui::tDialog* MakePackOptionsDialog(tPackOptionsForm& form);
// Command 17901: true when the user accepted and the record took the options; they are then
// written to the project's configuration file at once, as the program's end writes it.
bool PackOptionsDialog();

// The choice of a description file ("*.zst"): its directory relative to the current one, a
// backslash and the name. False when nothing was chosen.
bool SelectDataBaseFile(std::string& value);

// The unit: the fields on "909W0JUOX", defaults on "9D1A6QCYP", command 17901 hooked into
// the application's "49SDXB700" on "KQ57V87TC".
void InitPackOptions();
void DonePackOptions();

}  // namespace packer

#endif  // PACKER_PACK_OPTIONS_H_
