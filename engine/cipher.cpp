// Key preparation, key-block derivation and the XOR passes of the engine cipher.
#include "engine/cipher.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"

namespace engine {

// Chosen once for this engine; tables enciphered with other values cannot be read.
const tCipherTables kDefaultCipherTables = {
    {0x5A, 0xA3, 0x17, 0xC9, 0x3E, 0x81, 0x6D, 0xF4},
    {0xB7, 0x2C, 0x94, 0x61, 0xD8, 0x0F, 0x4B, 0xE5},
};

namespace {

// Read by amPreparePswd, PwdToStr and amCryptoChar. Installing other tables leaves prepared keys
// as they are, so PwdToStr restores a password only under the tables its key was prepared with.
tCipherTables g_tables = kDefaultCipherTables;

uint16_t Rol16(uint16_t v, int n) {
  return static_cast<uint16_t>((v << n) | (v >> (16 - n)));
}
uint16_t Ror16(uint16_t v, int n) {
  return static_cast<uint16_t>((v >> n) | (v << (16 - n)));
}
uint8_t Ror8(uint8_t v, int n) {
  n &= 7;
  return n == 0 ? v : static_cast<uint8_t>((v >> n) | (v << (8 - n)));
}

uint16_t Word(const std::array<uint8_t, 8>& b, int i) {
  return GetU16(b.data() + 2 * i);
}
void SetWord(std::array<uint8_t, 8>& b, int i, uint16_t w) {
  PutU16(b.data() + 2 * i, w);
}

bool IsZero(const tPswdKey& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

const tCipherTables& GetCipherTables() {
  return g_tables;
}
void SetCipherTables(const tCipherTables& tables) {
  g_tables = tables;
}

// Characters past the eighth are ignored. Padding is taken by position: a two-character password
// gets padding[2] to padding[7].
void amPreparePswd(tPswdKey& key, std::string_view password) {
  key.fill(0);
  if (password.empty()) return;
  for (size_t i = 0; i < 8; ++i) {
    key[i] = i < password.size() ? static_cast<uint8_t>(password[i]) : g_tables.padding[i];
  }
  // The words turn by one bit in alternating directions and the mask comes last; PwdToStr must
  // undo these steps in reverse order.
  SetWord(key, 0, Ror16(Word(key, 0), 1));
  SetWord(key, 1, Rol16(Word(key, 1), 1));
  SetWord(key, 2, Ror16(Word(key, 2), 1));
  SetWord(key, 3, Rol16(Word(key, 3), 1));
  for (size_t i = 0; i < 8; ++i) key[i] ^= g_tables.mask[i];
}

void PwdToStr(const tPswdKey& key, std::string& text) {
  text.clear();
  if (IsZero(key)) return;
  tPswdKey k = key;
  for (size_t i = 0; i < 8; ++i) k[i] ^= g_tables.mask[i];
  SetWord(k, 0, Rol16(Word(k, 0), 1));
  SetWord(k, 1, Ror16(Word(k, 1), 1));
  SetWord(k, 2, Rol16(Word(k, 2), 1));
  SetWord(k, 3, Ror16(Word(k, 3), 1));
  text.assign(reinterpret_cast<const char*>(k.data()), k.size());
}

const tPswdKey* amPswdAddr(const tPswdKey* key) {
  return key == nullptr || IsZero(*key) ? nullptr : key;
}

// Reads key, block_number and length, which must be set first; only the low 24 bits of the block
// number enter. For block 1 and length 4096, swapped is 0x0010, d 0x0011 and r 0x0101, so the
// words before the key is XORed in are 0xFEEE, 0xFF21, 0xFEFF and 0x8109.
void amMakeKey(tCipherState& state) {
  const uint32_t n = state.block_number;
  const uint16_t b0 = n & 0xFF, b1 = (n >> 8) & 0xFF, b2 = (n >> 16) & 0xFF;
  const uint16_t h = static_cast<uint16_t>((state.length >> 16) | (state.length & 0xFFFF));
  const uint16_t swapped = static_cast<uint16_t>((h >> 8) | (h << 8));
  uint32_t s = static_cast<uint32_t>(b1 + 256 * b2) + swapped;
  // Both terms fit in 16 bits, so the sum is at most 0x1FFFE and one fold is enough.
  s = (s & 0xFFFF) + (s >> 16);  // end-around carry
  const uint16_t d = static_cast<uint16_t>(s + b0);
  const uint16_t r = static_cast<uint16_t>(b0 + 256 * b0);
  const uint16_t neg_r = static_cast<uint16_t>(-r);
  SetWord(state.block, 0, static_cast<uint16_t>(d ^ neg_r));
  SetWord(state.block, 1, static_cast<uint16_t>(Rol16(d, 1) - r));
  SetWord(state.block, 2, neg_r);
  SetWord(state.block, 3, static_cast<uint16_t>(Ror16(d, 1) + r));
  for (size_t i = 0; i < 8; ++i) state.block[i] ^= state.key[i];
}

void amInitPswd(const tPswdKey& key, uint32_t block_number, uint32_t length, tCipherState& state) {
  state.key = key;
  state.block_number = block_number;
  state.length = length;
  amMakeKey(state);
}

void amCryptData(void* buffer, uint32_t position, size_t count, const tCipherState& state) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t i = 0;
  if (count >= 8) {
    // The key block as the bytes from `position` on meet it, eight bytes a step.
    uint8_t turned[8];
    for (size_t j = 0; j < 8; ++j) turned[j] = state.block[(position + j) & 7];
    uint64_t key;
    // memcpy allows a buffer of any alignment, and since key and data are loaded alike, the
    // machine's byte order does not change the result.
    std::memcpy(&key, turned, 8);
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      word ^= key;
      std::memcpy(p + i, &word, 8);
    }
  }
  // Takes the last 0 to 7 bytes, or all of a shorter buffer; i carries on, so the block stays in
  // step.
  for (; i < count; ++i) p[i] ^= state.block[(position + i) & 7];
}

void amCryptAsso(void* buffer, size_t count, uint8_t key_byte) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] ^= key_byte;
}

