// The scenario's checks: the canonical dump, the verify, the replay of the journals over the
// dump before, the packed tables' sizes and change logs, and the supervisor of a station.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "core/code_pages.h"
#include "dblayer/dblayer.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tools/e2e/e2e.h"

namespace e2e {
namespace {

// Checks the state of a set of tables after a run and keeps a station process going during it.
// DumpCommand writes each table as sorted text; ReplayCommand takes two such dumps, applies the
// journals to the earlier one and expects the later one. VerifyCommand and PackSizeCommand open
// the tables themselves and so install the engine first, while the replay needs only text files.
// The commands return 0 when all holds, 1 on a failure and 2 on wrong usage, except that the
// supervisor passes on its child's exit code.
int64_t DataFileSize(const std::string& zst, const std::string& table) {
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(TablePath(zst, table) + ".ZDT", &info) != 0) return -1;
  return info.size;
}

}  // namespace

int DumpCommand(const Args& args) {
  if (args.size() != 2) {
    Say("usage: e2etool dump ZST DIR");
    return 2;
  }
  InstallEngine(args[0], "DUMP");
  platform::GetEnv().CreateDirectory(args[1]);
  // Counts repeated keys over all tables together. They do not stop the dump: all files are still
  // written, and only the exit code tells of them at the end.
  int twice = 0;
  for (const std::string& name : DumpedTables()) {
    Table t(args[0], name);
    std::vector<std::pair<std::string, uint32_t>> rows;
    // A failed open and a failed scan share one path: a negative open result is kept and Scan is
    // not called.
    const int r = t.Result() < 0 ? t.Result() : t.Scan(rows);
    if (r < 0) {
      Say("dump: " + name + " error " + std::to_string(r));
      return 1;
    }
    // Counted per key: a record present twice must not hide behind the other.
    std::map<std::string, int> seen;
    for (const auto& row : rows) ++seen[row.first];
    // Orders by key, then by record number, so the text does not depend on the order in which the
    // scan delivered the keys and two dumps can be compared.
    std::sort(rows.begin(), rows.end());
    std::string text;
    std::vector<uint8_t> record;
    for (auto& [key, number] : rows) {
      if (int rr = t.Read(number, record); rr < 0) {
        Say("dump: " + name + " record " + std::to_string(number) + " error " + std::to_string(rr));
        return 1;
      }
      std::string blob;
      // On failure the second argument carries the reason instead of the digest, which is why it
      // goes into the message.
      if (!t.BlobSha(record, blob)) {
        Say("dump: " + name + " blob of " + key + ": " + blob);
        return 1;
      }
      // One line per record: key, checksum in hex, blob digest. ReplayCommand builds its expected
      // values in the same "sum blob" form, so a change here has to be made there too.
      text += key + " " + Hex(t.Sum(record)) + " " + blob + "\n";
    }
    for (const auto& [key, count] : seen) {
      // The increment runs only for a repeated key, so a key found three times adds one to twice.
      // After 20 messages the rest are counted silently.
      if (count > 1 && ++twice <= 20)
        Say("dump: " + name + " " + key + " is there " + std::to_string(count) + " times");
    }
    if (platform::WriteWholeFile(platform::GetEnv(), args[1] + "/" + name + ".dump", text) != 0) {
      Say("dump: cannot write " + name);
      return 1;
    }
    Say("dumped " + name + " " + std::to_string(rows.size()));
  }
  return twice == 0 ? 0 : 1;
}

int VerifyCommand(const Args& args) {
  if (args.size() != 1) {
    Say("usage: e2etool verify ZST");
    return 2;
  }
  InstallEngine(args[0], "VERIFY");
  int bad = 0;
  for (const std::string& name : DumpedTables()) {
    const std::string path = TablePath(args[0], name);
    // A failure here does not skip the table: its records are still read below, so one run reports
    // both kinds of trouble.
    if (int r = engine::znTableVerify(path, TableKey(name), "", engine::kVerifyIndexBuild); r < 0) {
      Say("verify: " + name + " engine verify " + std::to_string(r));
      ++bad;
    }
    Table t(args[0], name);
    std::map<std::string, uint32_t> keys;
    const int r = t.Result() < 0 ? t.Result() : t.Scan(keys);
    if (r < 0) {
      Say("verify: " + name + " unreadable " + std::to_string(r));
      ++bad;
      continue;
    }
    std::vector<uint8_t> record;
    for (auto& [key, number] : keys) {
      // The read comes first because the checksum is taken from the record it fills. A record that
      // cannot be read is reported with the same message as a mismatch.
      if (t.Read(number, record) < 0 || !t.ChecksumHolds(record)) {
        // The limit of 5 applies to bad as a whole, including failures counted for earlier tables;
        // later ones still count towards the exit code.
        if (++bad <= 5) Say("verify: " + name + " record " + key + " does not match its checksum");
        continue;
      }
      if (std::string blob; !t.BlobSha(record, blob) && ++bad <= 5)
        Say("verify: " + name + " blob of " + key + ": " + blob);
    }
  }
  // Still enciphered: without its key the table does not open.
  engine::tTableHandle h = nullptr;
  // Here a negative result is the wanted outcome. Only a successful open leaves a handle to close,
  // and it counts as a failure.
  if (engine::znTableOpen(TablePath(args[0], kSecret), "", "", h, engine::kOmShared) >= 0) {
    engine::znTableClose(h);
    Say("verify: " + std::string(kSecret) + " opens without its key");
    ++bad;
  }
  if (bad != 0) return 1;
  Say("verified");
  return 0;
}

