// One packing run of a multi-user database (`tZnDBPacker`): the hot phase copies every table
// with a non-empty change log into a temporary database, packs it there and puts the packed
// files into "$TECHTAB" beside the live table; the short exclusive phase lets the engine put
// each packed table in place with the changes made meanwhile, or packs the table in place
// when its data file changed. Every step goes to the protocol "Vetlan.PRT".
#ifndef PACKER_DB_PACKER_H_
#define PACKER_DB_PACKER_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_open.h"
#include "core/object_stream.h"
#include "dblayer/dbms.h"
#include "core/owned.h"
#include "engine/engine.h"

namespace packer {

class tBinDataPackInfo;
class tMovedFilesFlush;

// A text and a ratio 0..1; may raise EUserInterrupt.
using tPackProgress = std::function<void(const std::string& text, long double ratio)>;

// What tells whether a table's data file changed: compared whole.
struct tDataAge {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified_nanos = 0;
  bool operator==(const tDataAge&) const = default;
};
tDataAge FileDataAge(std::string_view file_name);

struct tPackTableItem {
  tDataAge data_age;
  uint8_t binary = 0;
  std::string name;
};

class tZnDBPacker {
 public:
  tZnDBPacker(dblayer::tASubd* database, std::string_view temp_directory, bool move_in_hot_phase,
              tPackProgress progress, core::tStream* protocol, bool ask_before_exclusive);
  ~tZnDBPacker();
  tZnDBPacker(const tZnDBPacker&) = delete;
  tZnDBPacker& operator=(const tZnDBPacker&) = delete;

  // One run: true when it completed; exceptions pass after the clean-up.
  bool Pack();

  const std::string& DescriptionFile() const { return description_file_; }
  // The tables the run left as they were, the reason for each in the protocol.
  const std::vector<std::string>& NotPacked() const { return not_packed_; }
  // Looked at while the engine waits for a file another program holds, from the start of the
  // run to the exclusive start included (never while tables are merged): the run's window,
  // whose cancel it raises as EUserInterrupt. The wait then ends and the exception passes on.
  // Its argument: in the exclusive start, what the start does (empty before it: the step
  // last reported is the one waiting).
  using tWaitPoll = std::function<void(const std::string& starting)>;
  void SetWaitPoll(tWaitPoll poll) { wait_poll_ = std::move(poll); }
  // The engine's wait for the other stations, shown as the run's current step.
  void hnd_EngineWait(core::tEventCall& call);
  // The run's own folder inside the temporary directory.
  const std::string& WorkDirectory() const { return work_directory_; }
  // Whether the run holds the database alone to put the packed tables in place: the program's
  // end does not stop the run then, the phase finishes first.
  bool InExclusivePhase() const { return exclusive_; }

 private:
  bool ProceedingDB(bool& tables_to_merge);
  // The hot phase of the table, the i-th of d: copied, packed, moved when the run moves so.
  bool ProceedingTable(const std::string& name, int i, long double d);
  // A table whose hot phase failed: the reason in the protocol, its copies and packed files
  // gone, the live table as it was.
  void AbandonTable(const std::string& name, const std::exception& e);
  // The work folder made and marked, the description copied there; raises, naming what failed.
  void CopySchema();
  bool PackTempDB(const std::string& name);
  bool CopyTempDBToMainDB(const std::string& name);
  bool AddNewChanges(bool& interrupted);
  void MoveLog(dblayer::TSubSchema& table);
  // The table packed in place after its merge failed; `failure`, when given, is what failed,
  // told in the protocol with the line that says so.
  void StandardPack(dblayer::TSubSchema& table, const std::string& name,
                    const std::exception* failure);
  tPackTableItem* FindItem(std::string_view name);
  std::string TempTableDirectory(const dblayer::TSubSchema& table) const;
  void DeletePlaced(const std::string& name);
  void DeleteAllPlaced() noexcept;
  void Report(const std::string& text, long double ratio);
  // The engine's retry-wait poll: calls the run's wait poll; what that raised (the user's
  // cancel) stops the wait and is raised again after the engine's call.
  static bool PollWait(void* self);
  // Runs the work with that poll in place.
  bool Polled(const std::function<bool()>& work);
  void Line(std::string_view text);
  void TimedLine(std::string_view label, int32_t millis);
  void SyncProtocol();
  void HoldDescription();
  void ReleaseDescription() noexcept;
  void GuardTable(const std::string& name, const std::string& full_name);
  void ReleaseGuards() noexcept;
  bool MarkWorkDirectory();
  void ReleaseMarker() noexcept;
  void MendLeftMaintenance();
  void FinishMovedFlushes();

  core::tStream* protocol_;
  long double progress_base_ = 0;
  tWaitPoll wait_poll_;
  std::exception_ptr wait_stop_;
  std::string engine_wait_text_;
  std::vector<tPackTableItem> tables_;
  dblayer::tASubd* database_;
  core::Owned<dblayer::TSchemaDef> temp_database_;
  std::string temp_directory_;
  std::string work_directory_;
  std::string description_file_;
  bool move_in_hot_phase_;
  tPackProgress progress_;
  int32_t pack_time_ = 0;
  int32_t copy_time_ = 0;
  int32_t transfer_time_ = 0;
  bool ask_before_exclusive_;
  bool exclusive_ = false;
  // Tables whose packed files this run put in "$TECHTAB" and has not merged yet.
  std::set<std::string> placed_;
  // The flushes of packed files moved beside their tables in the hot phase, waited for at its
  // end.
  std::vector<std::unique_ptr<tMovedFilesFlush>> moved_flushes_;
  std::vector<std::string> not_packed_;
  // The packs of the tables with binary data, by name, until merged or given up.
  std::map<std::string, std::unique_ptr<tBinDataPackInfo>> bin_packs_;
  // Shared opens of the live tables whose packed copies wait in "$TECHTAB": a pack in place
  // by another station needs the table alone, so it cannot meet them.
  std::vector<engine::tTableHandle> guards_;
  core::FileHandle lock_ = core::kInvalidHandle;
  core::FileHandle held_ = core::kInvalidHandle;
  // The marker of the run's own folder, its first byte locked while the run lives.
  core::FileHandle marker_ = core::kInvalidHandle;
};

// Clears the temporary directory of a run's own folder that outlived its run (a run killed
// before its clean-up): true when the directory is empty afterwards. A folder whose run still
// lives, a folder without the run's marker and any other file are left as they are.
bool ClearLeftWorkDirectory(std::string_view temp_directory);

// The milliseconds from `start` to `end` of the day, passing midnight when negative.
int32_t DayInterval(int32_t start, int32_t end);
// "hh:nn:ss" of a count of milliseconds.
std::string HoursText(int32_t millis);

}  // namespace packer

#endif  // PACKER_DB_PACKER_H_
