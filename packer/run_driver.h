// The packing command (17900): the options read and checked, the protocol "Vetlan.PRT" opened,
// then one run at once or a loop of runs each started by the schedule: a list of start times
// of the day, or the size of one table's change log measured every few minutes. The driver
// also shows the packer's progress and offers to interrupt it.
#ifndef PACKER_RUN_DRIVER_H_
#define PACKER_RUN_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/progress.h"
#include "core/sobject.h"
#include "packer/pack_utils.h"

namespace packer {

inline constexpr uint16_t cmPackDataBase = 17900;
inline constexpr const char* kProtocolFileName = "Vetlan.PRT";

// The user cancelled the wait for the schedule.
using core::ESException;
class EBreakVetlan : public ESException {
  VT_EXCEPTION_CLASS_BODY(EBreakVetlan, ESException)
};

// Start times of the day in seconds since midnight, ascending, each once.
class tTimesCollection {
 public:
  void Insert(int32_t seconds);
  int Count() const { return static_cast<int>(items_.size()); }
  int32_t At(int index) const { return items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<int32_t> items_;
};

// The words of the text (blanks, commas, semicolons between) as times "hh:nn" or "hh:nn:ss",
// each not earlier than the one before. False with the warning shown; the times go into
// `times` when given.
bool CheckTimeList(std::string_view text, tTimesCollection* times);
// False with the warning shown for an empty table, a limit not above 0 or a period 0.
bool CheckLogParam(std::string_view table, int32_t limit, int32_t period);

class tZnDBPacker;

class tVisVetlanDB : public core::tSObject {
  VT_CLASS(tVisVetlanDB)
 public:
  tVisVetlanDB() = default;
  ~tVisVetlanDB() override;

  // The whole command.
  void Work();
  // The packer's progress routine: at most one display a second; may raise EUserInterrupt,
  // also when the program is ending (the run stops there, unless it holds the database alone).
  void VisualizeVetlan(const std::string& text, long double ratio);
  // The packer's wait poll: on the status line what the exclusive start does (`starting`),
  // else the step last reported; the window's cancel looked at; may raise EUserInterrupt.
  void PollWindow(const std::string& starting);
  // One check of the schedule after a second's wait: true when a run must start. `value` is
  // the index of the next start time, or the largest log size measured so far.
  bool CheckStartEvent(int32_t& value);
  // Waits until the schedule says start; false when it cannot be prepared.
  bool WaitForSchedule();
  bool PrepareSchedule();

  // The options as Work read them.
  std::string description_file;
  std::string temp_directory;
  bool scheduled = false;
  bool ask_before_exclusive = true;
  bool move_in_hot_phase = true;

  std::string log_table;
  int32_t last_check = 0;  // seconds of the day
  int32_t runs_done = 0;
  int32_t last_progress = 0;  // milliseconds of the day
  std::string last_text;      // the step last reported, shown or not
  uint8_t schedule_kind = 1;  // nonzero: time list
  int32_t unit = 0;           // 0 records, 1 kilobytes
  int32_t log_limit = 0;
  uint8_t check_period = 10;  // minutes
  std::unique_ptr<tTimesCollection> start_times;

 private:
  bool CheckParams();
  void ReadOptions();
  void CloseProgress();
  // Whether the program's end stops the run now: not while it holds the database alone.
  bool StopsForEnd() const;
  core::tProgress* progress_ = nullptr;
  // The run under way, while Pack runs.
  tZnDBPacker* packer_ = nullptr;
  // The start time that started the last run, and its day: a run that ends inside the same
  // slot's window does not start it again.
  int32_t started_slot_ = -1;
  uint16_t started_day_ = 0;
};

// The protocol's line after "Упаковка не завершена!" when the program's end stopped the run:
// the signal, the terminal gone, or the quit accepted.
std::string ProgramEndLine();

// Creates a driver, runs Work and frees it.
void RunVetlan();
// The database of the options, made the current one after clearing the desktop.
dblayer::tASubd* OpenBd(std::string_view description_file);

// The unit: on "KQ57V87TC" hooks command 17900 into the application's "49SDXB700".
void InitRunDriver();
void DoneRunDriver();

}  // namespace packer

#endif  // PACKER_RUN_DRIVER_H_
