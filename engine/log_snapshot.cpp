// Change-log snapshots, their sharing and counting, and the incremental build of their
// difference lists.
#include "engine/log_snapshot.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/file_routines.h"
#include "engine/runtime.h"
#include "engine/trans_log.h"

namespace engine {

namespace {

// An upper bound only: BuildLists reads fewer entries at once when amMemoLeft() reports less room.
constexpr uint32_t kMaxEntryBlock = 9102;  // entries read at once: 54,612 bytes

// Looks only at the leading record number, so the same order serves 3-byte deletions and 6-byte
// changes. The values are compared, not subtracted, because an unsigned difference would wrap.
int CmpNumber(intptr_t, const void* a, const void* b) {
  const uint32_t x = ReadRecNum(static_cast<const uint8_t*>(a));
  const uint32_t y = ReadRecNum(static_cast<const uint8_t*>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// The order given to finished lists; with it FindValue can look a record up by number alone,
// whatever image position follows.
tCmpMethod NumberOrder() {
  tCmpMethod m;
  SetCmpMethod(m, CmpNumber, 0);
  return m;
}

// Inserts before the first older snapshot, which keeps the list newest first: with log ends 50 and
// 38 present, 44 goes between them. A snapshot of an equal end would go after the existing one.
void InsertSorted(std::vector<std::shared_ptr<tPhoto>>& list, std::shared_ptr<tPhoto> p) {
  auto at = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<tPhoto>& q) {
    return ListComparePhoto(q.get(), p.get()) > 0;
  });
  list.insert(at, std::move(p));
}

// Sequential writer of a list.
class ListOut {
 public:
  // The hint is an upper bound of the item count. It is raised to at least 1 because a merge of
  // two absent lists passes 0.
  ListOut(int64_t hint, uint32_t size) : array_(CreateVA(std::max<int64_t>(hint, 1), size)) {
    array_->StartScan(kScanWrite, 0);
  }
  void Put(const uint8_t* item) {
    array_->PutNext(item);
    ++count_;
  }
  // The finished list, or none when empty.
  std::unique_ptr<tVArray> Finish() {
    // Buffered items have to reach the array before it is cut down to the number really written.
    array_->FlushBuf();
    array_->Truncate(count_);
    // An empty list is represented by null throughout; Lookup, ListIn and the merges test for it.
    if (count_ == 0) return nullptr;
    array_->SetCompare(NumberOrder());
    return std::move(array_);
  }

 private:
  std::unique_ptr<tVArray> array_;
  int64_t count_ = 0;
};

// Sequential reader of a list (none reads as empty); items are copied out.
class ListIn {
 public:
  // Loads the first item at once, so Done() and Item() are valid straight after construction. The
  // array is not owned and must outlive the reader.
  explicit ListIn(tVArray* array, uint32_t size) : array_(array), item_(size) {
    if (array_ != nullptr) array_->StartScan(kScanRead, 0);
    Next();
  }
  bool Done() const { return done_; }
  const uint8_t* Item() const { return item_.data(); }
  uint32_t Number() const { return ReadRecNum(item_.data()); }
  void Next() {
    const uint8_t* p = array_ != nullptr ? array_->GetNext() : nullptr;
    done_ = p == nullptr;
    // The copy goes into the same buffer at each step: a pointer from Item() keeps its address,
    // but its contents change with Next().
    if (p != nullptr) std::memcpy(item_.data(), p, item_.size());
  }

