/*
 * Builds a small table through the engine's own writers, keeps its files in memory as byte
 * vectors, and for each run writes them out again with one file swapped for the caller's bytes.
 * The seed is built on the first call of SeedTableFiles and then shared unchanged by later runs.
 * RunTable patches the checksums and drives the head, record, search and verify routines over the
 * copy. Bytes meant for an index area pass through AssocWithIndex first, which splices them into
 * the seed's associator. A failure while building the seed aborts, whereas error codes from a
 * damaged table are ordinary results.
 */
#include "fuzz/table_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/crc32.h"
#include "engine/batch_changes.h"
#include "engine/batch_updates.h"
#include "engine/log_snapshot.h"
#include "engine/byte_order.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/key_search.h"
#include "engine/record_access.h"
#include "engine/record_load.h"
#include "engine/result_ops.h"
#include "engine/search_support.h"
#include "engine/table_api.h"
#include "engine/table_format.h"
#include "engine/table_layout.h"
#include "engine/table_verify.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {
namespace {

using namespace engine;

tElemDesc Field(const char* name, uint8_t type, uint16_t size, uint8_t key) {
  tElemDesc e;
  SetElemName(e, name);
  e.type = type;
  e.size = size;
  e.flags = key;
  return e;
}

// Aborting keeps a broken seed from passing unnoticed: without it the targets would go on running
// over missing or empty files.
[[noreturn]] void Fail(const char* step, int rc) {
  std::fprintf(stderr, "seed table: %s failed with %d\n", step, rc);
  std::abort();
}

// Records of the seed: NAME at 3, CODE at 13, QTY at 17.
struct Source {
  // The half-open range of record indexes still to be produced: {0, 12} yields twelve records and
  // {12, 15} the next three.
  int next = 0;
  int last = 0;
};

// Record callback for the load and add routines: 1 means a record was filled in, 0 that the range
// is used up. The content depends only on the index, so the seed is the same in every process.
// Index 6 gives "apple", CODE 142 and QTY 1.
int16_t Fill(void* user, uint8_t* record) {
  auto& s = *static_cast<Source*>(user);
  if (s.next >= s.last) return 0;
  static const char* const kNames[] = {"apple", "berry", "ёжик", "кот", "mango", "apple"};
  const std::string name = kNames[s.next % 6];
  // NAME is padded with spaces to its full 10 bytes, so each name above must fit in 10 bytes as
  // encoded, Cyrillic ones included.
  std::memset(record + 3, ' ', 10);
  std::memcpy(record + 3, name.data(), name.size());
  PutU32(record + 13, static_cast<uint32_t>(100 + 7 * s.next));
  // The first five values are negative; the cast keeps their two's complement bits, so -5 is
  // stored as 0xFFFFFFFB.
  PutU32(record + 17, static_cast<uint32_t>(s.next - 5));
  ++s.next;
  return 1;
}

std::string FileOf(const std::string& table, int kind) {
  std::string canonical;
  amCanonizeName(canonical, table);
  return amSysFileName(canonical, kind);
}

std::map<int, std::vector<uint8_t>> BuildSeedTable() {
  StartEngine();
  const std::string path = FreshDir("seed") + "/SEED";
  tTableHandle h = nullptr;
  const std::vector<tElemDesc> fields = {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2),
                                         Field("QTY", 7, 4, 0)};
  if (int rc = znTableCreate(path, "", "", h, fields, 0, ""); rc < 0) Fail("create", rc);
  znTableClose(h);
  Source constant{0, 12};
  if (int rc = znLoadRecords(path, "", "", 0, Fill, &constant, 0); rc < 0) Fail("load", rc);
  if (int rc = znTableOpen(path, "", "", h, kOmShared); rc < 0) Fail("open", rc);
  Source added{12, 15};
  if (int rc = znAddRecords(h, 0, 0, Fill, &added); rc < 0) Fail("add", rc);
  // One record from the loaded part and the first of the added ones, so that the log holds a
  // change to each sort.
  for (uint32_t number : {2u, 13u}) {
    std::vector<uint8_t> record(24);
    if (int rc = znReadRecord(nullptr, h, number, record.data()); rc < 0) Fail("read", rc);
    // Only QTY changes, which is no key. The update call is given no record number, so the buffer
    // goes back otherwise exactly as it was read.
    PutU32(&record[17], 1000 + number);
    if (int rc = znRecordUpdate(h, record.data(), nullptr); rc < 0) Fail("change", rc);
  }
  if (int rc = znRecordDelete(h, 5); rc < 0) Fail("delete", rc);
  // The table is closed before its files are read back, so the bytes are not taken from a table
  // still in use.
  znTableClose(h);
  std::map<int, std::vector<uint8_t>> files;
  for (int kind = kTfHead; kind <= kTfImages; ++kind)
    if (!ReadWholeFile(FileOf(path, kind), files[kind])) Fail("read back", kind);
  return files;
}

