/*
 * Gives the scenario's commands their common ground: table lists and paths, the start and stop of
 * the engine, an open table whose contents follow from key and version, and the text files of a
 * run. The engine is installed before a Table is opened, and the table's Result() decides whether
 * anything else may be called on it. Fill, and PutBlob for binary data, compose a record in memory
 * only; the caller stores it through the engine. The way back is Scan for record numbers, Read for
 * the bytes, then ChecksumHolds, Sum and BlobSha to judge them.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/code_pages.h"
#include "core/coding.h"
#include "core/crc32.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "dblayer/dblayer.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/whole_files.h"
#include "tests/packer/sha256.h"
#include "tools/e2e/e2e.h"

namespace e2e {
namespace {

// Set by PrepareStation before the handlers are installed; NetCnfName hands it out whenever the
// event is raised.
std::string g_net_file;

void NetCnfName(core::tEventCall& call) {
  static_cast<dblayer::tEvent_GetNetCnfFilename*>(call.Data)->FileName = g_net_file;
  call.Handled = true;
}
// Nobody at a keyboard asks an engine start to stop.
void NeverStop(core::tEventCall& call) {
  static_cast<dblayer::tEvent_ZnInstallProgress*>(call.Data)->Flag = 0;
  call.Handled = true;
}

// Splits at '/' only. A bare "SHOP.ZST" gives ".", and a file in the root gives "", which still
// makes a right path once the caller adds "/".
std::string DirectoryOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

}  // namespace

bool g_with_blobs = true;

// The three lists build on one another, so a table added here is also packed, dumped and verified.
// g_with_blobs is read at each call and has to be set before the first one.
std::vector<std::string> ChangedTables() {
  std::vector<std::string> t{kGoods, kPrices, kSecret, kKind4};
  if (g_with_blobs) t.push_back(kBlobs);
  return t;
}

std::vector<std::string> EngineTables() {
  std::vector<std::string> t = ChangedTables();
  t.push_back(kQuiet);
  return t;
}

std::vector<std::string> DumpedTables() {
  std::vector<std::string> t = EngineTables();
  t.push_back(kKind1);
  return t;
}

// With "data/SHOP.ZST", GOODS becomes "data/GOODS" and PRICES becomes "data/SUB/PRICES".
std::string TablePath(const std::string& zst, const std::string& name) {
  const std::string dir = DirectoryOf(zst);
  if (name == kPrices) return dir + "/" + kSubPath + "/" + name;
  return dir + "/" + name;
}

std::string TableKey(const std::string& name) { return name == kSecret ? kSecretKey : ""; }

// Writes the station name to E2E.NET in the current directory at each call, then installs the
// handler that names this file. Both must be done before the engine starts, or it would not get
// this station's configuration.
void PrepareStation(const std::string& station) {
  std::string cwd;
  platform::GetEnv().GetCurrentDirectory(&cwd);
  g_net_file = cwd + "/E2E.NET";
  core::Owned<dblayer::tMemRecord> r = dblayer::CreateDBMSSetting();
  r->SetAsString("NetName", station);
  dblayer::SaveNetConfigureTo(g_net_file, *r);
  core::InstallAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::InstallAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
}

void InstallEngine(const std::string& zst, const std::string& station) {
  PrepareStation(station);
  dblayer::znInstallEx(zst, 1, 1);
}

void UninstallEngine() {
  dblayer::znUnInstall();
  core::RemoveAppEventHandler(dblayer::kEvGetNetCnfFilename, core::Proc2EventHandler(NetCnfName));
  core::RemoveAppEventHandler(dblayer::kEvZnInstallProgress, core::Proc2EventHandler(NeverStop));
}

// An engine error or a failed blob storage is reported through Result(), not raised. When only the
// storage fails, the result becomes -1 but the handle stays set, so the destructor still closes
// the table.
Table::Table(const std::string& zst, const std::string& name, uint32_t mode)
    : name_(name), path_(TablePath(zst, name)) {
  result_ = engine::znTableOpen(path_, TableKey(name), "", handle_, mode);
  if (result_ < 0) {
    // The destructor closes any handle that is not null, so a failed open must leave none.
    handle_ = nullptr;
    return;
  }
  if (name != kBlobs) return;
  try {
    storage_.reset(new dblayer::tBinDataStorage);
    storage_->Reset(dblayer::ChangeBinDataExt(path_ + ".ZDT", ".ZVL"), false, true);
  } catch (const std::exception& e) {
    Say("storage of " + name + ": " + core::OemToUtf8(e.what()));
    storage_.reset();
    result_ = -1;
  }
}

Table::~Table() {
  if (handle_ != nullptr) engine::znTableClose(handle_);
}

uint32_t Table::RecordLength() const { return (*handle_)->RecordLength(); }

// A key present twice keeps the number read last: rows (K1, 5) and (K1, 9) leave K1 at 9. Use the
// overload with a vector to notice duplicates. After a failure the map holds the rows read so far.
int Table::Scan(std::map<std::string, uint32_t>& keys) {
  keys.clear();
  std::vector<std::pair<std::string, uint32_t>> rows;
  const int r = Scan(rows);
  for (auto& [key, number] : rows) keys[key] = number;
  return r;
}

int Table::Scan(std::vector<std::pair<std::string, uint32_t>>& found) {
  found.clear();
  engine::tZnBracket bracket;
  std::unique_ptr<engine::tReqResult> result;
  try {
    int r = engine::amCreateRecPhotoSAB(nullptr, result, **handle_);
    // The number and the key of each record, many rows a read.
    const uint32_t columns[] = {engine::ColNum(0, 0), engine::ColNum(1, 0)};
    if (r == 0) r = engine::amOpenResults(*result, columns, 2, 1);
    if (r < 0) return r;
    const uint32_t key_length = (*handle_)->Detail(1).length;
    // A row is the 3-byte record number followed by the key at its full field length. A 12-byte
    // key would give rows of 15 bytes and a buffer of 7680.
    const uint32_t width = 3 + key_length;
    std::vector<uint8_t> rows(size_t{width} * 512);
    // The read answers a count of bytes, not rows; zero ends the scan and a negative value is an
    // engine error, passed on.
    for (int32_t got; (got = engine::amReadResults(*result, rows.data(),
                                                   static_cast<int32_t>(rows.size()))) != 0;) {
      if (got < 0) return got;
      for (int32_t at = 0; at < got; at += static_cast<int32_t>(width)) {
        std::string key(reinterpret_cast<const char*>(&rows[at + 3]), key_length);
        key.erase(std::find(key.begin(), key.end(), '\0'), key.end());
        // For a key of blanks alone the search answers npos, and npos + 1 wraps to 0, so the whole
        // string is erased.
        key.erase(key.find_last_not_of(' ') + 1);
        found.emplace_back(key, core::GetU24(&rows[at]));
      }
    }
  } catch (const std::exception& e) {
    Say(std::string("error ") + core::OemToUtf8(e.what()));
    return -1;
  }
  return 0;
}

// The buffer is sized and zeroed here, so callers may pass an empty vector. Positive engine
// results are folded into 0; only negative ones mean failure.
int Table::Read(uint32_t number, std::vector<uint8_t>& record) {
  record.assign(RecordLength(), 0);
  const int32_t r = engine::znReadRecord(nullptr, handle_, number, record.data());
  return r < 0 ? r : 0;
}

// Trims exactly as Scan does, at the first NUL and then the trailing blanks, so that keys from
// both compare equal.
std::string Table::Key(const std::vector<uint8_t>& record) const {
  const engine::tElemDetail& f = (*handle_)->Detail(1);
  std::string key(reinterpret_cast<const char*>(&record[f.offset]), f.length);
  key.erase(std::find(key.begin(), key.end(), '\0'), key.end());
  key.erase(key.find_last_not_of(' ') + 1);
  return key;
}

// Leaves the record number in the first 3 bytes alone as well; the caller sets it before storing
// the record.
void Table::Fill(const std::string& key, uint32_t version, std::vector<uint8_t>& record) const {
  const engine::tTab& t = **handle_;
  record.resize(t.RecordLength());
  const engine::tElemDetail& last = t.Detail(kOwnFields);
  // The references to a blob, after the own fields, stay as they are.
  std::fill(record.begin() + 3, record.begin() + last.offset + last.length, 0);
  // All contents derive from key and version, so the same pair gives the same record in any run,
  // and another version of a key gives another seed.
  const uint32_t seed = core::UpDateCRC(0xFFFFFFFFu, key.data(), key.size()) ^ version;
  // Fields 1 to 5 are filled here; field 6, the checksum, comes after the loop because it covers
  // them. The two binary fields use continue to skip the blank padding below.
  for (int k = 1; k < kOwnFields; ++k) {
    const engine::tElemDetail& f = t.Detail(k);
    uint8_t* at = &record[f.offset];
    std::string text;
    switch (k) {
      case 1: text = key; break;
      case 2: text = "name of " + key + " v" + std::to_string(version); break;
      case 3: core::PutU32(at, seed * 2654435761u); continue;
      case 4: at[0] = uint8_t(seed); at[1] = uint8_t((seed >> 8) & 0x7F); continue;
      default:
        text = "memo " + std::to_string(version) + " of " + key;
        // Adds 0 to 39 copies of one letter: seed 53 gives 13 times 'b'.
        text.append(seed % 40, char('a' + seed % 26));
    }
    // Text is stored padded with blanks.
    std::memset(at, ' ', f.length);
    std::memcpy(at, text.data(), std::min<size_t>(text.size(), f.length));
  }
  // Starts after the 3-byte number, so the sum does not depend on where the record lies.
  // ChecksumHolds must use the same range and start value.
  const uint32_t sum = core::UpDateCRC(0xFFFFFFFFu, &record[3], last.offset - 3);
  core::PutU32(&record[last.offset], sum);
}

bool Table::ChecksumHolds(const std::vector<uint8_t>& record) const {
  const engine::tElemDetail& last = (*handle_)->Detail(kOwnFields);
  return core::GetU32(&record[last.offset]) ==
         core::UpDateCRC(0xFFFFFFFFu, &record[3], last.offset - 3);
}

uint32_t Table::Sum(const std::vector<uint8_t>& record) const {
  // Over the fields before the stored checksum: a CRC run on over its own value comes out the
  // same for every record of a length, whatever the start value.
  const engine::tElemDetail& last = (*handle_)->Detail(kOwnFields);
  return core::UpDateCRC(0x5A5A5A5Au, record.data() + 3, last.offset - 3);
}

// The references in their order: start, volume, size, stored size, CRC.
const engine::tElemDetail& Table::Reference(int k) const {
  // k runs from 0 to 4, giving fields 7 to 11, which only the binary table has.
  return (*handle_)->Detail(kOwnFields + 1 + k);
}

// Needs an open storage and a record already at full length. It writes only the reference fields,
// which Fill does not touch, so the two may be called in either order. The hash is of the data
// before compression.
std::string Table::PutBlob(const std::string& key, uint32_t version,
                           std::vector<uint8_t>& record) {
  const uint32_t seed = core::UpDateCRC(0xFFFFFFFFu, key.data(), key.size()) ^ (version * 40503u);
  // Mostly a few kilobytes, every 40th up to 192 KB; half of them long runs that compress.
  const size_t size = seed % 40 == 0 ? 65536 + (seed >> 8) % 131072 : 256 + (seed >> 8) % 8192;
  std::vector<uint8_t> data(size);
  uint32_t x = seed | 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Bit 3 of the seed picks the kind: clear gives runs of 64 equal bytes, set gives bytes from
    // the generator, which hardly compress.
    data[i] = (seed >> 3) % 2 == 0 ? uint8_t(seed + i / 64) : uint8_t(x >> 16);
  }
  core::tRamStream source(1, 32768);
  source.WriteRaw(data.data(), data.size());
  source.Seek(0);
  dblayer::tBinDataAddress address;
  // Stored compressed or not whatever the bytes: both kinds meet both forms.
  storage_->PutData(&source, int32_t(size), address,
                    (seed >> 5) % 3 != 0 ? dblayer::kBinCompressed : uint8_t{0});
  // The order must match Reference: BlobSha reads entries 0, 1 and 4, and StorageBytes adds up
  // entry 3, the stored size.
  const int32_t values[] = {address.start, address.volume, int32_t(size), address.length,
                            int32_t(address.crc)};
  for (int k = 0; k < 5; ++k) core::PutU32(&record[Reference(k).offset], uint32_t(values[k]));
  return packer::testing::Sha256(data);
}

bool Table::BlobSha(const std::vector<uint8_t>& record, std::string& sha) {
  if (!HasBlobs()) {
    sha = "-";
    return true;
  }
  const auto start = int32_t(core::GetU32(&record[Reference(0).offset]));
  const auto volume = int32_t(core::GetU32(&record[Reference(1).offset]));
  const uint32_t crc = core::GetU32(&record[Reference(4).offset]);
  try {
    // A reference with volume and start both 0 skips the CRC comparison and goes straight to
    // reading.
    if (!(volume == 0 && start == 0) && storage_->CrcOfResource(volume, start) != crc) {
      sha = "CRC mismatch in volume " + std::to_string(volume) + " at " + std::to_string(start);
      return false;
    }
    core::Owned<core::tStream> data = storage_->GetReadStream(volume, start);
    // A negative size counts as empty, and the answer is then the hash of no bytes.
    std::vector<uint8_t> bytes(size_t(std::max(data->GetSize(), 0)));
    data->Seek(0);
    if (!bytes.empty()) data->ReadRaw(bytes.data(), bytes.size());
    sha = packer::testing::Sha256(bytes);
  } catch (const std::exception& e) {
    sha = core::OemToUtf8(e.what());
    return false;
  }
  return true;
}

// needed is one empty volume's size per existing file plus the stored size of each live key's
// blob. When a scan or read fails, the outputs hold partial sums.
bool Table::StorageBytes(int64_t& bytes, int64_t& needed, int& volumes) {
  bytes = needed = 0;
  volumes = 0;
  if (!HasBlobs()) return true;
  platform::Env& env = platform::GetEnv();
  for (int n = 0; n < dblayer::kBinDataVolumes; ++n) {
    platform::FileInfo info;
    // A volume without a file is passed over, not taken as the end, so gaps in the numbering do no
    // harm.
    if (env.GetFileInfo(storage_->PartName(n), &info) != 0) continue;
    bytes += info.size;
    needed += dblayer::kEmptyVolumeSize;
    ++volumes;
  }
  std::map<std::string, uint32_t> keys;
  if (Scan(keys) < 0) return false;
  std::vector<uint8_t> record;
  for (const auto& [key, number] : keys) {
    if (Read(number, record) < 0) return false;
    needed += core::GetU32(&record[Reference(3).offset]);
  }
  return true;
}

// Appends to entries without clearing them, so several journals can be gathered in one vector. A
// complete line that does not parse ends the reading with false, the earlier entries kept.
bool ReadJournal(const std::string& file, std::vector<JournalEntry>& entries) {
  std::string text;
  if (platform::ReadWholeFile(platform::GetEnv(), file, &text) != 0) return false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short by a crash is left out
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    JournalEntry e;
    char op[8], table[16], key[40], sum[16], blob[80];
    long long ms = 0;
    // Each width is one less than its buffer, leaving room for the NUL. "12 upd GOODS K0000001
    // 000000ff - 1500" gives seq 12, sum 255 and blob "-".
    if (std::sscanf(line.c_str(), "%ld %7s %15s %39s %15s %79s %lld", &e.seq, op, table, key, sum, blob,
                    &ms) != 7)
      return false;
    e.op = op;
    e.table = table;
    e.key = key;
    e.sum_known = std::string(sum) != "-";
    e.sum = e.sum_known ? uint32_t(std::strtoul(sum, nullptr, 16)) : 0;
    e.blob = blob;
    e.millis = ms;
    entries.push_back(e);
  }
  return true;
}

// Splits at the first blank: "K0000001 000000ff -" maps K0000001 to "000000ff -". Unlike in a
// journal, a last line without its newline counts; an empty line or a repeated key fails the dump.
bool ReadDump(const std::string& dir, Dump& dump) {
  for (const std::string& t : DumpedTables()) {
    std::string text;
    if (platform::ReadWholeFile(platform::GetEnv(), dir + "/" + t + ".dump", &text) != 0)
      return false;
    // Makes the table's entry even when its file is empty.
    auto& rows = dump[t];
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const size_t space = line.find(' ');
      if (space == std::string::npos) return false;
      if (!rows.emplace(line.substr(0, space), line.substr(space + 1)).second) {
        Say(dir + ": " + t + " " + line.substr(0, space) + " comes twice");
        return false;
      }
    }
  }
  return true;
}

// Eight lowercase digits, padded with zeros: 255 gives "000000ff", a form ReadJournal's base-16
// conversion reads back.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

int64_t NowMillis() { return platform::GetEnv().WallMillis(); }

// Creates the file when missing and lets others read and write it meanwhile. The newline goes out
// in the same write as the text, and ReadJournal drops a last line without one. The flush to disk
// happens only with sync; false can also mean that part of the line was written.
bool AppendLine(const std::string& file, const std::string& line, bool sync) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.write = true;
  mode.share_read = true;
  mode.share_write = true;
  mode.creation = platform::Creation::kOpenAlways;
  platform::FileHandle h = platform::kInvalidHandle;
  if (env.OpenFile(file, mode, &h) != 0) return false;
  int64_t position = 0;
  const std::string text = line + "\n";
  size_t done = 0;
  bool ok = env.SeekFile(h, 0, 2, &position) == 0 &&
            env.WriteFile(h, text.data(), text.size(), &done) == 0 && done == text.size();
  if (ok && sync) ok = env.FlushFile(h) == 0;
  env.CloseFile(h);
  return ok;
}

void Say(const std::string& line) { platform::WriteStdOut(line + "\n"); }

}  // namespace e2e