uint8_t amCryptoChar(const tPswdKey* key, uint16_t value) {
  if (amPswdAddr(key) == nullptr) return 0;
  const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
  // For value 0x0102 the byte sum is 3 and b is 0x0103, which picks key byte 3 and turns it right
  // by one bit.
  const unsigned b = static_cast<uint8_t>(lo + hi) | (hi << 8);
  const unsigned index = b % 8;
  uint8_t k = Ror8((*key)[index], static_cast<int>((b / 2) % 8));
  // A byte equal to its mask is kept, since XOR would make it 0, the answer for no key.
  if (k != g_tables.mask[index]) k ^= g_tables.mask[index];
  return k;
}

// Cuts the range at page borders and makes a new key block for each page: 200 bytes from position
// 4000 go as 96 bytes of page 0 and 104 of page 1. Pieces enciphered separately therefore match
// one pass over the whole.
void CryptStreamData(void* buffer, uint32_t stream_position, size_t count, const tPswdKey* key) {
  if (amPswdAddr(key) == nullptr) return;
  auto* p = static_cast<uint8_t*>(buffer);
  tCipherState state;
  uint64_t pos = stream_position;
  while (count > 0) {
    const uint64_t page = pos / kCipherPageSize;
    const size_t in_page =
        static_cast<size_t>(std::min<uint64_t>(count, (page + 1) * kCipherPageSize - pos));
    amInitPswd(*key, static_cast<uint32_t>(page), kCipherPageSize, state);
    amCryptData(p, static_cast<uint32_t>(pos), in_page, state);
    p += in_page;
    pos += in_page;
    count -= in_page;
  }
}

void CryptLogRecord(void* record, uint32_t length, const tPswdKey* key) {
  if (amPswdAddr(key) == nullptr || length <= 3) return;
  auto* p = static_cast<uint8_t*>(record);
  tCipherState state;
  // These bytes stay plain, so deciphering finds the same number; the length passed must also be
  // the same both times.
  const uint32_t number = GetU24(p);
  amInitPswd(*key, number, length, state);
  amCryptData(p + 3, 3, length - 3, state);
}

}  // namespace engine