// The CRC is computed with its own field set to zero. This is done on a copy, so the caller's
// bytes stay as they are; at + length must lie within them.
uint32_t HeaderCrc(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  std::vector<uint8_t> copy(bytes.begin() + at, bytes.begin() + at + length);
  PutU32(&copy[kDataCrc], 0);
  return core::UpDateCRC(0xFFFFFFFF, copy.data(), copy.size());
}

// The associator's header CRC; the data file's header CRC, and its header copy and trailer
// at the end when the file has room for them.
void PutCrcsRight(int kind, std::vector<uint8_t>& bytes) {
  if (kind == kTfAssoc && bytes.size() >= kAssocHeaderSize) {
    PutU32(&bytes[kAssocCrc], HeaderCrc(bytes, 0, kAssocHeaderSize));
  } else if (kind == kTfData && bytes.size() >= kDataTrailerSize) {
    const size_t h = GetU32(&bytes[kDataHeaderLen]);
    // The header length comes from the bytes themselves and may be anything, so it is bounded
    // before it is used as a size. A file that fails here is written as it came.
    if (h < kDataTrailerSize || h > bytes.size()) return;
    PutU32(&bytes[kDataCrc], HeaderCrc(bytes, 0, h));
    // Header, header copy and trailer must fit without overlapping. With a header of 200 bytes and
    // a trailer of 64, say, that takes 464 bytes.
    if (bytes.size() < 2 * h + kDataTrailerSize) return;
    const size_t trailer = bytes.size() - kDataTrailerSize;
    // The copy is taken after the header's CRC has been stored, so it carries the right value too.
    // The trailer repeats only the start of the header and therefore needs a CRC of its own.
    std::memcpy(&bytes[trailer - h], bytes.data(), h);
    std::memcpy(&bytes[trailer], bytes.data(), kDataTrailerSize);
    PutU32(&bytes[trailer + kDataCrc], HeaderCrc(bytes, trailer, kDataTrailerSize));
  }
}

void ReadResults(tReqResult* result) {
  const uint32_t columns[] = {ResultColumn(0, 0), ResultColumn(0, 1), ResultColumn(0, 2)};
  if (result == nullptr || znOpenResults(result, columns, 2) < 0) return;
  std::vector<uint8_t> rows(64 * 1024);
  const int32_t length = znResultsItemLen(result);
  // Sixteen rows of at most 4096 bytes fill the 64 KB buffer exactly, so raising either number
  // means enlarging the buffer. The 64 rounds bound the time spent when a damaged file claims a
  // huge result.
  if (length > 0 && length <= 4096)
    for (int i = 0; i < 64 && znReadResults(result, rows.data(), 16) > 0; ++i) {
    }
  znCloseResults(result);
}

void ReadOpenTable(tTableHandle h) {
  tTableState state;
  tTableInfo info;
  std::vector<tElemDesc> elements;
  if (znTableState(h, state) < 0 || znTableInfo(h, info) < 0 ||
      znTableElementList(h, elements) < 0)
    return;
  std::vector<uint8_t> record(info.record_length + 3);
  const uint32_t total = state.const_records + state.added;
  // Numbers start at 1 and run one past the total, to try a number outside the table as well. The
  // cap of 64 matters when damaged counts claim millions of records.
  for (uint32_t n = 1; n <= total + 1 && n <= 64; ++n) znReadRecord(nullptr, h, n, record.data());
  // Both results are released when this function returns, which is before RunTable closes the
  // table they were made from.
  std::unique_ptr<tReqResult> photo, found;
  if (znMakePhoto(photo, h) == 0) ReadResults(photo.get());
  // Through the indexes: a name with duplicates, then a range of the unique code. A damaged
  // head may give the elements other types and lengths: the values have room for any.
  std::vector<uint8_t> name(0x10000), low(0x10000), high(0x10000);
  // Six bytes take in the terminating zero. An element's size is a 16-bit number, so 0x10000 bytes
  // cover any size a damaged head can state.
  std::memcpy(name.data(), "apple", 6);
  PutU32(low.data(), 100);
  // Of the codes Fill writes, 100, 107 and so on up to 149 fall in this range; 156 is the first
  // outside.
  PutU32(high.data(), 150);
  if (znSearch(nullptr, found, h, false, name.data(), nullptr, 1, kCondEqual) == 0)
    ReadResults(found.get());
  found.reset();
  if (znSearch(nullptr, found, h, false, low.data(), high.data(), 2, kCondInRange) == 0)
    ReadResults(found.get());
}

}  // namespace