 private:
  tVArray* array_;
  std::vector<uint8_t> item_;
  bool done_ = false;
};

// Sorted deletions without repeats.
std::unique_ptr<tVArray> PressDeleted(std::unique_ptr<tVArray> raw) {
  if (raw == nullptr) return nullptr;
  raw->SetCompare(NumberOrder());
  raw->Sort();
  ListOut out(raw->Count(), kRecNumSize);
  // 0 can stand for "nothing written yet" because BuildLists rejects entries with record number 0.
  uint32_t last = 0;
  for (ListIn in(raw.get(), kRecNumSize); !in.Done(); in.Next()) {
    // Repeats are neighbours after the sort: 5, 5, 9 gives 5, 9.
    if (in.Number() == last) continue;
    last = in.Number();
    out.Put(in.Item());
  }
  return out.Finish();
}

// Sorted changes, the latest per record, none of the deleted records.
std::unique_ptr<tVArray> PressChanged(std::unique_ptr<tVArray> raw, tVArray* deleted) {
  if (raw == nullptr) return nullptr;
  tCmpMethod order;
  // Sorting by position within a number puts the highest image position last in each run, and the
  // loop below relies on that: (7,2), (7,5), (8,3) gives (7,5), (8,3).
  amBuildDifferRank(true, false, order);
  raw->SetCompare(order);
  raw->Sort();
  ListOut out(raw->Count(), 6);
  // Both lists ascend by number, so one forward pass over the deletions is enough for all changes.
  ListIn del(deleted, kRecNumSize);
  ListIn in(raw.get(), 6);
  while (!in.Done()) {
    // A copy is needed because in.Next() overwrites the buffer that Item() points to.
    std::vector<uint8_t> last(in.Item(), in.Item() + 6);
    const uint32_t number = in.Number();
    for (in.Next(); !in.Done() && in.Number() == number; in.Next())
      std::memcpy(last.data(), in.Item(), 6);
    while (!del.Done() && del.Number() < number) del.Next();
    // A deletion wins wherever it stood in the log relative to the record's images.
    if (!del.Done() && del.Number() == number) continue;
    out.Put(last.data());
  }
  return out.Finish();
}

// The union of two ascending lists, either of which may be null: 3, 8 and 5, 8 give 3, 5, 8.
std::unique_ptr<tVArray> MergeDeleted(tVArray* base, tVArray* inc) {
  ListOut out((base ? base->Count() : 0) + (inc ? inc->Count() : 0), kRecNumSize);
  ListIn a(base, kRecNumSize), b(inc, kRecNumSize);
  while (!a.Done() || !b.Done()) {
    if (b.Done() || (!a.Done() && a.Number() < b.Number())) {
      out.Put(a.Item());
      a.Next();
    } else if (a.Done() || b.Number() < a.Number()) {
      out.Put(b.Item());
      b.Next();
    } else {
      // The number is in both lists: it is written once and both readers move on, otherwise it
      // would appear twice.
      out.Put(a.Item());
      a.Next();
      b.Next();
    }
  }
  return out.Finish();
}

// The base's changes updated by the increment's, less the increment's deletions.
std::unique_ptr<tVArray> MergeChanged(tVArray* base, tVArray* inc, tVArray* inc_deleted) {
  ListOut out((base ? base->Count() : 0) + (inc ? inc->Count() : 0), 6);
  ListIn a(base, 6), b(inc, 6), del(inc_deleted, kRecNumSize);
  while (!a.Done() || !b.Done()) {
    const uint8_t* item;
    // The smaller number goes first, which keeps the output ascending as Lookup's search requires.
    if (b.Done() || (!a.Done() && a.Number() < b.Number())) {
      item = a.Item();
    } else {
      item = b.Item();
      // On equal numbers the increment's image replaces the base's: base (4,1), (7,2) with
      // increment (7,9) gives (4,1), (7,9). Skipping the base item here does not disturb `item`,
      // which points into the other reader.
      if (!a.Done() && a.Number() == b.Number()) a.Next();
    }
    std::vector<uint8_t> copy(item, item + 6);
    // Each reader has a buffer of its own at a fixed address, so the address tells which one
    // supplied the item and must advance. The item was copied first because that advance
    // overwrites it.
    if (item == a.Item())
      a.Next();
    else
      b.Next();
    const uint32_t number = ReadRecNum(copy.data());
    while (!del.Done() && del.Number() < number) del.Next();
    // This drops base changes of records deleted since the base; the increment's own changes were
    // already filtered by PressChanged.
    if (!del.Done() && del.Number() == number) continue;
    out.Put(copy.data());
  }
  return out.Finish();
}

// Answers from the finished lists: deletions are searched first, then changes, and a record in
// neither is untouched since the constant part. Number 0 asks nothing and leaves `address` alone,
// which lets callers build the lists without a lookup.
tZnResult Lookup(tPhoto& s, uint32_t number, uint32_t* address) {
  if (number == 0) return 0;
  if (number > s.state.total) return -kZnBadRecordNumber;
  // Both lists compare by number only, so one key with a zero position fits the 3-byte and the
  // 6-byte items alike.
  uint8_t key[6] = {};
  PosToRecNum(number, key);
  int64_t low = 0, high = 0;
  if (s.deleted && s.deleted->FindValue(key, true, high, low, false) == kSearchFound)
    return -kZnRecordDeleted;
  if (s.changed && s.changed->FindValue(key, true, high, low, false) == kSearchFound) {
    uint8_t item[6];
    s.changed->ReadItem(low, item);
    // Record numbers and positions take three bytes, so the flag bit above them cannot collide:
    // position 5 becomes 0x1000005.
    if (address != nullptr) *address = DifferToPos(item) | kImageAddress;
    return 0;
  }
  if (address != nullptr) *address = number;
  return 0;
}

// Reads the log entries between the base's end and this snapshot's end, splits them into images
// and deletions, presses each list and merges it with the base's. The lists of `s` are assigned
// only at the end, so an error return leaves them as they were; the base is only read.
tZnResult BuildLists(tPhoto& s, tPhoto* base) {
  tTab& table = *s.table;
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  tDBFile* zdn = table.File(kTfLog);
  if (zdn == nullptr) return -kZnBadLog;
  const tLogState from = base ? base->state : tLogState();
  // Widened to 64 bits so that the subtraction does not wrap as unsigned. The two differences size
  // the raw lists and also say which kinds of entry may occur at all.
  const int64_t d_images = int64_t{s.state.added} + s.state.changed - from.added - from.changed;
  const int64_t d_deleted = int64_t{s.state.deleted} - from.deleted;
  const int64_t first = base ? base->LogEnd() : int64_t{kLogHeaderSize};
  // With 6-byte entries, a base ending at 44 and a snapshot ending at 62 leave (62 - 44) / 6 = 3
  // entries to read.
  const int64_t entries = (s.LogEnd() - first) / int64_t{kLogEntrySize};
  std::unique_ptr<tVArray> raw_changed, raw_deleted;
  std::unique_ptr<ListOut> chg, del;
  if (d_images > 0) chg = std::make_unique<ListOut>(d_images, 6);
  if (d_deleted > 0) del = std::make_unique<ListOut>(d_deleted, kRecNumSize);
  const uint32_t block =
      std::max<uint32_t>(1, std::min<uint32_t>(kMaxEntryBlock, amMemoLeft() / kLogEntrySize));
  std::vector<uint8_t> buffer;
  try {
    // Lack of memory for the buffer gets its own result code here; other exceptions pass to the
    // catch in amBuildDiffViles.
    buffer.resize(size_t{block} * kLogEntrySize);
  } catch (const std::bad_alloc&) {
    return -kZnNoMemory;
  }
  // The limit for image positions uses the snapshot's full counts, not the increment's, as
  // positions are not renumbered from the base.
  const uint32_t images = s.state.added + s.state.changed;
  for (int64_t done = 0; done < entries;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(block, entries - done));
    const int64_t at = first + done * kLogEntrySize;
    // One entry this table appended and published itself is not read back.
    if (const uint8_t* kept = n == 1 ? table.KeptEntry(at) : nullptr) {
      std::memcpy(buffer.data(), kept, kLogEntrySize);
    } else if (amReadFile(zdn, static_cast<int32_t>(at), buffer.data(),
                          n * static_cast<int32_t>(kLogEntrySize)) < 0) {
      return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* e = &buffer[static_cast<size_t>(i) * kLogEntrySize];
      const uint32_t number = DifferToNum(e), position = DifferToPos(e);
      // Damaged entries are refused before they reach the lists: Lookup would otherwise hand out
      // addresses of images that this state does not have.
      if (number == 0 || number > s.state.total || position > images) return -kZnBadLog;
      // Position 0 marks a deletion; any other position is that of the record's new image.
      if (position != 0) {
        // The counters promised no images in this stretch, so an image entry means that the log
        // and its header disagree.
        if (!chg) return -kZnBadLog;
        chg->Put(e);
      } else {
        if (!del) return -kZnBadLog;
        // The list's items are kRecNumSize long, so only the record number at the start of the
        // entry is stored.
        del->Put(e);
      }
    }
    done += n;
  }
  raw_deleted = del ? del->Finish() : nullptr;
  raw_changed = chg ? chg->Finish() : nullptr;
  // Deletions are pressed first because PressChanged needs them sorted to filter the changes.
  std::unique_ptr<tVArray> inc_deleted = PressDeleted(std::move(raw_deleted));
  std::unique_ptr<tVArray> inc_changed = PressChanged(std::move(raw_changed), inc_deleted.get());
  // A base without lists contributes nothing, so the increment's lists are the result and no merge
  // is needed.
  if (base == nullptr || (!base->deleted && !base->changed)) {
    s.deleted = std::move(inc_deleted);
    s.changed = std::move(inc_changed);
  } else {
    s.changed = MergeChanged(base->changed.get(), inc_changed.get(), inc_deleted.get());
    s.deleted = MergeDeleted(base->deleted.get(), inc_deleted.get());
  }
  return 0;
}

}  // namespace

