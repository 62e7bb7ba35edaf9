// The cache dictionary: names, opening, records of groups and resources, and the pools.
#include "engine/cache_dictionary.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/case_tables.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/format.h"
#include "engine/byte_order.h"
#include "engine/cache_resource.h"
#include "engine/engine.h"
#include "engine/file_system.h"
#include "engine/page_cache_format.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace engine {

using namespace cache_format;
using core::Objects2::tMappedFileStream;

namespace {

// Both slash kinds count whatever the platform, so a path written either way splits and maps to a
// name alike.
bool IsDelimiter(char c) {
  return c == '/' || c == '\\';
}

// Raises and does not return, so callers go on after it without a branch of their own.
[[noreturn]] void SharedFileRefused(const std::string& file_name) {
  core::Raise(
      core::Exception(core::Format("Файл кэша \"%s\" не может быть открыт.", file_name.c_str())));
}

}  // namespace

// For example "C:\WORK\BASE" becomes "C:_WORK_BASE": the delimiters cannot stay, since the result
// is one name and not a path.
std::string SharedObjectName(const std::string& path) {
  std::string r = path;
  std::replace_if(r.begin(), r.end(), IsDelimiter, '_');
  return r;
}

// Works in two opens: a probe that finds out whether the file is in use, and then the mapping
// itself. The caller's mutex keeps another process from opening the file between the two.
std::unique_ptr<tMappedFileStream> OpenSharedArea(const std::string& file_name, bool* fresh) {
  const std::string os_name = core::OsFileName(file_name);
  if (platform::GetEnv().PrepareSharedFile(os_name) != 0) SharedFileRefused(file_name);
  *fresh = false;
  platform::Env& env = platform::GetEnv();
  platform::OpenMode alone;
  alone.read = alone.write = true;
  alone.no_follow = true;
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(os_name, alone, &h) == 0) {
    // Nobody else holds it: whatever it holds was left by processes that are gone.
    if (platform::GetEnv().CheckSharedHandle(h) == 0) {
      // The file is cut to length zero rather than deleted, so the mapping below starts from an
      // empty file under the same name.
      env.SeekFile(h, 0, 0, nullptr);
      env.SetEndOfFile(h);
      *fresh = true;
    }
    // The probe's handle goes before the file is opened again for the mapping, whether or not the
    // file was emptied.
    env.CloseFile(h);
  }
  auto area =
      std::make_unique<tMappedFileStream>(file_name, false, static_cast<int32_t>(kDictStep));
  // The mapping comes from an open of its own, so the checks of the name and of the probe's handle
  // do not cover it; this one looks at the handle really used.
  if (platform::GetEnv().CheckSharedHandle(area->Handle()) != 0) SharedFileRefused(file_name);
  return area;
}

// --- tCRDictionary -------------------------------------------------------------------------

tCRDictionary::tCRDictionary(const std::string& work_directory, tContext& context)
    : context_(context) {
  directory_ = work_directory;
  // With '/' as the delimiter, "/work/base" gives directory_ "/work/base/", name_ "/WORK/BASE" and
  // the mutex name "_WORK_BASE". Files are opened through directory_, which keeps the case as
  // given; the upper-case name lets spellings that differ in case meet at one mutex.
  if (directory_.empty() || !IsDelimiter(directory_.back()))
    directory_ += FileSystem().PathDelimiter();
  name_ = core::UpperCase(directory_.substr(0, directory_.size() - 1));
  mutex_ = std::make_unique<core::TMutex>(SharedObjectName(name_), ObjectDirectory());
  mutex_->Get(core::kInfinite);
  try {
    bool fresh = false;
    file_ = OpenSharedArea(directory_ + "DBCDict", &fresh);
    // A used size of 0 marks a file not yet initialised. Anything else without the magic is some
    // other file, and is refused here instead of being overwritten.
    if (Used() != 0 && GetU32(Base()) != kDictMagic) SharedFileRefused(directory_ + "DBCDict");
    // Mapping comes before Valid, which rejects a used size larger than the view; a dictionary
    // grown by another process would otherwise look broken.
    MapFile();
    if (Used() == 0 || !Valid()) Initialise();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the file is let go here, still
    // under the mutex, as the destructor would do it.
    file_.reset();
    mutex_->Release();
    throw;
  }
  mutex_->Release();
}

