/*
 * Writes a record's fields to a stream and reads them back, leaving out fields without data. A bit
 * map of the fields present comes first, then their values in field order: texts as a length and
 * characters, other types as raw bytes. The stream holds no field names, types or sizes, so the
 * reading record needs the same layout as the written one. WriteRecord fills the map through
 * IsFieldDataExist; ReadRecord collects the values in memory, with zeros for absent fields, and
 * only then changes the record.
 */
#include "dblayer/record_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/format.h"
#include "dblayer/field_types.h"
#include "dblayer/table_access.h"

namespace dblayer {

namespace {

// The map's words: field i has bit (i - 1) mod 32 of word (i - 1) div 32.
using FieldsMap = std::vector<uint32_t>;

// Part of the stream format, as writer and reader both take the map's size from here: 10 fields
// give 13 div 4 = 3 bytes.
size_t MapBytes(int fields) {
  return static_cast<size_t>((fields + 3) / 4);
}

void PrepareFieldsMap(FieldsMap& map, int fields) {
  // Allocates as many words as the stream has map bytes, which leaves room for the bit of each
  // field.
  map.assign(MapBytes(fields), 0);
}

void SetBit(FieldsMap& map, int bit, bool value) {
  const size_t word = static_cast<size_t>(bit) / 32;
  if (bit < 0 || word >= map.size()) return;
  const uint32_t mask = 1u << (bit % 32);
  map[word] = value ? (map[word] | mask) : (map[word] & ~mask);
}

bool GetBit(const FieldsMap& map, int bit) {
  const size_t word = static_cast<size_t>(bit) / 32;
  if (bit < 0 || word >= map.size()) return false;
  return (map[word] >> (bit % 32)) & 1;
}

std::vector<uint8_t> MapToBytes(const FieldsMap& map, size_t count) {
  std::vector<uint8_t> bytes(count);
  // Takes each word's lowest byte first, so the stream does not depend on the machine's byte
  // order; ReadRecord puts the words together the same way.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(map[i / 4] >> (8 * (i % 4)));
  return bytes;
}

std::vector<uint8_t> FieldBytes(tIARecord& r, int n) {
  // At least one byte, so that raw[0] can be read even for a field of length 0.
  std::vector<uint8_t> raw(std::max<uint32_t>(r.IntFieldLen(n), 1), 0);
  r.IntGetField(n, raw.data());
  return raw;
}

// The text of a zero-ended field up to its zero byte.
size_t ZeroEnded(const std::vector<uint8_t>& raw) {
  return static_cast<size_t>(std::find(raw.begin(), raw.end(), 0) - raw.begin());
}

// [first, last) of a length-byte text without codes up to 32 on either side.
std::pair<size_t, size_t> TrimmedString(const std::vector<uint8_t>& raw) {
  // The stored length is capped to the buffer. For length 4 and " AB " the result is [2, 4), since
  // the characters start at index 1.
  size_t last = std::min<size_t>(raw[0], raw.size() - 1) + 1, first = 1;
  while (first < last && raw[first] <= 32) ++first;
  while (last > first && raw[last - 1] <= 32) --last;
  return {first, last};
}

bool IsText(uint8_t type) {
  return type == ftAsciz || type == ftMemo;
}

}  // namespace

// Decides what WriteRecord leaves out. A text of blanks, line ends or 0xFF codes alone counts as
// empty and so comes back as zeros.
bool IsFieldDataExist(tIARecord& r, int n) {
  const uint8_t type = r.IntFieldType(n);
  const std::vector<uint8_t> raw = FieldBytes(r, n);
  if (IsText(type)) {
    return std::any_of(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(ZeroEnded(raw)), [](uint8_t c) {
      return c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != 0xFF;
    });
  }
  if (type == ftString) {
    auto [first, last] = TrimmedString(raw);
    return last > first;
  }
  // For other types a value whose bytes are all zero is absent; reading restores the same zeros.
  return std::any_of(raw.begin(), raw.end(), [](uint8_t b) { return b != 0; });
}

void WriteRecord(core::tStream* stream, core::TObject* object) {
  if (stream == nullptr) core::Raise(core::EError("WriteRecord: поток не задан."));
  tIARecord& r = *ExtractRec(object);
  const int fields = r.FieldNum();
  FieldsMap map;
  PrepareFieldsMap(map, fields);
  for (int n = 1; n <= fields; ++n) SetBit(map, n - 1, IsFieldDataExist(r, n));
  const std::vector<uint8_t> map_bytes = MapToBytes(map, MapBytes(fields));
  stream->WriteRaw(map_bytes.data(), map_bytes.size());
  for (int n = 1; n <= fields; ++n) {
    if (!GetBit(map, n - 1)) continue;
    const uint8_t type = r.IntFieldType(n);
    const std::vector<uint8_t> raw = FieldBytes(r, n);
    if (IsText(type)) {
      size_t length = ZeroEnded(raw);
      while (length > 0 && raw[length - 1] == ' ') --length;
      if (type == ftAsciz) {
        // The length goes out as one byte, so a longer text is cut to 255 characters; a memo has
        // two bytes and a limit of 65535.
        length = std::min<size_t>(length, 255);
        stream->WriteU8(static_cast<uint8_t>(length));
      } else {
        length = std::min<size_t>(length, 65535);
        stream->WriteU16(static_cast<uint16_t>(length));
      }
      stream->WriteRaw(raw.data(), length);
    } else if (type == ftString) {
      // Loses blanks on both sides, unlike the texts above, which lose only trailing spaces: " AB
      // " is written as 2, A, B.
      auto [first, last] = TrimmedString(raw);
      stream->WriteU8(static_cast<uint8_t>(last - first));
      stream->WriteRaw(raw.data() + first, last - first);
    } else {
      stream->WriteRaw(raw.data(), r.IntFieldLen(n));
    }
  }
}

void ReadRecord(core::tStream* stream, core::TObject* object) {
  if (stream == nullptr) core::Raise(core::EError("ReadRecord: поток не задан."));
  tIARecord& r = *ExtractRec(object);
  const int fields = r.FieldNum();
  FieldsMap map;
  PrepareFieldsMap(map, fields);
  std::vector<uint8_t> map_bytes(MapBytes(fields));
  stream->ReadRaw(map_bytes.data(), map_bytes.size());
  for (size_t i = 0; i < map_bytes.size(); ++i) map[i / 4] |= uint32_t{map_bytes[i]} << (8 * (i % 4));
  // Values are read in full before the record changes, so a refused stream leaves it whole.
  std::vector<std::vector<uint8_t>> values(static_cast<size_t>(fields));
  for (int n = 1; n <= fields; ++n) {
    std::vector<uint8_t>& raw = values[static_cast<size_t>(n - 1)];
    // Fields missing from the map keep these zeros, so reading clears old values instead of
    // leaving them in the record.
    raw.assign(std::max<uint32_t>(r.IntFieldLen(n), 1), 0);
    if (!GetBit(map, n - 1)) continue;
    const uint8_t type = r.IntFieldType(n);
    if (IsText(type) || type == ftString) {
      // The width of the length must match WriteRecord's, or the rest of the stream is read out of
      // step.
      const size_t length = type == ftMemo ? stream->ReadU16() : stream->ReadU8();
      // Room for the zero byte, or for the length byte of type 6.
      if (length + 1 > raw.size())
        core::Raise(core::EStreamException(
            core::stError,
            core::Format("ReadRecord: текст длиной %d не помещается в поле %d записи \"%s\" (%d).",
                         static_cast<int>(length), n, r.DataFName().c_str(),
                         static_cast<int>(raw.size() - 1)),
            0));
      // A type 6 field keeps its length in byte 0 and its characters from byte 1; other texts
      // start at byte 0 and end at the zeros already there.
      const size_t at = type == ftString ? 1 : 0;
      if (type == ftString) raw[0] = static_cast<uint8_t>(length);
      stream->ReadRaw(raw.data() + at, length);
    } else {
      stream->ReadRaw(raw.data(), r.IntFieldLen(n));
    }
  }
  // Texts are set through the field's bytes: setting a text stops at its zero byte and would
  // leave the old tail behind it.
  for (int n = 1; n <= fields; ++n) {
    const std::vector<uint8_t>& raw = values[static_cast<size_t>(n - 1)];
    if (uint8_t* at = r.IntGetFieldAddr(n))
      std::memcpy(at, raw.data(), r.IntFieldLen(n));
    else
      r.IntSetField(n, raw.data());
  }
}

}  // namespace dblayer