// --- Sharing and counting ----------------------------------------------------------------

tZnResult amMakePhoto(tTab& table, tPhoto*& out) {
  // Cleared first, so that each error return leaves the caller without a snapshot.
  out = nullptr;
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  tLogState state;
  // While the table holds the log-head lock its state in memory is current, and it keeps its
  // transaction id, which amPackPhotos later uses.
  if (table.State() & kTsLogLocked) {
    state = table.LogState();
  } else if (!(table.State() & kTsInTrans) && table.LookLogHead(state)) {
    // Unchanged since the last look: as amLockDiffHead would take it, without the lock.
    state.trans_id = tTransId{};
    table.LogState() = state;
  } else {
    if (tZnResult rc = amLockDiffHead(table, state, false, false); rc < 0) return rc;
    // The lock covers only the reading of the state; the snapshot itself is made after its
    // release.
    amUnlockDiffHead(table);
  }
  out = amPhotoFromHead(table, state);
  return 0;
}

// The log end alone identifies a snapshot, so on a match the existing one is returned with the
// state it already has. The table's list owns the object; the returned pointer is good while the
// caller's reference is held.
tPhoto* amPhotoFromHead(tTab& table, const tLogState& state) {
  auto& list = table.Photos();
  const int64_t end = state.EntriesEnd();
  for (auto& p : list) {
    if (p->LogEnd() == end) {
      ++p->ref_count;
      return p.get();
    }
  }
  auto p = std::make_shared<tPhoto>();
  p->table = &table;
  p->state = state;
  // Set before amPackPhotos runs below, which might otherwise free the new snapshot when it is not
  // the newest.
  p->ref_count = 1;
  tPhoto* raw = p.get();
  InsertSorted(list, std::move(p));
  amPackPhotos(table);
  return raw;
}

