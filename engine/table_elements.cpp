// What a table answers about its elements, its record packers and the headers of its
// constant part.
#include <cfloat>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/key_compare.h"
#include "engine/table.h"
#include "engine/table_index.h"

namespace engine {

// Turns the per-element details of an open table into answers for callers, into record packers and
// record checks, and into the headers and key heads of its constant part. details_ is indexed by
// element number with slot 0 for the record number, while descs_ and indexes_ start at element 1.
// PlanFieldChecks compiles the details into lists that CheckRecord and CanonizeRecord walk for
// each record, so it has to run before them and again when the details change. CreateIndexDefs
// loads stored index areas; AssignIndexesDef lays out new ones, which WriteIndexesDef then stores.
const tElemDetail& PseudoElement(int number) {
  static const tElemDetail kPseudo = [] {
    tElemDetail d;
    d.length = 4;
    d.type = kFtLongInt;
    d.key_kind = kKeyDuplicates;
    amBuildKeyRank(kFtLongInt, 4, d.key_compare);
    amBuildIndexRank(kFtLongInt, 4, d.index_compare);
    return d;
  }();
  (void)number;  // -2 and -1 describe the same column kind
  return kPseudo;
}

// Element i lands in slot i - 1. On a failure the vector keeps its full size, with the elements
// after the failing one left at their defaults.
tZnResult tTab::GetElements(std::vector<tElemDesc>& out) const {
  out.assign(elements_, tElemDesc());
  for (int i = 1; i <= elements_; ++i)
    if (tZnResult rc = GetElement(out[i - 1], i)) return rc;
  return 0;
}

tZnResult tTab::GetElement(tElemDesc& out, int number) const {
  if (number < 1 || number > elements_) return -kZnBadOperand;
  const tElemDesc& e = descs_[number - 1];
  const tElemDetail& d = details_[number];
  out = tElemDesc();
  std::memcpy(out.name, e.name, sizeof out.name);
  // A name of 10 characters has no terminator of its own in the head, so one is forced here.
  out.name[10] = 0;
  out.kind = e.kind;
  switch (e.kind) {
    case kElemField:
      out.size = static_cast<uint16_t>(d.length);
      // Offsets inside the engine count the 3-byte record number in front of the fields, the
      // caller's do not: a field at 3 is reported at 0.
      out.offset = static_cast<uint16_t>(d.offset - kRecNumSize);
      out.type = d.type;
      // Key kinds use only the two lowest bits, so they share the byte with flags 0x40 and 0x80: a
      // unique key with flag 0x40 gives 0x42.
      out.flags = static_cast<uint8_t>(d.key_kind | d.flags);
      break;
    case kElemCompound:
      out.size = d.field_count;
      // first_field counts from 0, element numbers from 1; size carries the number of fields here,
      // not a length.
      out.offset = static_cast<uint16_t>(d.first_field + 1);
      out.flags = d.key_kind;
      break;
    default:
      // A part key reuses the members: size is where the part starts, offset the number of its
      // field, and type the length of the part, not a field type.
      out.size = e.size;  // 1-based start
      out.offset = static_cast<uint16_t>(d.first_field + 1);
      out.type = static_cast<uint8_t>(d.length);
      out.flags = d.key_kind;
      break;
  }
  return 0;
}

// Unlike GetElement this accepts 0, the record number, and its offset still includes the 3 bytes
// of the record number.
tZnResult tTab::FetchFieldParm(int number, tFieldParm& out) const {
  if (number < 0 || number > elements_) return -kZnBadKeyNumber;
  const tElemDetail& d = details_[number];
  out = tFieldParm();
  // The sign tells whether the element has a key: field 4 without one is reported as -4.
  // MaxKeyValue takes the sign off again.
  out.number = d.key_kind == kKeyNone ? -number : number;
  out.length = d.length;
  out.offset = d.offset;
  out.kind = d.kind;
  out.type = d.type;
  out.flags = static_cast<uint8_t>(d.key_kind | d.flags);
  out.cipher_char = amCryptoChar(amPswdAddr(&data_key_), static_cast<uint16_t>(number));
  out.name = number == 0 ? std::string() : d.name;
  return 0;
}

tZnResult amFetchFieldParm(tTab& table, int number, tFieldParm& out) {
  return table.FetchFieldParm(number, out);
}

namespace {

// Writes the greatest value in the byte order of the record. For the unsigned types this is also
// the value PlanFieldChecks refuses, such as 0xFFFF for a word; for the signed ones it is the
// highest ordinary value, such as 0x7FFF.
void MaxOfType(uint8_t* p, int type, uint32_t length) {
  switch (type) {
    case kFtText:
    case kFtBinary:
      std::memset(p, 0xFF, length);
      break;
    case kFtByte:
      p[0] = 0xFF;
      break;
    case kFtSmallInt:
      PutU16(p, 0x7FFF);
      break;
    case kFtWord:
    case kFtWord2:
      PutU16(p, 0xFFFF);
      break;
    case kFtRecNum:
      PutU24(p, 0xFFFFFF);
      break;
    case kFtLongInt:
      PutU32(p, 0x7FFFFFFF);
      break;
    case kFtLongWord:
      PutU32(p, 0xFFFFFFFF);
      break;
    case kFtSingle: {
      const float f = FLT_MAX;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      PutU32(p, bits);
      break;
    }
    case kFtDouble:
    case kFtDouble2: {
      const double f = DBL_MAX;
      uint64_t bits;
      std::memcpy(&bits, &f, 8);
      PutU32(p, static_cast<uint32_t>(bits));
      PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
      break;
    }
    default:
      std::memset(p, 0xFF, length);
      break;
  }
}

}  // namespace

// The buffer must hold the whole key. A field or part key is one value, a compound key the maxima
// of its fields side by side.
void tTab::MaxKeyValue(uint8_t* buffer, const tFieldParm& parm) const {
  const int number = parm.number < 0 ? -parm.number : parm.number;
  const tElemDetail& d = details_[number];
  if (d.kind != kElemCompound) {
    MaxOfType(buffer, d.type, d.length);
    return;
  }
  // The fields of a compound key are consecutive elements, packed without gaps: a word and a long
  // integer give the six bytes FF FF FF FF FF 7F.
  uint32_t at = 0;
  for (uint32_t k = d.first_field; k < d.first_field + d.field_count; ++k) {
    const tElemDetail& f = details_[k + 1];
    MaxOfType(buffer + at, f.type, f.length);
    at += f.length;
  }
}

// A text counts one byte because trimming can shorten it, other fields their full length. Template
// storage adds one bit per slot, the record number included, rounded up to bytes: 8 fields make 9
// slots and so 2 bytes.
uint32_t tTab::MinRecordLen() const {
  uint32_t n = storage_ == kStoreTemplate ? (fields_ + 1u + 7u) / 8u : 0;
  n += kRecNumSize;
  for (uint16_t i = 1; i <= fields_; ++i) n += details_[i].type == kFtText ? 1 : details_[i].length;
  return n;
}

// Only the real fields are listed, in record order; compound and part keys take no room in a
// record.
std::unique_ptr<tZDTRecUnPacker> tTab::CreateRecUnPacker(bool fixed) const {
  std::vector<tPackField> fields;
  for (uint16_t i = 1; i <= fields_; ++i) fields.push_back({details_[i].type, details_[i].length});
  return std::make_unique<tZDTRecUnPacker>(fields, &data_key_, fixed);
}

// Uses the template and slot flags as they stand, so SetStorage has to come first.
std::unique_ptr<tZDTNewRecUnPacker> tTab::CreateTemplatePacker() const {
  std::vector<tPackField> fields;
  for (uint16_t i = 1; i <= fields_; ++i) fields.push_back({details_[i].type, details_[i].length});
  return std::make_unique<tZDTNewRecUnPacker>(fields, record_template_, slot_flags_);
}

// Writes what memory holds, so SetConstPart and SetStorage must have run before. The header's
// length depends on the storage kind, and the data area has to start right behind it.
tZnResult tTab::VetlanDataHead(bool flush) {
  tDBFile* f = files_[kTfData];
  if (f == nullptr) return -1;
  tDataHeader h;
  h.storage = storage_;
  h.data_length = data_length_;
  h.record_length = static_cast<uint16_t>(record_length_);
  h.records = const_records_;
  h.data_pswd = data_key_;
  h.surrogate = const_surrogate_;
  h.const_crc = const_crc_;
  h.changes_folded = changes_folded_;
  h.record_template = record_template_;
  h.slot_flags = slot_flags_;
  const std::vector<uint8_t> header = WriteDataHeader(h);
  const auto hs = static_cast<int32_t>(header.size());
  uint8_t trailer[kDataTrailerSize];
  BuildDataTrailer(header.data(), trailer);
  // With a 52-byte header and 1000 bytes of data the copy goes to 1052, the trailer to 1104, and
  // the file ends at 1122.
  const int32_t copy_at = hs + static_cast<int32_t>(data_length_);
  // The first failing step skips the rest. The flush is asked for once, with the trailer as the
  // last bytes written; the resize then drops whatever a longer file held behind it.
  if (amWriteFile(f, 0, header.data(), false, hs) < 0 ||
      amWriteFile(f, copy_at, header.data(), false, hs) < 0 ||
      amWriteFile(f, copy_at + hs, trailer, flush, kDataTrailerSize) < 0 ||
      amSetSize(f, copy_at + hs + static_cast<int32_t>(kDataTrailerSize)) < 0)
    return -kZnIOError;
  return 0;
}

// The indexed mark is taken from state_, so the state has to be set before the call.
tZnResult tTab::VetlanAssoHead(bool cut, bool flush) {
  tDBFile* f = files_[kTfAssoc];
  if (f == nullptr) return -1;
  const bool indexed = (state_ & kTsIndexed) != 0;
  uint8_t bytes[kAssocHeaderSize];
  WriteAssocHeader({const_records_, elements_, indexed}, bytes);
  if (amWriteFile(f, 0, bytes, flush, kAssocHeaderSize) < 0) return -1;
  // Without valid indexes the key heads and areas are worthless, and the file may end after the
  // record offsets. An indexed file is not cut, whatever `cut` says.
  if (!indexed && cut && amSetSize(f, static_cast<int32_t>(KeyHeadListPos())) < 0) return -1;
  return 0;
}

// Each element has its 12-byte place, with or without a key, so element 3 lies at byte 24 of the
// list. The heads must be final in key_heads_, whose entry 0 is unused.
tZnResult tTab::WriteIndexesDef() {
  tDBFile* f = files_[kTfAssoc];
  if (f == nullptr) return -1;
  std::vector<uint8_t> raw(static_cast<size_t>(KeyHeadListSize()), 0);
  for (uint16_t i = 1; i <= elements_ && i < key_heads_.size(); ++i)
    WriteKeyHead(key_heads_[i], &raw[(i - 1u) * kKeyHeadSize]);
  return amWriteFile(f, static_cast<int32_t>(KeyHeadListPos()), raw.data(), false,
                     static_cast<int32_t>(raw.size())) < 0
             ? -1
             : 0;
}

// --- Index objects -------------------------------------------------------------------------

tTableIndex* tTab::Index(int number) const {
  // Null stands both for a number out of range and for an element without a key.
  return number >= 1 && static_cast<size_t>(number) <= indexes_.size() ? indexes_[number - 1]
                                                                       : nullptr;
}

void tTab::SetIndex(int number, tTableIndex* index) {
  if (number < 1) return;
  if (indexes_.size() < static_cast<size_t>(number)) indexes_.resize(number, nullptr);
  indexes_[number - 1] = index;
}

// The loop goes by subscript because the destructors write into indexes_ while it runs. Deleting
// the null of an element without a key does nothing.
void tTab::FreeIndexes() {
  for (size_t i = 0; i < indexes_.size(); ++i) delete indexes_[i];  // each clears its entry
  indexes_.clear();
}

// Starts afresh: index objects made earlier are deleted, so pointers to them must not be kept
// across this call.
tZnResult tTab::CreateIndexDefs() {
  FreeIndexes();
  indexes_.assign(elements_, nullptr);
  key_heads_.assign(elements_ + 1u, tKeyHead());
  // The pointer is not kept here: the object is expected to be in indexes_, where SetArea below
  // reaches it and FreeIndexes deletes it.
  for (uint16_t i = 1; i <= elements_; ++i)
    if (details_[i].key_kind != kKeyNone) new tTableIndex(*this, i);
  tDBFile* f = files_[kTfAssoc];
  // Without stored indexes the objects exist but have no area yet, and that is success.
  if (!(state_ & kTsIndexed) || !(state_ & kTsHasConst) || f == nullptr || keyed_ == 0) return 0;
  const std::string name = SysFileName(kTfAssoc);
  const int32_t length = amFileLength(f);
  if (length < 0) return -1;
  std::vector<uint8_t> raw(static_cast<size_t>(KeyHeadListSize()));
  if (KeyHeadListPos() + KeyHeadListSize() > length) return Fail(-kZnBadAssociator, name);
  if (amReadFile(f, static_cast<int32_t>(KeyHeadListPos()), raw.data(),
                 static_cast<int32_t>(raw.size())) < 0)
    return -1;
  // The first byte behind the key heads; an area starting before it would overlap them.
  const int64_t areas = KeyHeadListPos() + KeyHeadListSize();
  for (uint16_t i = 1; i <= elements_; ++i) {
    if (details_[i].key_kind == kKeyNone) continue;
    tKeyHead& k = key_heads_[i];
    if (tZnResult rc = ReadKeyHead(&raw[(i - 1u) * kKeyHeadSize], k)) return Fail(rc, name);
    // An area that does not fit the record count or the file is damage, not a crash later.
    if (k.size != IndexAreaSize(details_[i].length, const_records_) || k.offset < areas ||
        int64_t{k.offset} + k.size > length)
      return Fail(-kZnBadAssociator, name);
    indexes_[i - 1u]->SetArea(k);
  }
  return 0;
}

// Carries `offset` from index to index in element order, starting behind the key heads. By the
// file's layout 100 records and 3 elements put the heads at 432 and the first area at 468, so the
// record count must be final before this runs.
void tTab::AssignIndexesDef() {
  int64_t offset = KeyHeadListPos() + KeyHeadListSize();
  key_heads_.assign(elements_ + 1u, tKeyHead());
  for (uint16_t i = 1; i <= elements_; ++i) {
    tTableIndex* index = Index(i);
    if (index == nullptr) continue;
    index->AssignIndexDef(offset);
    key_heads_[i] = index->Area();
  }
}

// --- Records -------------------------------------------------------------------------------

namespace {

// The kCheck codes are used in checks_, the kCanon codes in canonized_.
enum : uint8_t {
  kCheckFirstByte,  // the null byte first refused
  kCheckLastByte,   // the null byte last refused
  kCheckU16,        // a refused value of 2, 3 or 4 bytes
  kCheckU24,
  kCheckU32,
  kCheckWhole,  // the whole check of CheckField
  kCanonText,
  kCanonBinary,
};

}  // namespace

void tTab::PlanFieldChecks() {
  checks_.clear();
  canonized_.clear();
  for (uint16_t i = 1; i <= fields_; ++i) {
    const tElemDetail& d = details_[i];
    tFieldCheck c;
    c.offset = d.offset;
    c.length = d.length;
    c.field = i;
    // Taken before the length limit below, so a text or binary field too long for a key is still
    // canonized.
    if ((d.type == kFtText || d.type == kFtBinary) && d.length > 0) {
      c.op = d.type == kFtText ? kCanonText : kCanonBinary;
      canonized_.push_back(c);
    }
    // A longer field cannot be part of a key, so its value is not checked.
    if (d.length > kMaxKeyFieldLength) continue;
    bool check = true;
    c.op = kCheckWhole;
    if (d.flags & 0x40) {
      // Only NULLs out of form and non-numbers among the fields of this flag.
      check = d.type == kFtText || d.type == kFtBinary || d.type == kFtSingle ||
              d.type == kFtDouble || d.type == kFtDouble2;
    } else {
      // The signed types refuse their lowest value, -32768 for a small integer, and the unsigned
      // ones their highest, 65535 for a word.
      switch (d.type) {
        case kFtText:
        case kFtBinary:
          check = d.length > 0;
          c.op = d.type == kFtText ? kCheckFirstByte : kCheckLastByte;
          break;
        case kFtByte:
          c.op = kCheckFirstByte;
          break;
        case kFtSmallInt:
          c.op = kCheckU16;
          c.value = 0x8000;
          break;
        case kFtWord:
        case kFtWord2:
          c.op = kCheckU16;
          c.value = 0xFFFF;
          break;
        case kFtRecNum:
          c.op = kCheckU24;
          c.value = 0xFFFFFF;
          break;
        case kFtLongInt:
          c.op = kCheckU32;
          c.value = 0x80000000u;
          break;
        case kFtLongWord:
          c.op = kCheckU32;
          c.value = 0xFFFFFFFFu;
          break;
        // Floating-point fields keep kCheckWhole, since their test is more than one comparison
        // with a fixed value.
        case kFtSingle:
        case kFtDouble:
        case kFtDouble2:
          break;
        default:
          check = false;  // no value of the type is refused
      }
    }
    if (check) checks_.push_back(c);
  }
  // Has to come last, as it translates both finished lists.
  PlanWordChecks();
}

namespace {

// The word check of the `width` bytes (1 to 4) at `offset`, refused when they read `value`
// (little-endian); false when the word would start before the record.
bool WordCheck(uint32_t offset, uint32_t width, uint32_t value, uint32_t& at, uint32_t& mask,
               uint32_t& shifted) {
  // Width 0 marks a check without a word form; it would also shift by 32 bits, which the language
  // leaves undefined.
  if (width == 0 || width > 4 || offset + width < 4) return false;
  // The word ends with the tested bytes, so it never reads past the field. Offset 10, width 2 and
  // value 0x8000 give a word at 8, mask 0xFFFF0000 and compare value 0x80000000, the tested bytes
  // being the upper half.
  at = offset + width - 4;
  const uint32_t shift = 8 * (4 - width);
  mask = 0xFFFFFFFFu << shift;
  shifted = value << shift;
  return true;
}

}  // namespace

void tTab::PlanWordChecks() {
  word_checks_.clear();
  word_canons_.clear();
  checks_in_words_ = canons_in_words_ = true;
  for (const tFieldCheck& c : checks_) {
    uint32_t width = 0, value = 0, offset = c.offset;
    switch (c.op) {
      case kCheckFirstByte:
        width = 1;
        value = kTableNullByte;
        break;
      case kCheckLastByte:
        width = 1;
        value = kTableNullByte;
        offset = c.offset + c.length - 1;
        break;
      case kCheckU16:
        width = 2;
        value = c.value;
        break;
      case kCheckU24:
        width = 3;
        value = c.value;
        break;
      case kCheckU32:
        width = 4;
        value = c.value;
        break;
      // kCheckWhole leaves the width at 0, which WordCheck refuses.
      default:
        break;
    }
    tWordCheck w;
    if (!WordCheck(offset, width, value, w.at, w.mask, w.value)) checks_in_words_ = false;
    word_checks_.push_back(w);
  }
  for (const tFieldCheck& c : canonized_) {
    // A text's NULL shows in its first byte, a binary field's in its last.
    const uint32_t offset = c.op == kCanonText ? c.offset : c.offset + c.length - 1;
    tWordCheck w;
    if (c.length == 0 || !WordCheck(offset, 1, kTableNullByte, w.at, w.mask, w.value))
      canons_in_words_ = false;
    word_canons_.push_back(w);
  }
  // All or nothing: a single check without a word form empties the list, and CheckRecord then
  // walks the fields for each record. A partial list would let a bad field pass.
  if (!checks_in_words_) word_checks_.clear();
  if (!canons_in_words_) word_canons_.clear();
}

tZnResult tTab::CheckField(const tElemDetail& d, const uint8_t* record) const {
  const uint8_t* v = record + d.offset;
  const auto len = static_cast<int32_t>(d.length);
  if (!(d.flags & 0x40)) return amDomainKey(v, d.type, len, kTableNullByte) ? -kZnBadKeyValue : 0;
  if ((d.type == kFtText || d.type == kFtBinary) &&
      amIsFieldNull(d.type, len, kTableNullByte, v) == 1) {
    // A NULL text is blanks after its null byte; a NULL binary field zeros before it.
    const uint8_t filler = d.type == kFtText ? ' ' : 0;
    // The null byte itself is skipped, at the front of a text and at the end of a binary field. A
    // field of one byte has no filler to compare.
    const uint8_t* from = d.type == kFtText ? v + 1 : v;
    for (int32_t k = 0; k < len - 1; ++k)
      if (from[k] != filler) return -kZnBadNullKey;
    return 0;
  }
  return amDomainKey(v, d.type + 12, len, kTableNullByte) ? -kZnBadKeyValue : 0;
}

tZnResult tTab::CheckRecord(const uint8_t* record, bool constant_part) const {
  // Only a refused field needs the walk, which tells which refusal comes first.
  if (!checks_in_words_ || !PassesWords(word_checks_, record)) {
    if (tZnResult rc = WalkFieldChecks(record); rc < 0) return rc;
  }
  // Offset 0 belongs to the record number, so here it means that there is no surrogate key. With
  // 500 as the constant part's highest value and 520 as the log's, 510 is accepted in an added
  // record but refused in the constant part.
  if (surrogate_offset_ != 0) {
    const uint32_t value = GetU32(record + surrogate_offset_);
    if ((constant_part && value > const_surrogate_) || value > log_.surrogate)
      return -kZnBadSurrogate;
  }
  return 0;
}

// Stops at the first refusal in field order, so the answer for a record with several bad fields is
// stable.
tZnResult tTab::WalkFieldChecks(const uint8_t* record) const {
  for (const tFieldCheck& c : checks_) {
    const uint8_t* v = record + c.offset;
    bool refused = false;
    switch (c.op) {
      case kCheckFirstByte:
        refused = v[0] == kTableNullByte;
        break;
      case kCheckLastByte:
        refused = v[c.length - 1] == kTableNullByte;
        break;
      case kCheckU16:
        refused = GetU16(v) == c.value;
        break;
      case kCheckU24:
        refused = GetU24(v) == c.value;
        break;
      case kCheckU32:
        refused = GetU32(v) == c.value;
        break;
      // The whole check brings its own code, which may be -kZnBadNullKey, so it is passed on
      // unchanged.
      default:
        if (tZnResult rc = CheckField(details_[c.field], record); rc < 0) return rc;
    }
    if (refused) return -kZnBadKeyValue;
  }
  return 0;
}

// Answers true whenever a NULL or a zero byte was met, even if rewriting the NULL left the same
// bytes. `unpacked` leaves out the search for zero bytes in texts, not the NULL handling.
bool tTab::CanonizeRecord(uint8_t* record, bool unpacked) const {
  // The NULL of any other type is all of its bytes already as amNullField makes them.
  bool changed = false;
  for (const tFieldCheck& c : canonized_) {
    uint8_t* v = record + c.offset;
    const auto len = static_cast<int32_t>(c.length);
    if (c.op == kCanonText) {
      if (v[0] == kTableNullByte) {
        amNullField(kFtText, true, len, v, kTableNullByte);
        changed = true;
      } else if (const uint8_t* zero = unpacked ? nullptr : FindZeroByte(v, c.length)) {
        // From the first zero byte on the text becomes blanks: a 6-byte field with A, B, zero, x,
        // y, z ends as AB and four blanks. The pointer is rebuilt from v because `zero` is const.
        FillFew(v + (zero - v), ' ', c.length - static_cast<size_t>(zero - v));
        changed = true;
      }
    } else if (v[c.length - 1] == kTableNullByte) {
      amNullField(kFtBinary, true, len, v, kTableNullByte);
      changed = true;
    }
  }
  return changed;
}

// Changes memory only; VetlanDataHead puts the values on disk. The views of the data file are
// dropped first, as they were made for the old extent.
void tTab::SetConstPart(uint32_t records, uint32_t data_length, uint32_t surrogate, uint32_t crc) {
  DropViews(kTfData);
  const_records_ = records;
  data_length_ = data_length;
  const_surrogate_ = surrogate;
  const_crc_ = crc;
}

// For template storage the template and flags lengthen the data header, so this must precede
// VetlanDataHead and the placing of the data area.
void tTab::SetStorage(uint32_t storage, std::vector<uint8_t> record_template,
                      std::vector<uint8_t> slot_flags) {
  DropViews(kTfData);
  storage_ = storage;
  record_template_ = std::move(record_template);
  slot_flags_ = std::move(slot_flags);
}

}  // namespace engine
