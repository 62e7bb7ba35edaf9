// Live objects per class from the construction counters, leaked objects from the tracked
// addresses, expected leaks, and the report written into the log file at the very end of a run.
#include "core/unfreed_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "core/exit_procedure.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/program_log.h"
#include "platform/env.h"

namespace core {

namespace {

struct Expected {
  std::mutex lock;
  std::map<const TMetaClass*, int32_t> counts;
};

Expected& ExpectedLeaks() {
  static Expected* expected = new Expected;  // used until the very end of the run
  return *expected;
}

tHIMT& Unit() {
  static tHIMT* himt = new tHIMT;  // written after every other finalisation
  return *himt;
}

ExitProcedure g_previous_exit = nullptr;
std::atomic<bool> g_dump{false};

constexpr uint32_t kDumpLimit = 1024;

}  // namespace

std::vector<tLiveClass> LiveObjects() {
  // Each counter counts its class with every descendant: a class's own objects are its count
  // less those of the classes directly below it.
  std::map<const TMetaClass*, tLiveClass> classes;
  for (internal::LiveCounter* c = internal::FirstLiveCounter(); c != nullptr; c = c->next) {
    tLiveClass& live = classes[c->meta()];
    live.meta = c->meta();
    // Counters that share a metaclass are added up.
    live.count += internal::LiveCountOf(c);
    live.instance_size = static_cast<uint32_t>(c->instance_size);
  }
  std::map<const TMetaClass*, int32_t> own;
  // Take counters of 5 for A, 2 for its child B and 1 for B's child C. The own counts become 3, 1
  // and 1. The full counts in classes are subtracted, not the shrinking ones in own, so the order
  // of the map does not matter.
  for (const auto& [meta, live] : classes) own[meta] += live.count;
  for (const auto& [meta, live] : classes) {
    if (meta->parent != nullptr && classes.contains(meta->parent)) own[meta->parent] -= live.count;
  }
  {
    Expected& expected = ExpectedLeaks();
    std::lock_guard guard(expected.lock);
    for (const auto& [meta, count] : expected.counts) {
      // Done after the split by class, so an expected leak lowers its own class only. The count
      // may go below zero; such classes are dropped below.
      if (own.contains(meta)) own[meta] -= count;
    }
  }
  std::vector<tLiveClass> result;
  for (const auto& [meta, count] : own) {
    if (count <= 0) continue;
    tLiveClass live = classes[meta];
    live.count = count;
    result.push_back(live);
  }
  std::sort(result.begin(), result.end(), [](const tLiveClass& a, const tLiveClass& b) {
    int order = std::strcmp(a.meta->name, b.meta->name);
    // Classes with equal names are ordered by address, so distinct classes never compare as equal.
    return order != 0 ? order < 0 : a.meta < b.meta;
  });
  return result;
}

std::vector<tLeakedObject> LeakedObjects() {
  std::map<const TMetaClass*, uint32_t> sizes;
  for (internal::LiveCounter* c = internal::FirstLiveCounter(); c != nullptr; c = c->next)
    sizes[c->meta()] = static_cast<uint32_t>(c->instance_size);
  struct Found {
    const void* address;
    const TObject* object;
    const TMetaClass* meta;
  };
  // The cast to const void* yields the start of the complete object, which need not be where its
  // TObject part lies. The dump reads from that start.
  std::vector<Found> found;
  for (const TObject* object : internal::TrackedObjects())
    found.push_back({dynamic_cast<const void*>(object), object, object->ClassType()});
  // std::less gives a total order on pointers to unrelated objects, which plain < does not
  // promise.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return std::less<>()(a.address, b.address); });
  // A working copy: the matching below counts it down, and the registered numbers must survive for
  // later calls.
  std::map<const TMetaClass*, int32_t> skip;
  {
    Expected& expected = ExpectedLeaks();
    std::lock_guard guard(expected.lock);
    skip = expected.counts;
  }
  std::vector<tLeakedObject> leaked;
  for (const Found& f : found) {
    // Expected leaks are matched by class, lowest addresses first. With two expected and three
    // alive, the one at the highest address is reported.
    auto it = skip.find(f.meta);
    if (it != skip.end() && it->second > 0) {
      --it->second;
      continue;
    }
    leaked.push_back({f.address, f.object->ClassName(), sizes[f.meta]});
  }
  return leaked;
}

void SetUnfreedMemoryDump(bool on) {
  g_dump.store(on);
}
bool GetUnfreedMemoryDump() {
  return g_dump.load();
}

void RegisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count) {
  if (meta == nullptr || count <= 0) return;
  Expected& expected = ExpectedLeaks();
  std::lock_guard guard(expected.lock);
  expected.counts[meta] += count;
}

bool UnregisterExpectedMemoryLeak(const TMetaClass* meta, int32_t count) {
  Expected& expected = ExpectedLeaks();
  std::lock_guard guard(expected.lock);
  auto it = expected.counts.find(meta);
  // All or nothing: with 3 registered, removing 2 leaves 1, and removing 2 more fails and changes
  // nothing.
  if (it == expected.counts.end() || count <= 0 || it->second < count) return false;
  it->second -= count;
  if (it->second == 0) expected.counts.erase(it);
  return true;
}