void AssignPhoto(tPhoto*& ref, tPhoto* photo) {
  // The new reference is counted before the old one is dropped, so assigning a snapshot to itself
  // goes from 1 to 2 and back instead of touching 0 and being freed.
  if (photo != nullptr) ++photo->ref_count;
  tPhoto* old = ref;
  ref = photo;
  if (old == nullptr) return;
  --old->ref_count;
  // Packing may destroy `old`, so nothing may use it afterwards. A detached snapshot has no table
  // list to be packed from.
  if (old->ref_count <= 0 && old->table != nullptr) amPackPhotos(*old->table);
}

std::shared_ptr<tResultSnapshot> HoldPhoto(tPhoto* photo) {
  if (photo == nullptr) return nullptr;
  // Shares ownership with the table's list, so the object outlives its removal from that list for
  // as long as a result set holds it.
  std::shared_ptr<tPhoto> keep;
  if (photo->table != nullptr) {
    for (auto& p : photo->table->Photos())
      if (p.get() == photo) keep = p;
  }
  // The deleter frees nothing itself: it drops the counted reference, and the captured `keep`
  // holds the object alive while AssignPhoto may erase it from the table's list.
  return std::shared_ptr<tResultSnapshot>(photo, [keep](tResultSnapshot* s) {
    tPhoto* p = static_cast<tPhoto*>(s);
    AssignPhoto(p, nullptr);
  });
}

