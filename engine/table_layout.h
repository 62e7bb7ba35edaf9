// Reading and writing the headers of a table's files and the element descriptors of its
// head (layouts in table_format.h). Readers take the bytes and their count and refuse, with
// the engine's result codes, anything that breaks the layout; writers fill caller buffers.
#ifndef ENGINE_TABLE_LAYOUT_H_
#define ENGINE_TABLE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "engine/result_codes.h"
#include "engine/table_format.h"

namespace engine {

// The element description of the table API (18 bytes stored; see EncodeElemDesc).
struct tElemDesc {
  uint16_t size = 0;    // field length; compound: field count; part key: 1-based start
  uint16_t offset = 0;  // field: offset after the record number; key: 1-based field number
  uint8_t kind = 0;     // kElemField, kElemCompound, kElemPart
  uint8_t type = 0;     // field type 0..11; part key: part length
  uint8_t flags = 0;    // bits 0-1 key kind; 0x40 and 0x80 field flags
  char name[11] = {};   // zero-terminated, at most 10 characters

  uint8_t KeyKind() const { return flags & 3; }
};
void EncodeElemDesc(const tElemDesc& e, uint8_t* out);  // 18 bytes
void DecodeElemDesc(const uint8_t* in, tElemDesc& e);
void SetElemName(tElemDesc& e, const std::string& name);  // cut to 10 characters

// The fixed length of types 2 to 11; 0 for the sized types 0 and 1.
uint32_t FixedTypeLength(int type);

// --- Head ------------------------------------------------------------------------------
struct tHeadHeader {
  uint16_t elements = 0;
  uint16_t fields = 0;
  uint16_t keyed = 0;
  uint16_t field_length = 0;
  tPswdKey data_pswd{};
  tPswdKey access_pswd{};
  tPswdKey second_pswd{};
  uint8_t code_page = 0;
};
void WriteHeadHeader(const tHeadHeader& h, uint8_t* out);  // 48 bytes
// -39/-52/-53/-111 for a bad common header; -54 for fewer than 48 bytes.
tZnResult ReadHeadHeader(const uint8_t* in, size_t size, tHeadHeader& h);

// The 16-byte descriptor of an element (already validated).
void BuildHeadDesc(const tElemDesc& e, uint8_t* out);
// Back to an element description; `running_offset` is the offset the next field takes and
// is advanced past a field. -17 for element kind 3.
tZnResult ParseHeadDesc(const uint8_t* in, uint32_t& running_offset, tElemDesc& e);

// --- Associator ------------------------------------------------------------------------
struct tAssocHeader {
  uint32_t records = 0;
  uint16_t elements = 0;
  bool indexed = false;
};
void WriteAssocHeader(const tAssocHeader& h, uint8_t* out);  // 28 bytes, CRC filled
// Common header errors as they are; a wrong CRC, header size or short input: -10.
tZnResult ReadAssocHeader(const uint8_t* in, size_t size, tAssocHeader& h);
struct tKeyHead {
  uint32_t offset = 0;
  uint32_t size = 0;
};
void WriteKeyHead(const tKeyHead& k, uint8_t* out);
// -10 when the first word is not 0 or the offset or size is negative.
tZnResult ReadKeyHead(const uint8_t* in, tKeyHead& k);

// --- Data file -------------------------------------------------------------------------
struct tDataHeader {
  uint8_t minor = 4;
  uint32_t header_size = kDataHeaderSize;
  uint32_t storage = kStoreTrimCiphered;
  uint32_t data_length = 0;
  uint16_t record_length = 0;
  uint32_t records = 0;
  tPswdKey data_pswd{};
  uint32_t surrogate = 0;
  uint32_t const_crc = 0xFFFFFFFF;
  uint32_t changes_folded = 0;
  std::vector<uint8_t> record_template;  // storage kind 2: record length bytes, plain
  std::vector<uint8_t> slot_flags;       // storage kind 2: fields + 1 bytes
};
// The header as this engine writes it (minor 4): H bytes, the template enciphered with the
// data password when there is one.
std::vector<uint8_t> WriteDataHeader(const tDataHeader& h);
// The 18-byte trailer that follows the header copy.
void BuildDataTrailer(const uint8_t* header, uint8_t* out);
// Reads a header of minor 1 to 4 from the first `size` bytes of a file of `file_size`
// bytes. Kind other than 2: -52; major below 2 or minor 0: -111; short file, header size
// above 65536, file shorter than its header or a CRC mismatch: -12. The caller then applies
// amTestZnHeader, which refuses the older minors.
tZnResult ReadDataHeader(const uint8_t* in, size_t size, int64_t file_size, tDataHeader& h);
// Where the header copy of a minor 3 or 4 file starts, found from the file's last 18
// bytes; for repair when the header at offset 0 is damaged. -12 when the trailer is bad.
tZnResult LocateDataHeaderCopy(const uint8_t* trailer, int64_t file_size, int64_t& offset);
// Offset of the data area: the header size.
inline int64_t DataAreaStart(const tDataHeader& h) {
  return h.header_size;
}
// The whole file: header, data, header copy, trailer.
std::vector<uint8_t> BuildDataFile(const tDataHeader& h, const std::vector<uint8_t>& data);

// --- Change log --------------------------------------------------------------------------
struct tLogState {
  uint32_t total = 0;      // constant part + added
  uint32_t surrogate = 0;  // highest surrogate value so far
  uint32_t added = 0;      // A
  uint32_t deleted = 0;    // X
  uint32_t changed = 0;    // M
  std::array<uint8_t, 6> trans_id{};

  uint32_t Entries() const { return added + deleted + changed; }
  bool Empty() const { return Entries() == 0; }
  int64_t EntriesEnd() const { return kLogHeaderSize + int64_t{kLogEntrySize} * Entries(); }
  int64_t ImagesEnd(uint32_t record_length) const {
    return kLogHeaderSize + int64_t{added + changed} * record_length;
  }
  uint32_t NextImage() const { return added + changed + 1; }
  int64_t ImageOffset(uint32_t image, uint32_t record_length) const {
    return kLogHeaderSize + int64_t{image - 1} * record_length;
  }
};
void WriteLogHeader(const tLogState& s, uint8_t* out);  // 32 bytes
// Common header errors; a short header or counts that do not add up against the constant
// part's `const_records` (constant + A != total): -80.
tZnResult ReadLogHeader(const uint8_t* in, size_t size, uint32_t const_records, tLogState& s);
void WriteImagesHeader(uint16_t record_length, const tPswdKey& data_pswd, uint8_t* out);
tZnResult ReadImagesHeader(const uint8_t* in, size_t size, uint16_t& record_length,
                           tPswdKey& data_pswd);

}  // namespace engine

#endif  // ENGINE_TABLE_LAYOUT_H_