tCRDictionary::~tCRDictionary() {
  // The pools go before the dictionary's mutex is taken: each takes its own mutex in its
  // destructor, and the lock order puts a pool's mutex first.
  pools_.clear();
  if (!file_) return;
  // The file goes with its last holder; that check and removal happen under the mutex so
  // that a process arriving meanwhile finds either the file or none.
  mutex_->Get(core::kInfinite);
  file_.reset();
  mutex_->Release();
}

std::unique_ptr<tCacheDictionaryBase> MakeCRDictionary(const std::string& work_directory,
                                                       tContext& context) {
  return std::make_unique<tCRDictionary>(work_directory, context);
}

// Pools ask for this too, so their mutexes and the dictionary's live in the same place.
std::string tCRDictionary::ObjectDirectory() const {
  std::string native;
  const std::string dir = directory_.substr(0, directory_.size() - 1);
  if (platform::GetEnv().NativeDirectory(core::OsFileName(dir), &native) != 0) SharedFileRefused(dir);
  return native;
}

// Growing the view may move it, so a pointer from here is taken again after Reserve or MapFile.
uint8_t* tCRDictionary::Base() const {
  return static_cast<uint8_t*>(file_->Memory());
}

// Counts the header as well: an empty dictionary has kDictHeader bytes used, and the value is also
// the offset where the next resource record goes.
uint32_t tCRDictionary::Used() const {
  return GetU32(Base() + kDictUsedOffset);
}

// Zeroing the header sets both record counts to 0; old record bytes behind it stay but lie past
// the used size.
void tCRDictionary::Initialise() {
  uint8_t* b = Base();
  std::memset(b, 0, kDictHeader);
  PutU32(b, kDictMagic);
  PutU32(b + kDictUsedOffset, kDictHeader);
}

