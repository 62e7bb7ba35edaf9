/*
 * Converts bytes to Base64 text and back, moving three bytes as four characters through a 24-bit
 * group. Both directions rest on the one alphabet string: the decoder's reverse table is built
 * from it at compile time, so the two cannot disagree.
 */
#include "print/base64.h"

#include <array>
#include <cstdint>

namespace print {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 76;

// Maps a byte to its 6-bit value; -1 marks bytes outside the alphabet, which the decoder tests
// for.
constexpr std::array<int8_t, 256> MakeValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

}  // namespace

std::string Base64Encode(std::string_view bytes, bool lines, bool padding) {
  std::string out;
  // 57 bytes fill one line of 76 characters, hence two more for CR LF per 57; the 8 leaves room
  // for the last partial group.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t on_line = 0;
  // Padding passes through here too and counts towards the line length.
  auto put = [&](char c) {
    out += c;
    if (lines && ++on_line == kLineChars) {
      out += "\r\n";
      on_line = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes stay zero: the single byte 4D gives 4D0000, whose top two sextets are 19
    // and 16, so "TQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) put(kAlphabet[(v >> 6) & 63]);
    if (padding) {
      if (rest == 1) put('=');
      put('=');
    }
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;
  for (char c : text) {
    const int8_t v = kValues[static_cast<uint8_t>(c)];
    if (v < 0) continue;
    acc = acc << 6 | uint32_t(v);
    if (++have == 4) {
      out += char(acc >> 16);
      out += char(acc >> 8);
      out += char(acc);
      acc = 0;
      have = 0;
    }
  }
  // Two characters hold 12 bits and three hold 18; the shifts drop the 4 or 2 filler bits. "TQ"
  // gives 1232, and 1232 >> 4 is 4D again.
  if (have == 2) {
    out += char(acc >> 4);
  } else if (have == 3) {
    out += char(acc >> 10);
    out += char(acc >> 2);
  }
  return out;
}

}  // namespace print
