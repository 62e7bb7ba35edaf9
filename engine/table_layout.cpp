// Headers and element descriptors of the table files.
#include "engine/table_layout.h"

#include <algorithm>
#include <cstring>

#include "core/crc32.h"
#include "engine/byte_order.h"
#include "engine/file_header.h"
#include "engine/key_compare.h"

namespace engine {

namespace {

// Converts the headers and element descriptors of a table's head, associator, data and change log
// files between structures and bytes. Writers clear their buffer first, so unused bytes are 0, and
// readers check kind and size before taking fields. Associator and data headers also carry a CRC,
// computed here over a copy whose CRC field is 0; a writer must therefore store it after all other
// fields. A data file holds its header twice, around the data, and ends in a short trailer from
// which LocateDataHeaderCopy finds the second one.
uint32_t HeaderCrc(const uint8_t* bytes, size_t size, size_t crc_offset) {
  std::vector<uint8_t> copy(bytes, bytes + size);
  PutU32(copy.data() + crc_offset, 0);
  return core::UpDateCRC(0xFFFFFFFF, copy.data(), copy.size());
}

void PutKey(uint8_t* p, const tPswdKey& k) {
  std::memcpy(p, k.data(), k.size());
}
void GetKey(const uint8_t* p, tPswdKey& k) {
  std::memcpy(k.data(), p, k.size());
}

}  // namespace

// Takes 18 bytes: size and offset of 2 each, then kind, type and flags of 1 each, then 11 for the
// name.
void EncodeElemDesc(const tElemDesc& e, uint8_t* out) {
  PutU16(out, e.size);
  PutU16(out + 2, e.offset);
  out[4] = e.kind;
  out[5] = e.type;
  out[6] = e.flags;
  std::memcpy(out + 7, e.name, 11);
  // Byte 17 is the last of the name, so a stored name has at most 10 characters and always ends in
  // 0.
  out[17] = 0;
}

void DecodeElemDesc(const uint8_t* in, tElemDesc& e) {
  e.size = GetU16(in);
  e.offset = GetU16(in + 2);
  e.kind = in[4];
  e.type = in[5];
  e.flags = in[6];
  std::memcpy(e.name, in + 7, 11);
  // The end is set again on reading, so a descriptor with a full name field still gives a
  // terminated string.
  e.name[10] = 0;
}

// Longer names are cut to 10 characters; shorter ones are filled up with zeros.
void SetElemName(tElemDesc& e, const std::string& name) {
  std::memset(e.name, 0, sizeof(e.name));
  std::memcpy(e.name, name.data(), std::min<size_t>(name.size(), 10));
}

// Answers 0 for a type outside the engine's range, before FieldWidth is asked.
uint32_t FixedTypeLength(int type) {
  if (type < kFtByte || type > kFtLastEngineType) return 0;
  return static_cast<uint32_t>(FieldWidth(type, 0));
}

// --- Head ------------------------------------------------------------------------------

void WriteHeadHeader(const tHeadHeader& h, uint8_t* out) {
  std::memset(out, 0, kHeadHeaderSize);
  amFormZarnexHeader(out, kFkHead);
  PutU16(out + kHeadElements, h.elements);
  PutU16(out + kHeadFields, h.fields);
  PutU16(out + kHeadKeyed, h.keyed);
  PutU16(out + kHeadFieldLength, h.field_length);
  PutKey(out + kHeadDataPswd, h.data_pswd);
  PutKey(out + kHeadAccessPswd, h.access_pswd);
  PutKey(out + kHeadSecondPswd, h.second_pswd);
  out[kHeadCodePage] = h.code_page;
}

// `h` is filled only after both the common header and the size have passed.
tZnResult ReadHeadHeader(const uint8_t* in, size_t size, tHeadHeader& h) {
  if (tZnResult rc = amTestZnHeader(in, size, kFkHead)) return rc;
  if (size < kHeadHeaderSize) return -kZnBadTableFile;
  h.elements = GetU16(in + kHeadElements);
  h.fields = GetU16(in + kHeadFields);
  h.keyed = GetU16(in + kHeadKeyed);
  h.field_length = GetU16(in + kHeadFieldLength);
  GetKey(in + kHeadDataPswd, h.data_pswd);
  GetKey(in + kHeadAccessPswd, h.access_pswd);
  GetKey(in + kHeadSecondPswd, h.second_pswd);
  h.code_page = in[kHeadCodePage];
  return 0;
}

// Byte 10 packs the element kind in bits 6-7, the key kind in bits 4-5 and, for a field, the type
// in bits 0-3. Key kind 1 with type 5 gives 0x15, which ParseHeadDesc splits again. A field's
// offset is not stored.
void BuildHeadDesc(const tElemDesc& e, uint8_t* out) {
  std::memset(out, 0, kHeadDescSize);
  std::memcpy(out, e.name, strnlen(e.name, 10));
  uint8_t key_kind = e.KeyKind();
  if (e.kind == kElemField) {
    // Clearing the key kind here also keeps flag 2 off below, as that one asks for a unique key.
    if (e.size > kMaxKeyFieldLength) key_kind = kKeyNone;  // too long to be a key
    out[10] = static_cast<uint8_t>((key_kind << 4) | (e.type & 0x0F));
    uint8_t flags = 0;
    // The descriptor's 0x80 becomes bit 0 and 0x40 becomes bit 1, the latter only for a unique key
    // whose type lies between kFtByte and kFtLongWord. Flags that do not meet the conditions are
    // dropped without an error.
    if ((e.flags & 0x80) && e.size <= kMaxKeyFieldLength) flags |= 1;
    if ((e.flags & 0x40) && key_kind == kKeyUnique && e.type >= kFtByte && e.type <= kFtLongWord)
      flags |= 2;
    out[13] = flags;
    PutU16(out + 14, e.size);
  } else {
    out[10] = static_cast<uint8_t>((e.kind << 6) | (key_kind << 4));
    if (e.kind == kElemPart) out[11] = e.type;
    // Offsets are stored less one, and so is the size of a part, while a compound keeps its size
    // as it is. A part at offset 5 of size 3 is stored as 4 and 2; ParseHeadDesc must add the ones
    // back in the same cases.
    PutU16(out + 12, e.offset - 1u);
    PutU16(out + 14, e.kind == kElemPart ? e.size - 1u : e.size);
  }
}

// Descriptors must be parsed in file order with one `running_offset`, because a field's offset is
// the sum of the sizes before it. Starting at 4, fields of 2 and 8 bytes get offsets 4 and 6 and
// leave 14. Compounds and parts carry their own offset and do not move it.
tZnResult ParseHeadDesc(const uint8_t* in, uint32_t& running_offset, tElemDesc& e) {
  e = tElemDesc();
  std::memcpy(e.name, in, 10);
  e.kind = in[10] >> 6;
  const uint8_t key_kind = (in[10] >> 4) & 3;
  switch (e.kind) {
    case kElemField:
      e.size = GetU16(in + 14);
      e.offset = static_cast<uint16_t>(running_offset);
      e.type = in[10] & 0x0F;
      e.flags = key_kind | ((in[13] & 2) ? 0x40 : 0) | ((in[13] & 1) ? 0x80 : 0);
      running_offset += e.size;
      return 0;
    case kElemCompound:
      e.size = GetU16(in + 14);
      e.offset = static_cast<uint16_t>(GetU16(in + 12) + 1);
      e.flags = key_kind;
      return 0;
    case kElemPart:
      e.size = static_cast<uint16_t>(GetU16(in + 14) + 1);
      e.offset = static_cast<uint16_t>(GetU16(in + 12) + 1);
      e.type = in[11];
      e.flags = key_kind;
      return 0;
    // Two bits can hold one kind more than the three known here.
    default:
      return -kZnBadElement;
  }
}

// --- Associator ------------------------------------------------------------------------

void WriteAssocHeader(const tAssocHeader& h, uint8_t* out) {
  std::memset(out, 0, kAssocHeaderSize);
  amFormZarnexHeader(out, kFkAssociator);
  out[7] = ZnMinorVersion(kFkAssociator);
  PutU32(out + kAssocHeaderLen, kAssocHeaderSize);
  PutU32(out + kAssocRecords, h.records);
  PutU16(out + kAssocElements, h.elements);
  PutU32(out + kAssocIndexed, h.indexed ? kIndexedMark : 0);
  // Comes last, since the CRC covers all the fields above it.
  PutU32(out + kAssocCrc, HeaderCrc(out, kAssocHeaderSize, kAssocCrc));
}

tZnResult ReadAssocHeader(const uint8_t* in, size_t size, tAssocHeader& h) {
  if (tZnResult rc = amTestZnHeader(in, size, kFkAssociator)) return rc;
  // The size test stands first so that neither the fields nor HeaderCrc read past the buffer.
  if (size < kAssocHeaderSize || GetU32(in + kAssocHeaderLen) != kAssocHeaderSize ||
      GetU32(in + kAssocCrc) != HeaderCrc(in, kAssocHeaderSize, kAssocCrc))
    return -kZnBadAssociator;
  h.records = GetU32(in + kAssocRecords);
  h.elements = GetU16(in + kAssocElements);
  // Only the exact mark counts as indexed; any other value reads as not indexed.
  h.indexed = GetU32(in + kAssocIndexed) == kIndexedMark;
  return 0;
}

// An entry is 12 bytes: a zero word, the offset and the size.
void WriteKeyHead(const tKeyHead& k, uint8_t* out) {
  PutU32(out, 0);
  PutU32(out + 4, k.offset);
  PutU32(out + 8, k.size);
}

tZnResult ReadKeyHead(const uint8_t* in, tKeyHead& k) {
  k.offset = GetU32(in + 4);
  k.size = GetU32(in + 8);
  // The leading word must be 0, and offset and size must fit a signed 32-bit number. `k` is
  // already overwritten when this fails, so it must not be used then.
  if (GetU32(in) != 0 || static_cast<int32_t>(k.offset) < 0 || static_cast<int32_t>(k.size) < 0)
    return -kZnBadAssociator;
  return 0;
}

// --- Data file -------------------------------------------------------------------------

std::vector<uint8_t> WriteDataHeader(const tDataHeader& h) {
  // Only template storage makes the header longer. A record length of 100 with 10 slot flags adds
  // 110 bytes, and the header length field stores the total, which tells readers where the data
  // begins.
  const bool with_template = h.storage == kStoreTemplate;
  const size_t size = kDataHeaderSize + (with_template ? h.record_length + h.slot_flags.size() : 0);
  std::vector<uint8_t> out(size, 0);
  amFormZarnexHeader(out.data(), kFkData);
  out[7] = ZnMinorVersion(kFkData);
  PutU32(&out[kDataHeaderLen], static_cast<uint32_t>(size));
  PutU32(&out[kDataStorage], h.storage);
  PutU32(&out[kDataLength], h.data_length);
  PutU16(&out[kDataRecordLength], h.record_length);
  PutU32(&out[kDataRecords], h.records);
  PutKey(&out[kDataPswd], h.data_pswd);
  PutU32(&out[kDataSurrogate], h.surrogate);
  PutU32(&out[kDataConstCrc], h.const_crc);
  PutU32(&out[kDataChangesFolded], h.changes_folded);
  if (with_template) {
    uint8_t* t = &out[kDataTemplate];
    // A template shorter than the record leaves zeros behind it, and the cipher below still runs
    // over the full record length. The slot flags after it are stored unciphered.
    const size_t n = std::min<size_t>(h.record_template.size(), h.record_length);
    std::memcpy(t, h.record_template.data(), n);
    CryptStreamData(t, 0, h.record_length, amPswdAddr(&h.data_pswd));
    if (!h.slot_flags.empty())
      std::memcpy(t + h.record_length, h.slot_flags.data(), h.slot_flags.size());
  }
  PutU32(&out[kDataCrc], HeaderCrc(out.data(), out.size(), kDataCrc));
  return out;
}

// The trailer repeats the first kDataTrailerSize bytes of the header with a CRC of its own,
// because the header's CRC may cover a longer range. Its length field still gives the full header
// size, which is what locates the second header.
void BuildDataTrailer(const uint8_t* header, uint8_t* out) {
  std::memcpy(out, header, kDataTrailerSize);
  PutU32(out + kDataCrc, HeaderCrc(out, kDataTrailerSize, kDataCrc));
}

// `size` is what the buffer at `in` holds, `file_size` the length of the whole file; both must
// cover the header. `h` is reset first, so fields an older layout lacks keep their defaults.
tZnResult ReadDataHeader(const uint8_t* in, size_t size, int64_t file_size, tDataHeader& h) {
  h = tDataHeader();
  if (size < kZnHeaderSize || file_size < static_cast<int64_t>(kZnHeaderSize))
    return -kZnBadDataFile;
  if (std::memcmp(in, kZnSignature, 6) != 0) return -kZnNotZarnexFile;
  if (in[9] != kFkData) return -kZnWrongFileKind;
  if (in[8] < kZnMajorVersion || in[7] == 0) return -kZnOldFileVersion;
  h.minor = in[7];
  // This layout has no CRC, storage field or data length. The storage is fixed and all bytes after
  // the header count as data.
  if (h.minor == 1) {
    if (size < kDataHeaderSizeMinor1 || file_size < int64_t{kDataHeaderSizeMinor1})
      return -kZnBadDataFile;
    h.header_size = kDataHeaderSizeMinor1;
    h.storage = kStoreTrimCiphered;
    h.record_length = GetU16(in + 10);
    h.records = GetU32(in + 12);
    GetKey(in + 16, h.data_pswd);
    h.surrogate = GetU32(in + 24);
    h.data_length = static_cast<uint32_t>(file_size - kDataHeaderSizeMinor1);
    return 0;
  }
  if (size < kDataTrailerSize || file_size < int64_t{kDataTrailerSize}) return -kZnBadDataFile;
  // The stored length is checked against the limits, the buffer and the file before HeaderCrc runs
  // over that many bytes.
  const uint32_t hs = GetU32(in + kDataHeaderLen);
  const size_t fixed = h.minor == 2 ? kDataHeaderSizeMinor2 : kDataHeaderSize;
  if (hs > kMaxDataHeaderSize || hs < fixed || size < hs || file_size < int64_t{hs})
    return -kZnBadDataFile;
  if (GetU32(in + kDataCrc) != HeaderCrc(in, hs, kDataCrc)) return -kZnBadDataFile;
  h.header_size = hs;
  h.storage = GetU32(in + kDataStorage);
  h.data_length = GetU32(in + kDataLength);
  h.record_length = GetU16(in + kDataRecordLength);
  h.records = GetU32(in + kDataRecords);
  GetKey(in + kDataPswd, h.data_pswd);
  h.surrogate = GetU32(in + kDataSurrogate);
  // Minor 2 ends before the checksum of the constant part and the count of folded changes, so
  // neither is read from it.
  if (h.minor == 2) {
    h.const_crc = 0;
    return 0;
  }
  h.const_crc = GetU32(in + kDataConstCrc);
  h.changes_folded = GetU32(in + kDataChangesFolded);
  if (h.storage == kStoreTemplate) {
    if (hs < kDataHeaderSize + h.record_length) return -kZnBadDataFile;
    const uint8_t* t = in + kDataTemplate;
    h.record_template.assign(t, t + h.record_length);
    // Minor 3 holds its template unciphered; later ones cipher it, and the same call as in
    // WriteDataHeader turns it back.
    if (h.minor > 3)
      CryptStreamData(h.record_template.data(), 0, h.record_length, amPswdAddr(&h.data_pswd));
    // The number of slot flags is not stored: they are whatever lies between the end of the
    // template and the end of the header.
    h.slot_flags.assign(t + h.record_length, in + hs);
  }
  return 0;
}

// `trailer` points at the last kDataTrailerSize bytes of the file. Counting back over the trailer
// and one header gives the copy: with a 200-byte header and 1000 bytes of data it lies at 1200.
tZnResult LocateDataHeaderCopy(const uint8_t* trailer, int64_t file_size, int64_t& offset) {
  if (file_size < int64_t{kDataTrailerSize} ||
      GetU32(trailer + kDataCrc) != HeaderCrc(trailer, kDataTrailerSize, kDataCrc))
    return -kZnBadDataFile;
  const uint32_t hs = GetU32(trailer + kDataHeaderLen);
  offset = file_size - int64_t{kDataTrailerSize} - hs;
  // A copy that starts before the first header ends is refused; with no data the two just touch,
  // and that passes.
  if (hs > kMaxDataHeaderSize || hs < kDataHeaderSizeMinor2 || offset < int64_t{hs})
    return -kZnBadDataFile;
  return 0;
}

std::vector<uint8_t> BuildDataFile(const tDataHeader& h, const std::vector<uint8_t>& data) {
  tDataHeader copy = h;
  // The length comes from the data itself, whatever `h` says, and must be set before the header is
  // built because its CRC covers it.
  copy.data_length = static_cast<uint32_t>(data.size());
  const std::vector<uint8_t> header = WriteDataHeader(copy);
  std::vector<uint8_t> out(header);
  out.insert(out.end(), data.begin(), data.end());
  // The second header is byte for byte the first, so ReadDataHeader can read either.
  out.insert(out.end(), header.begin(), header.end());
  uint8_t trailer[kDataTrailerSize];
  BuildDataTrailer(header.data(), trailer);
  out.insert(out.end(), trailer, trailer + kDataTrailerSize);
  return out;
}

// --- Change log ----------------------------------------------------------------------------

void WriteLogHeader(const tLogState& s, uint8_t* out) {
  std::memset(out, 0, kLogHeaderSize);
  amFormZarnexHeader(out, kFkLogEntries);
  PutU32(out + kLogSurrogate, s.surrogate);
  // The four counts take 3 bytes each, so the largest that fits is 16777215.
  PutU24(out + kLogTotal, s.total);
  PutU24(out + kLogAdded, s.added);
  PutU24(out + kLogDeleted, s.deleted);
  PutU24(out + kLogChanged, s.changed);
  std::memcpy(out + kLogTransId, s.trans_id.data(), s.trans_id.size());
}

tZnResult ReadLogHeader(const uint8_t* in, size_t size, uint32_t const_records, tLogState& s) {
  if (tZnResult rc = amTestZnHeader(in, size, kFkLogEntries)) return rc;
  if (size < kLogHeaderSize) return -kZnBadLog;
  s.surrogate = GetU32(in + kLogSurrogate);
  s.total = GetU24(in + kLogTotal);
  s.added = GetU24(in + kLogAdded);
  s.deleted = GetU24(in + kLogDeleted);
  s.changed = GetU24(in + kLogChanged);
  std::memcpy(s.trans_id.data(), in + kLogTransId, s.trans_id.size());
  // Deleted records stay in the total: 1000 constant records with 5 added and 3 deleted must give
  // 1005. `s` is already filled when this check fails.
  if (const_records + s.added != s.total) return -kZnBadLog;
  return 0;
}

// Has the size of the entries header but another file kind, so each reader refuses the other's
// file.
void WriteImagesHeader(uint16_t record_length, const tPswdKey& data_pswd, uint8_t* out) {
  std::memset(out, 0, kLogHeaderSize);
  amFormZarnexHeader(out, kFkLogImages);
  PutU16(out + kImgRecordLength, record_length);
  PutKey(out + kImgPswd, data_pswd);
}

tZnResult ReadImagesHeader(const uint8_t* in, size_t size, uint16_t& record_length,
                           tPswdKey& data_pswd) {
  if (tZnResult rc = amTestZnHeader(in, size, kFkLogImages)) return rc;
  if (size < kLogHeaderSize) return -kZnBadLog;
  record_length = GetU16(in + kImgRecordLength);
  GetKey(in + kImgPswd, data_pswd);
  return 0;
}

}  // namespace engine