// Only the lists go; the state and the references stay, and with `built` cleared the next
// amBuildDiffViles call builds them anew.
void amFreePhoto(tPhoto& photo) {
  photo.deleted.reset();
  photo.changed.reset();
  photo.built = false;
}

// Result sets may still hold the snapshot: TotalRecords() keeps answering from the state, while
// amBuildDiffViles now returns kZnBadOperand.
void DetachPhoto(tPhoto& photo) {
  amFreePhoto(photo);
  photo.table = nullptr;
}

// Keeps what later builds can start from. With unreferenced snapshots ending at 62 (not built), 56
// (built, in a transaction), 50 and 44 (both built, outside), only 44 is freed. The list must be
// in order, newest first, since the first match is taken as the newest.
void amPackPhotos(tTab& table) {
  auto& list = table.Photos();
  if (list.empty()) return;
  const tPhoto* newest = list.front().get();
  const tPhoto* outside = nullptr;
  for (auto& p : list)
    if (p->built && IsEmptyTransId(p->state.trans_id)) {
      outside = p.get();
      break;
    }
  // A transaction's snapshot is worth keeping only when it is newer than `outside`. Both are kept
  // because RollBackPhoto discards the lists of the transaction's one, and `outside` then remains
  // as a base.
  const tPhoto* inside = nullptr;
  for (auto& p : list)
    if (p->built && !IsEmptyTransId(p->state.trans_id) &&
        (outside == nullptr || p->LogEnd() > outside->LogEnd())) {
      inside = p.get();
      break;
    }
  std::erase_if(list, [&](const std::shared_ptr<tPhoto>& p) {
    if (p->ref_count > 0 || p.get() == newest) return false;
    // An unbuilt snapshot has no lists to offer as a base, so it goes as soon as nobody refers to
    // it.
    if (!p->built) return true;
    return p.get() != outside && p.get() != inside;
  });
}

// --- Lists -----------------------------------------------------------------------------------

tZnResult amBuildDiffViles(tPhoto& photo, uint32_t number, uint32_t* address) {
  // The default answer, which stands when the log is empty; it is also what the caller finds there
  // after an error.
  if (address != nullptr) *address = number;
  if (photo.table == nullptr) return -kZnBadOperand;
  // No entries follow the log header, so no record was changed or deleted: both lists stay null
  // and only the range of the number is checked.
  if (photo.LogEnd() <= int64_t{kLogHeaderSize}) {
    photo.built = true;
    return number > photo.state.total ? -kZnBadRecordNumber : 0;
  }
  if (!photo.built) {
    tTab& table = *photo.table;
    tPhoto* base = nullptr;
    // The list runs newest first, so the first fit leaves the fewest entries to read. A base whose
    // counters exceed this snapshot's is passed over, because BuildLists works with their
    // differences.
    for (auto& p : table.Photos()) {
      const tLogState& b = p->state;
      if (p.get() != &photo && p->built && p->LogEnd() < photo.LogEnd() &&
          b.added <= photo.state.added && b.deleted <= photo.state.deleted &&
          b.changed <= photo.state.changed && b.total <= photo.state.total) {
        base = p.get();
        break;
      }
    }
    tZnResult rc;
    try {
      rc = BuildLists(photo, base);
    } catch (const std::exception& e) {
      rc = ZnCaught(e);
    }
    if (rc < 0) {
      // `built` stays false, so a later call tries again from the log.
      amFreePhoto(photo);
      if (rc == -kZnBadLog) amSetErrorName(table.SysFileName(kTfLog));
      return rc;
    }
    photo.built = true;
    // Unreferenced snapshots can be freed here, so the caller must hold a reference to `photo`,
    // which is still used below.
    amPackPhotos(table);
  }
  return Lookup(photo, number, address);
}

