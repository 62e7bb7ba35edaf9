// Head file access through a temporary copy.
#include "engine/head_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"

namespace engine {

// Opens, reads, rewrites and closes a table's head: one fixed header, then 16-byte element
// descriptions. An open for writing works on a temporary copy, and reads come from that copy while
// it exists. The open hands its state to the caller through `head->head`; writes check the
// elements, merge or replace descriptions in the copy and mark it written. The close takes the
// state back and copies a written copy over the real head. A head that the open created is deleted
// again when the open fails or nothing was written.
class tTableHead {
 public:
  ~tTableHead() {
    amClose(real);
    amClose(temp);
    if (!temp_name.empty()) amUnlinkT(temp_name);
  }
  // With a copy present, reads see what earlier writes of this open stored, before the real head
  // has it.
  tDBFile* Store() const { return temp != nullptr ? temp : real; }

  tDBFile* real = nullptr;
  tDBFile* temp = nullptr;
  std::string temp_name;
  std::string path;  // of the real head
  uint16_t flags = 0;
  uint16_t access = 0;
  // Tells a head made by this open from one that was there before; only the former may be deleted
  // on failure.
  bool created = false;
  // Set only after a write has fully succeeded; without it the close leaves the copy's contents
  // behind.
  bool written = false;
};

namespace {

constexpr uint32_t kMaxCompoundFields = 64;

// A dot counts as the start of an extension only after the last slash: in "a.b/t" the dot at 1
// lies before the slash at 3, so the extension is appended to the whole path.
std::string WithExtension(const std::string& path, int kind) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  std::string base = path;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + std::string(ZnKindExtension(kind));
}

int64_t SizeOrMissing(const std::string& name) {
  return FileSystem().FileSize(name);
}

// Copies the whole 16-byte units of `from` into `to` and cuts `to` after them.
int32_t CopyHead(tDBFile* from, tDBFile* to) {
  const int32_t len = amFileLength(from);
  if (len < 0) return len;
  // A length of 100 gives 96; the 4 bytes of an incomplete unit are not copied.
  const int32_t n = len - len % 16;
  const int32_t chunk =
      std::max<int32_t>(16, std::min<int32_t>(65536, static_cast<int32_t>(amMemoLeft())) / 16 * 16);
  std::vector<uint8_t> buf;
  try {
    // The buffer is no larger than the file needs, but at least one unit, so an empty file still
    // gets a valid buffer.
    buf.resize(static_cast<size_t>(std::min(chunk, std::max(n, 16))));
  } catch (const std::bad_alloc&) {
    return -kZnNoMemory;
  }
  for (int32_t at = 0; at < n; at += chunk) {
    const int32_t c = std::min(chunk, n - at);
    if (amReadFile(from, at, buf.data(), c) < 0) return -1;
    if (amWriteFile(to, at, buf.data(), false, c) < 0) return -1;
  }
  // When the target was longer than the source, its old tail would otherwise remain as extra
  // descriptions.
  return amSetSize(to, n) < 0 ? -1 : 0;
}

int32_t WriteFreshHeader(tTableHead& h, const tPswdKey keys[3]) {
  tHeadHeader hh;
  hh.data_pswd = keys[0];
  hh.access_pswd = keys[1];
  hh.second_pswd = keys[2];
  hh.code_page = (h.flags & kHeadCodePage160) ? kCodePagePlatform : 0;
  uint8_t bytes[kHeadHeaderSize];
  WriteHeadHeader(hh, bytes);
  return amWriteFile(h.temp, 0, bytes, false, kHeadHeaderSize) < 0 ? -1 : 0;
}

// A size of 32 counts as a part without entries. Both missing gives 0, both 32 gives 1, entries
// above 32 with images of at least 32 gives 2. The rest gives -1, such as one part missing, or
// entries at 32 beside images at 48.
int16_t LogState(const std::string& path) {
  const int64_t zdn = SizeOrMissing(WithExtension(path, kFkLogEntries));
  const int64_t zdr = SizeOrMissing(WithExtension(path, kFkLogImages));
  if (zdn < 0 && zdr < 0) return 0;
  if (zdn == 32 && zdr == 32) return 1;
  if (zdn > 32 && zdr >= 32) return 2;
  return -1;
}

tZnResult ReadHeader(tTableHead& h, tHeadHeader& hh) {
  uint8_t bytes[kHeadHeaderSize];
  const int32_t got = amReadFile(h.Store(), 0, bytes, kHeadHeaderSize);
  if (got < 0) return -1;
  return ReadHeadHeader(bytes, kHeadHeaderSize, hh);
}

// Checks the elements (masks 2 and up) and fills the fields' offsets and fixed lengths.
tZnResult Validate(tElemDesc* elements, int32_t count, uint16_t mask, int32_t& failing,
                   uint16_t& fields, uint32_t& total) {
  std::vector<uint32_t> lengths, types;
  bool surrogate = false;
  int keys = 0;
  fields = 0;
  total = 0;
  const bool keys_only = (mask & (kHeadKeys | kHeadAll)) == kHeadKeys;
  for (int32_t i = 0; i < count; ++i) {
    // Set before the checks, so that each early return names the refused element; only a full pass
    // puts it back to -1.
    failing = i;
    tElemDesc& e = elements[i];
    if (e.kind > kElemPart) return -kZnBadElement;
    if (e.kind == kElemField) {
      if (keys > 0 || keys_only || e.type > kFtLastEngineType) return -kZnBadElement;
      if (e.KeyKind() == kKeySurrogate) {
        if (e.type != kFtLongWord || surrogate) return -kZnBadElement;
        surrogate = true;
      }
      // A field starts where the ones before it end: lengths 4, 10 and 2 give offsets 0, 4 and 14
      // and a total of 16. The limit below was already applied to the earlier fields, so the
      // offset fits its 16 bits.
      e.offset = static_cast<uint16_t>(total);
      // A type with a fixed length overrides the size the caller gave, in the caller's own array.
      if (const uint32_t fixed = FixedTypeLength(e.type)) e.size = static_cast<uint16_t>(fixed);
      total += e.size;
      // The open refuses a record of 65,518 bytes or more: never write such a head.
      if (total > kMaxFieldLength || total + kRecNumSize > kMaxRecordLength)
        return -kZnRecordTooLong;
      lengths.push_back(e.size);
      types.push_back(e.type);
      ++fields;
      continue;
    }
    e.flags &= 3;
    if (e.flags != kKeyDuplicates && e.flags != kKeyUnique) return -kZnBadElement;
    // Field numbers are 1-based: field 1 is a valid first field.
    if (fields == 0 || e.offset < 1 || e.offset > fields) return -kZnBadElement;
    const uint32_t first = e.offset - 1u;
    // For a compound key `size` is the number of consecutive fields. With 5 fields, a key of 2 may
    // start at field 4 (3 + 2 = 5) but not at field 5 (4 + 2 = 6).
    if (e.kind == kElemCompound) {
      if (e.size < 2 || e.size > kMaxCompoundFields || first + e.size > fields)
        return -kZnBadElement;
      uint32_t sum = 0;
      for (uint32_t k = first; k < first + e.size; ++k) {
        if (lengths[k] > kMaxKeyFieldLength) return -kZnBadElement;
        sum += lengths[k];
      }
      if (sum > kMaxKeyFieldLength) return -kZnBadElement;
    } else {
      // Here `size` is the 1-based start within a text field and `type` the number of bytes. In a
      // field of 10 bytes, start 8 with 3 bytes fits (7 + 3 = 10), start 9 does not (11).
      const uint32_t start = e.size, part = e.type;
      if (types[first] != kFtText || start < 1 || part < 1 || start - 1 >= lengths[first] ||
          start - 1 + part > lengths[first])
        return -kZnBadElement;
    }
    ++keys;
  }
  failing = -1;
  return 0;
}

}  // namespace