int ReplayCommand(const Args& args) {
  if (args.size() < 2) {
    Say("usage: e2etool replay BEFORE AFTER JOURNAL...");
    return 2;
  }
  // The replay changes before in place; after the journals it is the expected state, and after is
  // only compared with it.
  Dump before, after;
  if (!ReadDump(args[0], before) || !ReadDump(args[1], after)) {
    Say("replay: a dump is missing or broken");
    return 1;
  }
  long applied = 0;
  int differences = 0;
  // Journals are applied whole, in argument order, and their entries are not sorted by time. If
  // two journals change the same key, the one named later decides the expected value.
  for (size_t j = 2; j < args.size(); ++j) {
    std::vector<JournalEntry> entries;
    if (!ReadJournal(args[j], entries)) {
      Say("replay: journal " + args[j] + " is broken");
      return 1;
    }
    for (const JournalEntry& e : entries) {
      auto& rows = before[e.table];
      if (e.op == "del") {
        // A record deleted twice came back in between: told, and the replay goes on.
        if (rows.erase(e.key) != 1 && ++differences <= 20)
          Say("replay: " + args[j] + " deletes the missing " + e.table + " " + e.key);
      } else {
        // Any operation other than del sets the row, whether or not the key was there. A dash
        // stands in for a checksum the journal does not know.
        rows[e.key] = (e.sum_known ? Hex(e.sum) : std::string("-")) + " " + e.blob;
      }
      ++applied;
    }
  }
  // Only the dumped tables are compared; journal entries for other tables count as applied but are
  // not checked.
  for (const std::string& table : DumpedTables()) {
    const auto& want = before[table];
    const auto& got = after[table];
    for (const auto& [key, value] : want) {
      // With a known sum the whole value must match. Otherwise the sums are cut off both sides up
      // to the blank: expected "- ab12" becomes " ab12", found "9F3C ab12" also becomes " ab12",
      // and they agree.
      const auto it = got.find(key);
      // A sum nobody knew: the blob alone is compared.
      const bool same = it != got.end() && (value.starts_with("- ") ? it->second.substr(it->second.find(' ')) ==
                                                                          value.substr(1)
                                                                    : it->second == value);
      if (!same) {
        if (++differences <= 20)
          Say("replay: " + table + " " + key + " expected " + value + " found " +
              (it == got.end() ? std::string("nothing") : it->second));
      }
    }
    // The loop above walks the expected keys only, so surplus records have to be looked for from
    // the other side.
    for (const auto& [key, value] : got) {
      if (!want.contains(key) && ++differences <= 20)
        Say("replay: " + table + " " + key + " should not be there");
    }
  }
  if (differences != 0) {
    Say("replay: " + std::to_string(differences) + " differences");
    return 1;
  }
  Say("replayed " + std::to_string(applied) + " changes");
  return 0;
}

