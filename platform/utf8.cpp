// The strict UTF-8 decoder and the encoder.
#include "platform/utf8.h"

#include <cstdint>

namespace platform {

Utf8Char DecodeUtf8(std::string_view bytes) {
  Utf8Char r;
  if (bytes.empty()) {
    r.incomplete = true;
    return r;
  }
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) return {lead, 1, false};
  // The second byte's range shuts out overlong forms (after E0, F0), surrogates (after ED)
  // and what lies beyond U+10FFFF (after F4); C0, C1 and F5 to FF begin nothing.
  size_t length = 0;
  char32_t code = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return r;
  }
  for (size_t k = 1; k < length; ++k) {
    if (k == bytes.size()) {
      r.incomplete = true;
      return r;
    }
    const auto b = static_cast<uint8_t>(bytes[k]);
    if (b < low || b > high) return r;
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {code, length, false};
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace platform