const std::map<int, std::vector<uint8_t>>& SeedTableFiles() {
  static const std::map<int, std::vector<uint8_t>> files = BuildSeedTable();
  return files;
}

namespace {

// Where the first indexed key's head and index area lie in an associator; false when none.
bool FirstIndex(const std::vector<uint8_t>& assoc, size_t& head, uint32_t& offset,
                uint32_t& length) {
  // Nothing here is checked against the vector's size, so this may be used on the seed's
  // associator but not on fuzzed bytes.
  const uint32_t records = GetU32(&assoc[kAssocRecords]);
  const uint16_t elements = GetU16(&assoc[kAssocElements]);
  for (uint16_t k = 0; k < elements; ++k) {
    // The heads follow the header and records + 1 four-byte offsets. With 12 records the first
    // head starts 52 bytes after the header, and each further one 12 bytes later.
    head = kAssocHeaderSize + 4 * (size_t{records} + 1) + 12 * k;
    offset = GetU32(&assoc[head + 4]);
    length = GetU32(&assoc[head + 8]);
    // A length of zero means that the element has no index area, so the search moves on to the
    // next head.
    if (length != 0) return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> SeedIndexArea() {
  const std::vector<uint8_t>& assoc = SeedTableFiles().at(kTfAssoc);
  size_t head = 0;
  uint32_t offset = 0, length = 0;
  if (!FirstIndex(assoc, head, offset, length)) return {};
  return std::vector<uint8_t>(assoc.begin() + offset, assoc.begin() + offset + length);
}

// The header CRC is left stale here; RunTable puts it right when it writes the file. If the seed
// had no index area, the input would be ignored and the associator returned unchanged.
std::vector<uint8_t> AssocWithIndex(const uint8_t* data, size_t size) {
  const std::vector<uint8_t>& assoc = SeedTableFiles().at(kTfAssoc);
  size_t head = 0;
  uint32_t offset = 0, length = 0;
  if (!FirstIndex(assoc, head, offset, length)) return assoc;
  std::vector<uint8_t> out(assoc.begin(), assoc.begin() + offset);
  out.insert(out.end(), data, data + size);
  out.insert(out.end(), assoc.begin() + offset + length, assoc.end());
  PutU32(&out[head + 8], static_cast<uint32_t>(size));
  // The later index areas moved along.
  const size_t heads_end = kAssocHeaderSize + 4 * (size_t{GetU32(&assoc[kAssocRecords])} + 1) +
                           12 * size_t{GetU16(&assoc[kAssocElements])};
  // Offsets count from the start of the file, so each later area shifts by the difference in size.
  // If 200 bytes give way to 50, an offset of 1000 becomes 850; unsigned wraparound makes
  // shrinking come out right.
  for (size_t h = head + 12; h < heads_end; h += 12)
    if (GetU32(&out[h + 8]) != 0) PutU32(&out[h + 4], GetU32(&out[h + 4]) - length + size);
  return out;
}

void RunTable(int kind, const uint8_t* data, size_t size) {
  // This must come first: the initial call builds the seed and thereby starts the engine, which
  // RunTable does not do itself.
  const auto& seed = SeedTableFiles();
  const std::string path = FreshDir("table") + "/T";
  for (const auto& [k, bytes] : seed) {
    std::vector<uint8_t> file = k == kind ? std::vector<uint8_t>(data, data + size) : bytes;
    PutCrcsRight(k, file);
    WriteWholeFile(FileOf(path, k), file.data(), file.size());
  }
  tTableHeadRec head;
  if (znTableHeadOpen(path, "", "", &head, 0, "") == 0) {
    std::vector<tElemDesc> elements;
    znTableHeadRead(&head, elements);
    znTableHeadClose(&head);
  }
  tTableHandle h = nullptr;
  if (znTableOpen(path, "", "", h, kOmShared) == 0) {
    ReadOpenTable(h);
    znTableClose(h);
  }
  // The check works from the path after the handle is closed, and it runs even when the table
  // could not be opened.
  znTableVerify(path, "", "", kVerifyIndexBuild | kVerifyUnique | kVerifyIndexCrc);
}

}  // namespace fuzz