// Takes a reference just for the lookup. The built lists usually outlast it, since amPackPhotos
// spares the newest snapshot, and the next check of the same state then skips the log.
tZnResult amIsRecordExist(tTab& table, const tLogState& state, uint32_t number, uint32_t& address) {
  tPhoto* p = amPhotoFromHead(table, state);
  const tZnResult rc = amBuildDiffViles(*p, number, &address);
  AssignPhoto(p, nullptr);
  return rc;
}

// Clearing the id makes the transaction's snapshots count as outside ones when packing. Their
// lists stay valid, as the log end does not change.
void tTab::CommitPhoto(const tTransId& id) {
  for (auto& p : photos_)
    if (p->state.trans_id == id) p->state.trans_id = tTransId{};
  amPackPhotos(*this);
}

// The transaction's snapshots go back to the saved state but remain the same objects, because
// result sets may hold them. Their lists describe entries that no longer count, so they are
// dropped.
void tTab::RollBackPhoto(const tLogState& saved, const tTransId& id) {
  for (auto& p : photos_) {
    if (p->state.trans_id != id) continue;
    p->state = saved;
    amFreePhoto(*p);
  }
  // The restored snapshots have other log ends now, and both amPackPhotos and the search for a
  // base rely on newest first.
  std::stable_sort(photos_.begin(), photos_.end(),
                   [](const std::shared_ptr<tPhoto>& a, const std::shared_ptr<tPhoto>& b) {
                     return ListComparePhoto(a.get(), b.get()) < 0;
                   });
  amPackPhotos(*this);
}

// --- Comparators ---------------------------------------------------------------------------

int amCmpPhoto(const tPhoto* a, const tPhoto* b) {
  // No snapshot compares like one of an empty log.
  const int64_t x = a ? a->LogEnd() : int64_t{kLogHeaderSize};
  const int64_t y = b ? b->LogEnd() : int64_t{kLogHeaderSize};
  return x < y ? -1 : x > y ? 1 : 0;
}

int ListComparePhoto(const tPhoto* a, const tPhoto* b) {
  return -amCmpPhoto(a, b);
}

// Orders by total records first and by the number of log entries only when the totals agree.
int CmpLogState(const tLogState& a, const tLogState& b) {
  if (a.total != b.total) return a.total < b.total ? -1 : 1;
  const uint32_t x = a.Entries(), y = b.Entries();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Puts the images of one record together in ascending position: (7,2), (7,5), (8,1). PressChanged
// takes the last of each such run.
int amDiffKey(intptr_t, const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  if (int c = CmpNumber(0, x, y)) return c;
  const uint32_t p = DifferToPos(x), q = DifferToPos(y);
  return p < q ? -1 : p > q ? 1 : 0;
}

int amDiffIndex(intptr_t, const void* a, const void* b) {
  return -amDiffKey(0, a, b);
}

// Compares all six bytes in four parts: a 16-bit value and a byte, then the same again from offset
// 3. The first part that differs decides.
int amINDEX_Nmbr(intptr_t, const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  const uint32_t parts[4][2] = {
      {GetU16(x), GetU16(y)},
      {x[2], y[2]},
      {GetU16(x + 3), GetU16(y + 3)},
      {x[5], y[5]}};
  for (const auto& p : parts)
    if (p[0] != p[1]) return p[0] < p[1] ? -1 : 1;
  return 0;
}

namespace {
int CmpNumberDown(intptr_t, const void* a, const void* b) {
  return -CmpNumber(0, a, b);
}
}  // namespace

void amBuildDifferRank(bool with_position, bool descending, tCmpMethod& method) {
  // The comparators ignore their data argument, so 0 is passed for it.
  if (with_position)
    SetCmpMethod(method, descending ? amDiffIndex : amDiffKey, 0);
  else
    SetCmpMethod(method, descending ? CmpNumberDown : CmpNumber, 0);
}

// --- Snapshot result sets ----------------------------------------------------------------------

tZnResult znMakePhoto(std::unique_ptr<tReqResult>& out, tTableHandle handle) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    tPhoto* p = nullptr;
    if (tZnResult rc = amMakePhoto(*table, p); rc < 0) return rc;
    auto r = std::make_unique<tReqResult>(kResBitSet);
    r->AddTable(table, true, table->BaseName(), handle);
    // HoldPhoto takes over the reference amMakePhoto counted. The difference lists are not built
    // here but by the first amBuildDiffViles call.
    r->snapshot = HoldPhoto(p);
    out = std::move(r);
    return 0;
  });
}