int PackSizeCommand(const Args& args) {
  if (args.size() < 3) {
    Say("usage: e2etool pack-size ZST COPY-ZST RUN-START-MS JOURNAL...");
    return 2;
  }
  const std::string zst = args[0], copy = args[1];
  const int64_t run_start = std::atoll(args[2].c_str());
  // Two separate counts: inserts takes every insert in the journals whatever its time, after_start
  // takes every kind of change from run_start on.
  std::map<std::string, long> inserts, after_start;
  for (size_t j = 3; j < args.size(); ++j) {
    std::vector<JournalEntry> entries;
    if (!ReadJournal(args[j], entries)) return 1;
    for (const JournalEntry& e : entries) {
      if (e.op == "ins") ++inserts[e.table];
      if (e.millis >= run_start) ++after_start[e.table];
    }
  }
  std::map<std::string, int64_t> reference;
  InstallEngine(copy, "REFPACK");
  for (const std::string& name : EngineTables()) {
    // This packs the copy itself, so the copy's files are changed. The size measured afterwards is
    // the yardstick for the live table.
    if (int r = engine::znUpdateTable(TablePath(copy, name), TableKey(name), "", 0); r < 0) {
      Say("pack-size: pack of the copy of " + name + " failed " + std::to_string(r));
      return 1;
    }
    reference[name] = DataFileSize(copy, name);
  }
  // The engine was installed for the copy's description file, so it is taken down and installed
  // again for the live one.
  UninstallEngine();
  InstallEngine(zst, "SIZES");
  int bad = 0;
  for (const std::string& name : EngineTables()) {
    Table t(zst, name);
    if (t.Result() < 0) return 1;
    // Each journalled insert may add one record length, and deletes are not subtracted: a
    // reference of 10000 bytes, 5 inserts and records of 120 bytes give a limit of 10600.
    const int64_t limit = reference[name] + inserts[name] * int64_t(t.RecordLength());
    const int64_t size = DataFileSize(zst, name);
    engine::tTableState state;
    engine::znTableState(t.Handle(), state);
    const long logged = long(state.added) + long(state.deleted);
    Say("table " + name + " data " + std::to_string(size) + " limit " + std::to_string(limit) +
        " log " + std::to_string(logged) + " changes-after-start " +
        std::to_string(after_start[name]));
    if (size > limit) {
      Say("pack-size: " + name + " is larger than a pack of its before-state and the additions");
      ++bad;
    }
    int64_t bytes = 0, needed = 0;
    int volumes = 0;
    if (!t.StorageBytes(bytes, needed, volumes)) {
      Say("pack-size: the blobs of " + name + " are unreadable");
      ++bad;
    } else if (t.HasBlobs()) {
      Say("table " + name + " volumes " + std::to_string(volumes) + " bytes " +
          std::to_string(bytes) + " needed " + std::to_string(needed));
      // Equality passes; bytes beyond what the live blobs need count as a failure.
      if (bytes > needed) {
        Say("pack-size: the volumes of " + name + " hold more than the live blobs");
        ++bad;
      }
    }
    // The log may hold at most as many changes as the journals record since run_start. With 7 such
    // changes, a log of 7 or fewer passes and 8 must include an older one.
    if (logged > after_start[name]) {
      Say("pack-size: the log of " + name + " holds changes made before its copy");
      ++bad;
    }
  }
  return bad == 0 ? 0 : 1;
}

int SuperviseCommand(const Args& args) {
  if (args.size() != 10) {
    Say("usage: e2etool supervise DIR LOG ZST NAME writer|reader ID JOURNAL SCALE PACE STOP");
    return 2;
  }
  platform::Env& env = platform::GetEnv();
  const std::string dir = args[0], log = args[1], zst = args[2];
  env.CreateDirectory(dir);
  std::vector<std::string> argv{env.ProgramFilePath()};
  // The child is this same program, so the blob setting has to be handed on explicitly, ahead of
  // the station command.
  argv.push_back(g_with_blobs ? "--with-blobs" : "--without-blobs");
  argv.push_back("station");
  // Skips DIR and LOG, which only the supervisor uses; the station receives ZST to STOP in the
  // same order.
  argv.insert(argv.end(), args.begin() + 2, args.end());
  for (;;) {
    platform::OpenMode mode;
    mode.write = true;
    mode.share_read = true;
    mode.share_write = true;
    mode.creation = platform::Creation::kOpenAlways;
    platform::FileHandle out = platform::kInvalidHandle;
    // Opened anew for each child and created if missing, without truncation; the seek to the end
    // puts the new output after that of earlier runs.
    if (env.OpenFile(log, mode, &out) != 0) return 1;
    int64_t end = 0;
    env.SeekFile(out, 0, 2, &end);
    platform::ProcessStart start;
    start.argv = argv;
    start.directory = dir;
    start.null_input = true;
    start.output = out;
    start.error = out;
    platform::ProcessId child = 0;
    const uint32_t started = env.StartProcess(start, &child);
    // Closed before the result is looked at, so the supervisor's handle is released on both paths
    // and is not held while the child runs.
    env.CloseFile(out);
    if (started != 0) return 1;
    uint32_t code = 0;
    env.WaitProcess(child, &code);
    AppendLine(log, std::to_string(NowMillis()) + " supervisor: ended " + std::to_string(code),
               false);
    // Only exit code 8 leads to a restart; any other code, 0 included, ends the supervisor with
    // that code.
    if (code != 8) return static_cast<int>(code);
    // Back once the description file has stayed free for a second: the packer lets it go
    // for a moment around its exclusive start.
    for (int free_probes = 0; free_probes < 10;) {
      // Ten successful opens in a row, 100 ms apart, make up the second. One failure sets the
      // count back to 0, so nine successes and a failure require ten more, and there is no upper
      // limit on the wait.
      platform::OpenMode probe;
      // The probe shares reading and writing so that it does not shut out others during its short
      // open.
      probe.share_read = probe.share_write = true;
      platform::FileHandle h = platform::kInvalidHandle;
      if (env.OpenFile(zst, probe, &h) == 0) {
        env.CloseFile(h);
        ++free_probes;
      } else {
        free_probes = 0;
      }
      env.SleepMillis(100);
    }
    AppendLine(log, std::to_string(NowMillis()) + " supervisor: restart", false);
  }
}

}  // namespace e2e