// Walks all records once and accepts them when the other walks can follow them without checks of
// their own: lengths stay inside the used part, names end inside their record, groups exist and
// ids are unique.
bool tCRDictionary::Valid() const {
  const uint8_t* b = Base();
  const uint32_t used = Used();
  const auto view = static_cast<uint32_t>(file_->ViewSize());
  if (GetU32(b) != kDictMagic || used < kDictHeader || used > view) return false;
  const uint32_t groups = GetU32(b + kDictGroupsOffset),
                 resources = GetU32(b + kDictResourcesOffset);
  std::vector<uint32_t> group_at, ids;
  uint32_t at = kDictHeader;
  // Groups lie before resources, so the index alone tells which layout a record has.
  for (uint32_t i = 0; i < groups + resources; ++i) {
    // at does not pass used, so the subtraction cannot wrap; 4 bytes are needed to read the
    // length.
    if (used - at < 4) return false;
    const uint32_t len = GetU32(b + at);
    const bool group = i < groups;
    // The lower bound makes the fixed fields readable and keeps the walk moving: a length of 0
    // would leave it on the same record.
    if (len < (group ? kGroupFixed : kResourceFixed) || len > used - at) return false;
    const uint8_t* name = b + at + (group ? kGroupNameOffset : kResourceNameOffset);
    const uint8_t* end = b + at + len;
    const uint8_t* zero = std::find(name, end, 0);
    if (zero == end) return false;
    if (group) {
      // A group record is its name and fixed part and nothing more; an 8-character directory takes
      // kGroupFixed + 8 bytes, the closing zero being part of kGroupFixed.
      if (static_cast<uint32_t>(zero - name) + kGroupFixed != len) return false;
      group_at.push_back(at);
    } else {
      // A resource names its group by file offset, which must be the exact start of a group
      // already walked.
      if (std::find(group_at.begin(), group_at.end(), GetU32(b + at + kResourceGroupOffset)) ==
          group_at.end())
        return false;
      ids.push_back(GetU32(b + at + kRecordIdOffset));
    }
    at += len;
  }
  if (at != used) return false;
  // Sorting puts equal ids side by side. Duplicates are refused because FindId stops at the first
  // match.
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// Grows in whole steps and does not shrink: with a step of 4096, a size of 5000 gives (5000 +
// 4095) / 4096 = 2 steps, 8192 bytes.
void tCRDictionary::Reserve(uint32_t size) {
  const auto view = static_cast<uint32_t>(file_->ViewSize());
  if (size <= view) return;
  const uint32_t grown = (size + kDictStep - 1) / kDictStep * kDictStep;
  file_->SetViewSize(static_cast<int32_t>(grown));
}

void tCRDictionary::MapFile() {
  if (Used() <= static_cast<uint32_t>(file_->ViewSize())) return;
  int64_t size = 0;
  // The view size is a signed 32-bit number, hence the upper limit.
  platform::GetEnv().GetFileSize(file_->Handle(), &size);
  // Another process grew it; a used size past the file's end is caught by Valid.
  if (size > file_->ViewSize() && size <= INT32_MAX) file_->SetViewSize(static_cast<int32_t>(size));
}

void tCRDictionary::Lock() {
  mutex_->Get(core::kInfinite);
  try {
    MapFile();
    // Not only a holder that died: any process may have left damage, and every walk over the
    // records trusts their lengths and offsets. A dictionary that fails the check starts over.
    if (!Valid()) Initialise();
  } catch (...) {
    // tDictionaryLock calls this from its constructor, and its destructor does not run if that
    // throws, so the mutex must be released here.
    mutex_->Release();
    throw;
  }
}

void tCRDictionary::Unlock() {
  mutex_->Release();
}

// 0 can mean "not found" because records begin behind the header. Needs the mutex, and trusts the
// lengths that Valid checked in Lock.
uint32_t tCRDictionary::FindId(uint32_t id) const {
  const uint8_t* b = Base();
  uint32_t at = kDictHeader;
  const uint32_t groups = GetU32(b + kDictGroupsOffset),
                 resources = GetU32(b + kDictResourcesOffset);
  for (uint32_t i = 0; i < groups; ++i) at += GetU32(b + at + kRecordLengthOffset);
  for (uint32_t i = 0; i < resources; ++i) {
    if (GetU32(b + at + kRecordIdOffset) == id) return at;
    at += GetU32(b + at);
  }
  return 0;
}

// Starts from the low 32 bits of the clock and steps past ids in use: if 5000 and 5001 are taken
// at time 5000, the result is 5002. Needs the mutex until the record is written, or two processes
// could pick the same id.
uint32_t tCRDictionary::NewId() const {
  auto id = static_cast<uint32_t>(core::TimeMs());
  // 0 marks a free page slot, so no object has it.
  while (id == 0 || FindId(id) != 0) ++id;
  return id;
}

// One offset, at, runs through the groups and then on through the resources. A missing group is
// inserted between the two; a missing resource is appended at the end.
uint32_t tCRDictionary::AddResource(const std::string& file_name, const void* key,
                                    uint32_t key_length, bool* first) {
  // The full upper-case path makes different spellings of one file meet in one record.
  std::string full = core::UpperCase(FileSystem().FullPath(file_name));
  size_t cut = full.size();
  while (cut > 0 && !IsDelimiter(full[cut - 1])) --cut;
  // The directory keeps its delimiter: "C:\DATA\A.DAT" splits into "C:\DATA\" and "A.DAT".
  const std::string dir = full.substr(0, cut), name = full.substr(cut);
  const auto* key_bytes = static_cast<const uint8_t*>(key);

  tDictionaryLock lock(*this);
  uint32_t groups = GetU32(Base() + kDictGroupsOffset),
           resources = GetU32(Base() + kDictResourcesOffset);
  // The group of the directory.
  uint32_t at = kDictHeader, group = 0;
  // The loop does not stop at a match, since at must end behind the last group, where the
  // resources begin.
  for (uint32_t i = 0; i < groups; ++i) {
    const uint8_t* b = Base();
    if (std::strcmp(reinterpret_cast<const char*>(b + at + kGroupNameOffset), dir.c_str()) == 0)
      group = at;
    at += GetU32(b + at);
  }
  if (group == 0) {
    const auto len = static_cast<uint32_t>(dir.size()) + kGroupFixed;
    // Reserve comes before Base, as growing may move the view.
    Reserve(Used() + len);
    uint8_t* b = Base();
    const uint32_t used = Used();
    // Resource records keep their group offsets: groups before this one do not move.
    std::memmove(b + at + len, b + at, used - at);
    PutU32(b + at, len);
    PutU32(b + at + kRecordIdOffset, 0);
    std::memcpy(b + at + kGroupNameOffset, dir.c_str(), dir.size() + 1);
    PutU32(b + kDictGroupsOffset, ++groups);
    PutU32(b + kDictUsedOffset, used + len);
    group = at;
    // Steps over the new group, so at is again the first resource record.
    at += len;
  }
  // The resource of (group, name, key).
  for (uint32_t i = 0; i < resources; ++i) {
    uint8_t* b = Base();
    const uint32_t len = GetU32(b + at);
    const char* rname = reinterpret_cast<const char*>(b + at + kResourceNameOffset);
    const size_t nlen = std::strlen(rname);
    // The total length is compared before the key bytes: with the name equal, it proves the stored
    // key is key_length long, so memcmp stays inside the record. An empty key is not compared, and
    // key may then be null.
    if (GetU32(b + at + kResourceGroupOffset) == group && name == rname &&
        len == nlen + key_length + kResourceFixed &&
        (key_length == 0 ||
         std::memcmp(b + at + kResourceNameOffset + nlen + 1, key_bytes, key_length) == 0)) {
      const uint32_t id = GetU32(b + at + kRecordIdOffset);
      // A process killed while it used the object never counted itself down. When no user
      // is alive, what the pools hold of the object is theirs, and may be stale: whatever
      // their absence let others do to its file (a pack, a new change log) is not in it.
      const bool alone = !own_users_.contains(id) && !OtherUserAlive(id);
      // A recorded count of 3 becomes 4 while some user lives, and 1 when all three are dead.
      const uint32_t users = alone ? 1 : GetU32(b + at + kResourceUsersOffset) + 1;
      PutU32(b + at + kResourceUsersOffset, users);
      // Comes after the probe above, which has to run while this dictionary does not hold the
      // byte.
      HoldUser(id);
      if (first != nullptr) *first = alone;
      return id;
    }
    at += len;
  }
  const uint32_t id = NewId();
  const auto len = static_cast<uint32_t>(name.size()) + key_length + kResourceFixed;
  Reserve(Used() + len);
  uint8_t* b = Base();
  const uint32_t used = Used();
  // Appending moves no record, so the group offsets stored in the others stay right.
  PutU32(b + used, len);
  PutU32(b + used + kRecordIdOffset, id);
  PutU32(b + used + kResourceGroupOffset, group);
  PutU32(b + used + kResourceUsersOffset, 1);
  std::memcpy(b + used + kResourceNameOffset, name.c_str(), name.size() + 1);
  if (key_length != 0)
    std::memcpy(b + used + kResourceNameOffset + name.size() + 1, key_bytes, key_length);
  // The count and the used size must rise together: with just one of them changed, Valid's walk
  // ends in the wrong place and the next Lock starts the dictionary over.
  PutU32(b + kDictResourcesOffset, resources + 1);
  PutU32(b + kDictUsedOffset, used + len);
  HoldUser(id);
  if (first != nullptr) *first = true;
  return id;
}

bool tCRDictionary::FreeResource(uint32_t id) {
  tDictionaryLock lock(*this);
  // Goes first, so that the byte is free of this dictionary's own lock when OtherUserAlive probes
  // it below.
  ReleaseUser(id);
  const uint32_t at = FindId(id);
  // The record can be missing when the dictionary was started over in the meantime; false then
  // tells the caller not to drop the data.
  if (at == 0) return false;
  uint8_t* b = Base();
  const uint32_t users = GetU32(b + at + kResourceUsersOffset);
  // The others it counts may all have died: then this was the last user.
  if (users > 1 && (own_users_.contains(id) || OtherUserAlive(id))) {
    PutU32(b + at + kResourceUsersOffset, users - 1);
    return false;
  }
  const uint32_t len = GetU32(b + at), used = Used();
  // Closes the gap by moving just the resources behind it. Groups lie in front and keep their
  // offsets, and a group stays even when its last resource goes.
  std::memmove(b + at, b + at + len, used - at - len);
  PutU32(b + kDictResourcesOffset, GetU32(b + kDictResourcesOffset) - 1);
  PutU32(b + kDictUsedOffset, used - len);
  return true;
}

// The byte lock belongs to the process's open file and ends with the process, which is how others
// tell a live user from a count left behind.
void tCRDictionary::HoldUser(uint32_t id) {
  if (own_users_[id]++ == 0)
    platform::GetEnv().LockRangeShared(file_->Handle(), kDictUserLockBase + id, 1, false);
}

void tCRDictionary::ReleaseUser(uint32_t id) {
  const auto it = own_users_.find(id);
  if (it == own_users_.end()) return;
  if (--it->second > 0) return;
  // The entry is erased at zero, because a present entry is what AddResource and FreeResource read
  // as "still used here".
  own_users_.erase(it);
  platform::GetEnv().UnlockRange(file_->Handle(), kDictUserLockBase + id, 1);
}

// Tries the byte exclusively, which fails while another process holds it shared, and gives it back
// at once.
bool tCRDictionary::OtherUserAlive(uint32_t id) {
  platform::Env& env = platform::GetEnv();
  // Any refusal counts as a holder: without the lock nothing is known, and the count stands.
  if (env.LockRange(file_->Handle(), kDictUserLockBase + id, 1) != 0) return true;
  env.UnlockRange(file_->Handle(), kDictUserLockBase + id, 1);
  return false;
}

// Returns the count as recorded, which may still include users that died; AddResource and
// FreeResource are where that is put right.
int32_t tCRDictionary::UserCount(uint32_t id) {
  tDictionaryLock lock(*this);
  const uint32_t at = FindId(id);
  return at == 0 ? -1 : static_cast<int32_t>(GetU32(Base() + at + kResourceUsersOffset));
}

std::vector<uint8_t> tCRDictionary::UsedBytes() {
  tDictionaryLock lock(*this);
  // The copy is complete before the lock's destructor runs.
  return std::vector<uint8_t>(Base(), Base() + Used());
}

std::vector<int32_t> tCRDictionary::UserCounts() {
  tDictionaryLock lock(*this);
  const uint8_t* b = Base();
  uint32_t at = kDictHeader;
  const uint32_t groups = GetU32(b + kDictGroupsOffset),
                 resources = GetU32(b + kDictResourcesOffset);
  for (uint32_t i = 0; i < groups; ++i) at += GetU32(b + at + kRecordLengthOffset);
  std::vector<int32_t> users;
  for (uint32_t i = 0; i < resources; ++i) {
    users.push_back(static_cast<int32_t>(GetU32(b + at + kResourceUsersOffset)));
    at += GetU32(b + at + kRecordLengthOffset);
  }
  return users;
}

// Reads the sizes from the shared headers without the pools' mutexes, so the sum is a snapshot and
// includes what other processes added.
uint32_t tCRDictionary::PoolsSize(uint32_t kind) const {
  uint32_t sum = 0;
  for (const Attached& a : pools_) {
    if (a.pool->Kind() == kind) sum += a.pool->AllocSize() + a.pool->ResourceSize();
  }
  return sum;
}

// The name alone decides: for a pool already attached, kind is not looked at. Pointers handed out
// survive growth of pools_, which holds the pools through unique_ptr.
tCacheResource* tCRDictionary::AttachPool(const std::string& pool_name, uint32_t kind) {
  for (Attached& a : pools_) {
    if (a.pool->PoolName() == pool_name) {
      ++a.users;
      return a.pool.get();
    }
  }
  pools_.push_back({std::make_unique<tCacheResource>(*this, kind, pool_name), 1});
  return pools_.back().pool.get();
}

void tCRDictionary::DetachPool(tCacheResource* pool) {
  for (size_t i = 0; i < pools_.size(); ++i) {
    if (pools_[i].pool.get() != pool) continue;
    // Erasing destroys the pool, so the caller's pointer is dead after its last detach.
    if (--pools_[i].users == 0) pools_.erase(pools_.begin() + static_cast<ptrdiff_t>(i));
    return;
  }
}

tZnResult znCacheUsers(std::vector<int32_t>& users) {
  users.clear();
  return ZnEntry([&]() -> tZnResult {
    // With a dictionary of another class the cast gives null and users stays empty, still with
    // result 0.
    if (auto* d = dynamic_cast<tCRDictionary*>(CurrentIO()->Dictionary())) users = d->UserCounts();
    return 0;
  });
}

}  // namespace engine