// Starts with a bit set for each record of the snapshot, clears the bits of the deleted ones and
// counts what is left. `out` is filled only after everything succeeded.
tZnResult amCreateRecPhotoSAB(tReqResult* source, std::unique_ptr<tReqResult>& out, tTab& table) {
  out.reset();
  tPhoto* p = nullptr;
  if (source != nullptr && source->snapshot) {
    p = dynamic_cast<tPhoto*>(source->snapshot.get());
    if (p == nullptr) return -kZnNoResults;
    ++p->ref_count;
  } else if (tZnResult rc = amMakePhoto(table, p); rc < 0) {
    return rc;
  }
  // Takes over the reference counted above before anything else can fail, so each later return
  // releases it.
  std::shared_ptr<tResultSnapshot> held = HoldPhoto(p);
  if (tZnResult rc = amBuildDiffViles(*p, 0, nullptr); rc < 0) return rc;
  try {
    const uint32_t total = p->state.total;
    tVile bits;
    std::unique_ptr<tBitsWriter> writer = CreateBitsWriter(total, bits);
    // Bit n stands for record n and bit 0 is included, so a total of 10 needs bits 0 to 10, which
    // is 2 bytes.
    const int64_t bytes = int64_t{total} / 8 + 1;
    std::vector<uint8_t> chunk(65536, 0xFF);
    for (int64_t at = 0; at < bytes; at += static_cast<int64_t>(chunk.size())) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(chunk.size(), bytes - at));
      std::vector<uint8_t> piece(chunk.begin(), chunk.begin() + n);
      if (at == 0) piece[0] &= 0xFE;  // record 0 does not exist
      // Clears the bits past the last record: for a total of 10 the last byte is masked with 7,
      // leaving records 8, 9 and 10. With total % 8 equal to 7 the last byte is full and needs no
      // mask.
      if (at + n == bytes && (total % 8) != 7)
        piece[n - 1] &= static_cast<uint8_t>((1u << (total % 8 + 1)) - 1);
      if (amWritePosVile(bits, at, piece.data(), n) < 0) return -kZnIOError;
    }
    // The bits above were written directly to the file, not through the writer, which has to build
    // on them.
    writer->SetContentValid(true);
    writer->SetBitOper(kBitsClear);
    for (ListIn del(p->deleted.get(), kRecNumSize); !del.Done(); del.Next())
      writer->PutNum(del.Number());
    // The count below reads the file itself, so the cleared bits must have left the writer first.
    writer->Flush();
    uint32_t count = 0;
    for (int64_t at = 0; at < bytes; at += static_cast<int64_t>(chunk.size())) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(chunk.size(), bytes - at));
      if (amReadPosVile(bits, at, chunk.data(), n) != n) return -kZnIOError;
      // Whole bytes can be counted because the bits outside 1 to total are zero: a total of 10
      // with record 4 deleted gives 9.
      count += amCountBits(chunk.data(), static_cast<size_t>(n));
    }
    auto r = std::make_unique<tReqResult>(kResBitSet);
    r->AddTable(&table, true, table.BaseName());
    r->snapshot = held;
    r->row_count = count;
    amCloseVile(bits);
    r->Assign(bits);
    out = std::move(r);
  } catch (const std::exception& e) {
    return ZnCaught(e);
  }
  return 0;
}

// Shares the source's snapshot instead of duplicating it. Both results must be of the same main
// table; on an error `result` keeps the snapshot it had.
tZnResult amCopyPhoto(tReqResult& result, const tReqResult* source) {
  if (source == nullptr || !source->snapshot) return -kZnNoResults;
  if (source->main_table != result.main_table) return -kZnDifferentTables;
  auto* p = dynamic_cast<tPhoto*>(source->snapshot.get());
  if (p == nullptr) return -kZnNoResults;
  ++p->ref_count;
  result.snapshot = HoldPhoto(p);
  return 0;
}

}  // namespace engine