tZnResult amTableHeadOpen(const std::string& name, const std::string& data_password,
                          const std::string& access_password, tTableHeadRec* head, uint16_t flags,
                          const std::string& second_password) {
  if (head == nullptr) return -kZnBadOperand;
  *head = tTableHeadRec();
  if (CurrentIO() == nullptr) return -kZnNotInitialised;
  const bool write = (flags & kHeadWrite) != 0;
  const bool create = write && (flags & kHeadCreate) != 0;
  std::unique_ptr<tTableHead> h;
  try {
    h = std::make_unique<tTableHead>();
  } catch (const std::bad_alloc&) {
    return -kZnNoMemory;
  }
  h->flags = flags;
  std::string table;
  if (tZnResult rc = amTableName(name, table)) return rc;
  h->path = table + std::string(ZnKindExtension(kFkHead));
  const int64_t size = SizeOrMissing(h->path);
  if ((flags & kHeadFailIfExists) && size >= 0) {
    amSetErrorName(h->path);
    return -kZnTableExists;
  }
  tPswdKey keys[3];
  amPreparePswd(keys[0], data_password);
  amPreparePswd(keys[1], access_password);
  amPreparePswd(keys[2], second_password);
  // A failure deletes a head this open created, with the copy (the destructor).
  auto fail = [&](int32_t rc) -> tZnResult {
    if (h->created) {
      amClose(h->real);
      amUnlink(h->path);
    }
    return static_cast<tZnResult>(rc);
  };

  if (size < 0 && create) {
    const int32_t r = amCreateTout(h->path, nullptr, 0, h->real, false);
    if (r == 1) {
      amSetErrorName(h->path);
      return -kZnTableInNetwork;
    }
    if (r < 0) return static_cast<tZnResult>(r);
    // Only from here on may `fail` delete the real head; the returns above leave the path alone.
    h->created = true;
    if (int32_t rc = amCreateTmp(h->temp_name, h->temp); rc < 0) return fail(rc);
    if (int32_t rc = WriteFreshHeader(*h, keys); rc < 0) return fail(rc);
    // Other files under the table's name go only after the last step that can fail, so a failed
    // create does not remove them.
    for (int kind = kFkAssociator; kind <= kFkReservedLL; ++kind)
      amUnlinkIfExists(WithExtension(h->path, kind));
    h->access = head->access = 15;
    // Ownership passes to the caller's record; amTableHeadClose must be called to free the state
    // and its files.
    head->head = h.release();
    return 0;
  }
  if (int32_t rc = amOpen(h->path, write ? 0 : (kZnOpenShared | kZnOpenReadOnly), h->real); rc < 0)
    return static_cast<tZnResult>(rc);
  const int32_t length = amFileLength(h->real);
  if (length < 0) return -1;
  tHeadHeader hh;
  // A file too short for a header is accepted only for a create, which writes a fresh header
  // anyway.
  if (length < static_cast<int32_t>(kHeadHeaderSize)) {
    if (!create) {
      amSetErrorName(h->path);
      return -kZnBadTableFile;
    }
  } else {
    if (tZnResult rc = ReadHeader(*h, hh)) {
      amSetErrorName(h->path);
      return rc;
    }
    // Creating over an existing head needs the data password as well; a plain write compares the
    // other two, and an open for reading compares none.
    if ((create && hh.data_pswd != keys[0]) ||
        (write && (hh.access_pswd != keys[1] || hh.second_pswd != keys[2])))
      return -kZnBadPassword;
  }
  if (write) {
    if (int32_t rc = amCreateTmp(h->temp_name, h->temp); rc < 0) return fail(rc);
    if (int32_t rc = CopyHead(h->real, h->temp); rc < 0) return fail(rc);
  }
  if (create) {
    if (int32_t rc = WriteFreshHeader(*h, keys); rc < 0) return fail(rc);
    h->access = head->access = 15;
    head->head = h.release();
    return 0;
  }
  head->field_length = hh.field_length;
  head->elements = hh.elements;
  head->fields = hh.fields;
  head->keyed = hh.keyed;
  head->code_page = hh.code_page;
  const int64_t data = SizeOrMissing(WithExtension(h->path, kFkData));
  head->data_state = data < 0 ? 0 : data == 0 ? 1 : 2;
  head->log_state = LogState(h->path);
  // On this path kHeadAll is granted only while the data file is missing; even an empty data file
  // limits the access to 7.
  h->access = head->access = !write ? 0 : data < 0 ? 15 : 7;
  head->head = h.release();
  return 0;
}