// --- tHIMT ---------------------------------------------------------------------------------

tHIMT::~tHIMT() {
  if (tracking_) internal::StopObjectTracking();
}

void tHIMT::Init() {
  // Only captured here; WriteReport writes it if a leak is found while the log header is still
  // pending.
  opening_ = GetLogFileHeader(true);
  total_ = 0;
  active_ = true;
  // A repeated Init must not start tracking twice, since it is stopped only once.
  if (!tracking_) internal::StartObjectTracking();
  tracking_ = true;
}

void tHIMT::Prepare() {
  closing_ = GetLogFileHeader(false);
  // The old state has to be read before the next line overwrites it. It decides later whether
  // opening_ is written before the first leak and whether closing_ is written at all.
  header_pending_ = GetLogHeaderPending();
  SetLogHeaderPending(true);
}

void tHIMT::Write(const std::string& text) {
  platform::Env& env = platform::GetEnv();
  int64_t position = 0;
  size_t done = 0;
  // A text that cannot be written is given up: the run is ending and the rest may still go.
  if (env.SeekFile(log_, 0, 2, &position) == 0)
    env.WriteFile(log_, text.data(), text.size(), &done);
}

void tHIMT::WriteDump(const void* address, uint32_t size) {
  const auto* bytes = static_cast<const unsigned char*>(address);
  const uint32_t shown = std::min(size, kDumpLimit);
  std::string text;
  // Sixteen bytes a line, the last one shorter: 40 bytes give lines of 16, 16 and 8. A block of
  // 2000 bytes stops after 1024, or 64 lines, followed by its full size.
  for (uint32_t line = 0; line < shown; line += 16) {
    const uint32_t count = std::min<uint32_t>(16, shown - line);
    for (uint32_t i = 0; i < count; ++i) text += Format("%02X ", bytes[line + i]);
    text += ' ';
    // The length is passed explicitly because the bytes may contain zeros.
    text.append(reinterpret_cast<const char*>(bytes + line), count);
    text += "\r\n";
  }
  if (size > kDumpLimit) text += Format("...\r\nРазмер блока %u\r\n", size);
  Write(text);
}

void tHIMT::WriteReport(const tLeakedObject& leaked) {
  total_ += leaked.size;
  // The headings wait for the first leak, so a run without leaks adds none to the log.
  if (first_block_) {
    if (header_pending_) {
      Write(opening_);
      header_pending_ = false;
    }
    Write("\r\nДамп неосвобожденной памяти:\r\n");
    first_block_ = false;
  }
  // The address in full pointer width, upper-case.
  Write(Format("\r\n$%0*llX (%s):\r\n", static_cast<int>(2 * sizeof(void*)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(leaked.address)),
               leaked.class_name));
  // The dump is optional, but the size has already been added to the total either way.
  if (GetUnfreedMemoryDump()) WriteDump(leaked.address, leaked.size);
}

void tHIMT::DoWriteState() {
  if (!active_) return;
  // Cleared before the report, so a second call, even one made during the report, does nothing.
  active_ = false;
  Report();
  // Tracking has to last until after Report, which takes its list from the tracked objects.
  if (tracking_) internal::StopObjectTracking();
  tracking_ = false;
}

void tHIMT::Report() {
  const std::string name = GetLogFileName();
  if (name.empty()) return;
  log_ = SFileOpen(name, kOpenOrCreateShared);
  if (log_ == kInvalidHandle) return;  // no log, no report
  platform::Env& env = platform::GetEnv();
  try {
    first_block_ = true;
    for (const tLeakedObject& leaked : LeakedObjects()) WriteReport(leaked);
    if (total_ != 0)
      Write(Format("\r\nСуммарный размер неосвобожденной памяти %llu байт.\r\n",
                   static_cast<unsigned long long>(total_)));
    int64_t size = 0;
    // The closing text goes only into a log that has content and whose header is no longer
    // pending, so it never stands without an opening.
    if (env.GetFileSize(log_, &size) == 0 && size != 0 && !header_pending_) Write(closing_);
    FileFlush(log_);
  } catch (...) {
    // The run is ending: what cannot be written is given up.
  }
  // Starts at -1 so that a failed size query is not taken for an empty file.
  int64_t size = -1;
  env.GetFileSize(log_, &size);
  FileClose(log_);
  log_ = kInvalidHandle;
  // Opening may have created the file; if nothing was written it is removed again, after the
  // handle is closed.
  if (size == 0) env.DeleteFile(OsFileName(name));
}

// --- The unit ------------------------------------------------------------------------------

void WriteState() {
  Unit().DoWriteState();
  ExitProcedure previous = g_previous_exit;
  // Cleared before the call, so the earlier procedure runs only once even if WriteState is entered
  // again.
  g_previous_exit = nullptr;
  if (previous != nullptr) previous();
}

void InitUnfreedMemoryReport() {
  Unit().Init();
  // WriteState takes the exit slot and calls the displaced procedure after the report, which keeps
  // the chain intact.
  g_previous_exit = SetExitProc(&WriteState);
}

void DoneUnfreedMemoryReport() {
  // Only collects the closing state; WriteState does the writing, so this has to run before it.
  Unit().Prepare();
}

}  // namespace core
