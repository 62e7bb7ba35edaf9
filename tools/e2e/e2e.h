// What the programs of the live-pack scenario share: the database they build and change, the
// records' contents and checksums, the journals the writers keep, and the engine started the
// way a program of the framework starts it.
#ifndef TOOLS_E2E_E2E_H_
#define TOOLS_E2E_E2E_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dblayer/bin_data.h"
#include "core/owned.h"
#include "engine/engine.h"

namespace e2e {

using Args = std::vector<std::string>;

// Whether the binary table takes part (unless "--without-blobs" comes before the command): the
// database the fixture builds then has it, and every command works on it too.
extern bool g_with_blobs;

// The database "SHOP" of the scenario.
inline constexpr const char* kDatabase = "SHOP";
// Tables of the engine, by role.
inline constexpr const char* kGoods = "GOODS";    // the big plain table
inline constexpr const char* kPrices = "PRICES";  // in the sub-path
inline constexpr const char* kSubPath = "SUB";
inline constexpr const char* kSecret = "SECRET";  // enciphered by its table key
inline constexpr const char* kSecretKey = "TK5";
inline constexpr const char* kKind4 = "ARCHIVE";  // kind 4
inline constexpr const char* kQuiet = "QUIET";    // its change log stays empty
inline constexpr const char* kKind1 = "VIEWS";    // kind 1: no engine files
inline constexpr const char* kBlobs = "BLOBS";    // binary data over two volumes
// The fields every table has: key, name, number, date, memo and the record's checksum. The
// binary table's references to its data follow them: start, volume, size, stored size, CRC.
inline constexpr int kOwnFields = 6;

// The tables the writers change; those and the quiet one, the tables a run packs; those and
// the kind-1 table, which has engine files and a change log too but is never packed: every
// table that is dumped and verified.
std::vector<std::string> ChangedTables();
std::vector<std::string> EngineTables();
std::vector<std::string> DumpedTables();

// One station's engine over the database, started as a framework program starts it; its
// station name comes from NET (a network configuration file written here when missing).
// Raises on failure.
void InstallEngine(const std::string& zst, const std::string& station);
// The network configuration and the start's event handlers alone, for a program whose
// application thread starts the engine.
void PrepareStation(const std::string& station);
void UninstallEngine();

// An open table of the scenario (the table key given for the enciphered one).
class Table {
 public:
  Table(const std::string& zst, const std::string& name, uint32_t mode = engine::kOmShared);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  engine::tTableHandle Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  int Result() const { return result_; }
  uint32_t RecordLength() const;
  // The live records: key to record number; a negative engine result on failure.
  int Scan(std::map<std::string, uint32_t>& keys);
  // The same as read, one row per record: a key present twice comes twice.
  int Scan(std::vector<std::pair<std::string, uint32_t>>& rows);
  // Reads record `number` into `record` (with its 3-byte number).
  int Read(uint32_t number, std::vector<uint8_t>& record);
  std::string Key(const std::vector<uint8_t>& record) const;
  // Fills the fields of a record of `key` in its `version`, the stored checksum last.
  void Fill(const std::string& key, uint32_t version, std::vector<uint8_t>& record) const;
  // True when the stored checksum matches the other fields.
  bool ChecksumHolds(const std::vector<uint8_t>& record) const;
  // The checksum of the record's own fields (not its number, nor the references to its data,
  // which a pack moves): what dumps and journals keep.
  uint32_t Sum(const std::vector<uint8_t>& record) const;

  bool HasBlobs() const { return storage_ != nullptr; }
  dblayer::tBinDataStorage& Storage() { return *storage_; }
  // Stores a blob made from the key and the version (mixed sizes, some compressible, some
  // stored compressed) and points the record's references at it; answers its SHA-256.
  std::string PutBlob(const std::string& key, uint32_t version, std::vector<uint8_t>& record);
  // The SHA-256 of the record's blob, its stored CRC checked first; "-" in a table without
  // blobs. False, with the reason in `sha`, when the blob is unreadable or damaged.
  bool BlobSha(const std::vector<uint8_t>& record, std::string& sha);
  // The bytes of the volumes and what the live records' blobs and the volume heads need.
  bool StorageBytes(int64_t& bytes, int64_t& needed, int& volumes);

 private:
  const engine::tElemDetail& Reference(int k) const;

  std::string name_, path_;
  core::Owned<dblayer::tBinDataStorage> storage_;
  engine::tTableHandle handle_ = nullptr;
  int result_ = 0;
};

// The full name of a table's files without extension.
std::string TablePath(const std::string& zst, const std::string& name);
// The table key of a table ("" when it has none).
std::string TableKey(const std::string& name);

// A journal line: "seq op table key record-sum blob-sum time-ms"; the record's sum is "-" when
// its writer (another program than a station) does not know it: then only its blob counts.
struct JournalEntry {
  long seq = 0;
  std::string op;  // ins, upd, del
  std::string table, key;
  bool sum_known = true;
  uint32_t sum = 0;
  std::string blob;  // the blob's SHA-256 or "-"
  int64_t millis = 0;
};
bool ReadJournal(const std::string& file, std::vector<JournalEntry>& entries);

// A canonical dump: table to (key to "record-sum blob"), one file "TABLE.dump" per table.
using Dump = std::map<std::string, std::map<std::string, std::string>>;
bool ReadDump(const std::string& dir, Dump& dump);

std::string Hex(uint32_t value);
int64_t NowMillis();
// Appends a line and forces it to the disk.
bool AppendLine(const std::string& file, const std::string& line, bool sync);
void Say(const std::string& line);

int FixtureCommand(const Args& args);
int FillVolumeCommand(const Args& args);
int ProtocolCommand(const Args& args);
int StationCommand(const Args& args);
int DumpCommand(const Args& args);
int VerifyCommand(const Args& args);
int ReplayCommand(const Args& args);
int SuperviseCommand(const Args& args);
int PackSizeCommand(const Args& args);

}  // namespace e2e

#endif  // TOOLS_E2E_E2E_H_