tZnResult amTableHeadClose(tTableHeadRec* head, tDBFile** file) {
  if (head == nullptr || head->head == nullptr) return -kZnBadOperand;
  std::unique_ptr<tTableHead> h(head->head);
  // Cleared before anything can fail, so a second close of the same record returns an error and
  // does not free the state twice.
  head->head = nullptr;
  if (file != nullptr) *file = nullptr;
  tHeadHeader hh;
  if (ReadHeader(*h, hh) != 0) {
    if (h->created) {
      amClose(h->real);
      amUnlink(h->path);
    }
    return -kZnBadOperand;
  }
  tZnResult rc = 0;
  if (h->flags & kHeadWrite) {
    if (h->written) {
      if (CopyHead(h->temp, h->real) < 0) rc = -1;
    } else if (h->created) {
      amClose(h->real);
      amUnlink(h->path);
    }
  }
  if (file != nullptr && h->real != nullptr && rc == 0) {
    *file = h->real;
    // The caller now owns the open file; clearing the pointer keeps the destructor from closing
    // it.
    h->real = nullptr;
  }
  return rc;
}

int32_t amTableHeadRead(tTableHeadRec* head, tElemDesc* elements, int32_t max) {
  if (head == nullptr || head->head == nullptr || elements == nullptr) return -kZnBadOperand;
  tDBFile* store = head->head->Store();
  const int32_t length = amFileLength(store);
  if (length < 0) return -1;
  // The count comes from the file's length, not from the header: 48 bytes after the header are 3
  // descriptions, and a `max` of 2 returns 2. A negative `max` gives 0.
  const int32_t n =
      std::max(0, std::min<int32_t>(max, (length - static_cast<int32_t>(kHeadHeaderSize)) / 16));
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * kHeadDescSize);
  if (n > 0 &&
      amReadFile(store, kHeadHeaderSize, bytes.data(), static_cast<int32_t>(bytes.size())) < 0)
    return -1;
  uint32_t running = 0;
  for (int32_t i = 0; i < n; ++i)
    if (tZnResult rc = ParseHeadDesc(&bytes[i * kHeadDescSize], running, elements[i])) return rc;
  return n;
}

