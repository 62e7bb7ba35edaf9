// The shared transaction log "ZARNEX.TRT" (layout in trans_log_format.h): the list of open
// transactions of every station, read and rewritten under the byte lock of its head. The
// encoder and decoder are pure so that the layout is tested against fixed bytes.
#ifndef ENGINE_TRANS_LOG_H_
#define ENGINE_TRANS_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/db_file.h"
#include "engine/result_codes.h"
#include "engine/table.h"

namespace engine {

// Identifier: 16-bit sequence number, then 32-bit expiry in seconds since 2000-01-01 00:00
// local time. Expiry 0: empty.
tTransId MakeTransId(uint16_t sequence, uint32_t expiry);
uint16_t TransSequence(const tTransId& id);
uint32_t TransExpiry(const tTransId& id);
inline bool IsEmptyTransId(const tTransId& id) {
  return TransExpiry(id) == 0;
}
// Not empty and expired before `now`.
inline bool IsDeadTransId(const tTransId& id, uint32_t now) {
  return !IsEmptyTransId(id) && TransExpiry(id) < now;
}
// Now on the replaceable clock, in seconds since 2000-01-01 00:00 local time.
uint32_t TransNow();

// One transaction in the log.
struct tTransData {
  std::string station;
  tTransId id{};
  std::vector<std::string> tables;  // full names: directory, delimiter, base name
  bool operator==(const tTransData&) const = default;
};

// The most memory a decoded log may take, and so the longest log file read: a log of sound
// stations lists a few open transactions; far beyond this it can only be damaged.
inline constexpr size_t kTransLogMaxDecoded = size_t{16} << 20;
// What a read of the log asks for at least: a log of a few open transactions fits.
inline constexpr int32_t kTransLogReadAhead = 4096;
// The first page of the log, which a view of it shows whole (past the file's end as zero):
// a log seen no longer than this is looked at there before it is read.
inline constexpr size_t kTransLogViewBytes = 4096;

std::vector<uint8_t> EncodeTransLog(const std::vector<tTransData>& list);
// -105 for a damaged image (also one that would decode to more than kTransLogMaxDecoded, or
// whose table entry points anywhere but at the start of a directory string); `list` then
// holds what was read before the damage (nothing when the last byte is not zero).
tZnResult DecodeTransLog(const uint8_t* bytes, size_t size, std::vector<tTransData>& list);

class tTransLog {
 public:
  tTransLog() = default;
  ~tTransLog();
  tTransLog(const tTransLog&) = delete;
  tTransLog& operator=(const tTransLog&) = delete;

  void SetParam(const std::string& station, const std::string& path, uint16_t mode);
  bool Available() const { return (mode_ & 1) != 0; }
  bool Exclusive() const { return (mode_ & 8) != 0; }
  // Opens (creating) and checks the file; a file that fails its check is renamed aside
  // and a fresh one made, once.
  tZnResult Activate();
  void Close();
  // Whole file into the list; -105 with the list as far as it read.
  tZnResult ReadTransLog();
  // Copies the file as it is to the first free "ZARNEX.Bnn" beside it: a damaged log is kept
  // for inspection while the stations go on sharing the mended one in its place.
  void KeepAside();
  // Writes the list when it changed.
  tZnResult WriteTransLog();
  tZnResult LockTransLogHead();
  void UnLockTransLogHead();
  // Lets go of the head lock and ends the transaction `id` (ReleaseLive): in one call when
  // nothing else of this object is held from the head to its bytes.
  void UnLockTransLogHeadAndRelease(const tTransId& id);
  bool HeadLocked() const { return depth_ > 0; }

  // The transaction listing `full_name`, or null.
  const tTransData* UsedInTrans(const std::string& full_name) const;
  // A new transaction of this station, listed, its identifier in `id`: the smallest sequence
  // number that no listed transaction uses and no live station holds, expiry now +
  // `time_out` seconds. Its sequence byte is held until ReleaseLive. -1 (error recorded,
  // nothing listed) when no byte can be taken.
  tZnResult CreateTrans(uint32_t time_out, tTransId& id);
  void ReleaseLive(const tTransId& id);
  // Whether `id` is a transaction of this log object (its sequence byte held here).
  bool HoldsLive(const tTransId& id) const;
  // Whether the station of the transaction `id` is gone: it no longer holds the sequence
  // byte. Never for a transaction of this log object, nor without the byte locks.
  bool OwnerGone(const tTransId& id);
  // Waits up to `millis` for the station holding `id`'s sequence byte to let it go; true
  // when it did (its transaction ended, or it died).
  bool WaitTransEnd(const tTransId& id, uint32_t millis);
  // Holds the commit byte of this object's transaction `id` while its changes go to the
  // device before the head is taken: false (nothing held) without the byte locks, or while
  // another station tests the byte (the transaction may then be taken for expired, which the
  // commit finds under the head).
  bool BeginCommit(const tTransId& id);
  void EndCommit(const tTransId& id);
  // Whether the transaction `id` is being published: its commit byte is held (by any
  // station, this object included). Such a transaction is never rolled back for its expiry.
  bool Committing(const tTransId& id);
  // Nested holders of the head lock.
  int HeadDepth() const { return depth_; }
  tTransData* FindTrans(const tTransId& id, const std::string& station);
  bool Exists(const tTransId& id) const;
  void Delete(const tTransId& id);
  // A transaction of this object that ended, whose entry the write that should have removed
  // it failed to: reads leave the entry out (while the file lists it unchanged and no other
  // process holds its sequence byte), so the next write removes it. It is never taken for an
  // open or a dead transaction, and its sequence number is not given out meanwhile.
  void Finished(const tTransData& entry);
  std::vector<tTransData>& List() { return list_; }
  void MarkChanged() { changed_ = true; }
  const std::string& Station() const { return station_; }
  const std::string& Path() const { return path_; }

 private:
  static constexpr int kAsideNames = 100;
  tZnResult OpenAndCheck();
  // Leaves the finished entries out of the list just read.
  void LeaveOutFinished();
  std::string AsideName(int n) const;
  // What was read or written under the head lock: kept with its list for the next look.
  void Remember(const uint8_t* bytes, size_t size);
  void Forget();
  // Under the head lock: whether the view shows the log as last read or written here.
  bool SeenUnchanged();
  std::string path_;
  std::string station_ = "USER";
  uint16_t mode_ = 0;
  tDBFile* file_ = nullptr;
  std::vector<tTransData> list_;
  std::vector<uint16_t> live_;  // sequence bytes held for this object's transactions
  std::vector<uint16_t> committing_;  // commit bytes held
  std::vector<tTransData> finished_;  // see Finished
  int32_t length_ = -1;               // the file's length as last read or written, or -1
  // The log as last read or written here (empty: not known) and what it decodes to. Under
  // the head lock nobody else writes it: while its view shows these bytes the log is these
  // bytes (a sound log ends where its counts say, so no longer one starts with them).
  std::vector<uint8_t> seen_;
  std::vector<tTransData> seen_list_;
  const uint8_t* view_ = nullptr;  // of the first page; null: remote, or not mappable
  bool view_tried_ = false;
  int depth_ = 0;               // nested holders of the head lock
  bool locked_ = false;
  bool changed_ = false;
};

}  // namespace engine

#endif  // ENGINE_TRANS_LOG_H_