int32_t amTableHeadWrite(tTableHeadRec* head, tElemDesc* elements, int32_t count, int32_t& failing,
                         uint16_t mask) {
  failing = -1;
  if (head == nullptr || head->head == nullptr || elements == nullptr || count < 0)
    return -kZnBadOperand;
  tTableHead& h = *head->head;
  if (!(h.flags & kHeadWrite)) return -kZnBadPassword;
  // Rights that the open did not grant are dropped without an error: a mask of 9 with access 7
  // becomes 1, names only.
  mask &= h.access;
  if (mask == 0 || count == 0) return 0;
  tHeadHeader hh;
  if (tZnResult rc = ReadHeader(h, hh)) return rc;
  const int32_t length = amFileLength(h.temp);
  if (length < 0) return -1;
  const int32_t stored = (length - static_cast<int32_t>(kHeadHeaderSize)) / 16;
  // Names and key kinds change in place, so there must be a stored description for each element: 5
  // given with 3 stored handles 3.
  if (mask <= (kHeadNames | kHeadKeyKinds)) count = std::min(count, std::max(0, stored));
  if (count == 0) return 0;

  uint16_t fields = hh.fields;
  uint32_t total = hh.field_length;
  // A change of names alone skips the checks, since nothing but the names is taken from the
  // caller's elements.
  if (mask >= kHeadKeyKinds) {
    if (tZnResult rc = Validate(elements, count, mask, failing, fields, total)) return rc;
  }
  std::vector<uint8_t> descs(static_cast<size_t>(count) * kHeadDescSize);
  for (int32_t i = 0; i < count; ++i) BuildHeadDesc(elements[i], &descs[i * kHeadDescSize]);

  // Without kHeadKeys or kHeadAll the stored descriptions are the base, and only the parts named
  // by the mask are laid over them.
  if (mask < kHeadKeys) {
    std::vector<uint8_t> old(descs.size());
    if (amReadFile(h.temp, kHeadHeaderSize, old.data(), static_cast<int32_t>(old.size())) < 0)
      return -1;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* o = &old[i * kHeadDescSize];
      const uint8_t* n = &descs[i * kHeadDescSize];
      if (mask & kHeadNames) std::memcpy(o, n, 10);
      if (mask & kHeadKeyKinds) {
        // Bit 0 of byte 13 is not among the bits merged here, so a field that would need it
        // changed is refused.
        if ((o[10] >> 6) == kElemField && (o[13] & 1) != (n[13] & 1)) {
          failing = i;
          return -kZnBadElement;
        }
        // Replaces bits 4 and 5 and keeps the rest: old 0x50 with new 0x20 gives 0x40 | 0x20 =
        // 0x60.
        o[10] = static_cast<uint8_t>((o[10] & 0xCF) | (n[10] & 0x30));
      }
    }
    descs.swap(old);
  }
  uint16_t keyed = 0;
  for (int32_t i = 0; i < count; ++i)
    if (descs[i * kHeadDescSize + 10] & 0x30) ++keyed;
  if (mask >= kHeadKeys) {
    hh.elements = static_cast<uint16_t>(count);
    hh.fields = fields;
    hh.field_length = static_cast<uint16_t>(total);
  }
  // Key kinds changed in place still move the keyed count, which the open checks.
  if (mask >= kHeadKeys || (mask & kHeadKeyKinds)) hh.keyed = keyed;
  uint8_t header[kHeadHeaderSize];
  WriteHeadHeader(hh, header);
  if (amWriteFile(h.temp, 0, header, false, kHeadHeaderSize) < 0 ||
      amWriteFile(h.temp, kHeadHeaderSize, descs.data(), false,
                  static_cast<int32_t>(descs.size())) < 0)
    return -1;
  // A shorter set must cut the copy, because the read counts descriptions by file length.
  if (mask >= kHeadKeys &&
      amSetSize(h.temp, static_cast<int32_t>(kHeadHeaderSize + descs.size())) < 0)
    return -1;
  // The caller's record follows only after the writes succeeded, so it does not show counts that
  // were refused.
  head->elements = hh.elements;
  head->fields = hh.fields;
  head->keyed = hh.keyed;
  head->field_length = hh.field_length;
  h.written = true;
  return count;
}

tZnResult amTableHeadPswd(const std::string& name, uint16_t& flags) {
  flags = 0;
  std::string table;
  if (tZnResult rc = amTableName(name, table)) return rc;
  const std::string path = table + std::string(ZnKindExtension(kFkHead));
  tDBFile* f = nullptr;
  if (int32_t rc = amOpen(path, kZnOpenShared | kZnOpenReadOnly, f); rc < 0)
    return static_cast<tZnResult>(rc);
  // Cleared first, so that a read shorter than the header leaves zero bytes and not undefined
  // ones.
  uint8_t bytes[kHeadHeaderSize] = {};
  const int32_t got = amReadFile(f, 0, bytes, kHeadHeaderSize);
  // Closed before the results are looked at, so none of the returns below leaves the file open.
  amClose(f);
  if (got < 0) return -1;
  tHeadHeader hh;
  if (tZnResult rc = ReadHeadHeader(bytes, kHeadHeaderSize, hh)) {
    amSetErrorName(path);
    return rc;
  }
  const tPswdKey none{};
  flags = (hh.data_pswd != none ? 1 : 0) | (hh.access_pswd != none ? 2 : 0) |
          (hh.second_pswd != none ? 4 : 0);
  return 0;
}

}  // namespace engine
