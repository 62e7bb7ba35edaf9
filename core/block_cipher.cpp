// The GOST 28147-89 rounds, key schedule, byte tables and the feedback chain.
#include "core/block_cipher.h"

#include "core/coding.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace core {

// Enciphers and deciphers 8-byte blocks in place. Setting a key or a box table rebuilds a derived
// form at once, the 32 round keys or the four byte tables, and the rounds read only these. Each
// block is XORed with the result of running the rounds on a copy of the synchro, and its
// ciphertext then becomes the next synchro. Both directions therefore run the same forward rounds,
// and deciphering must start from the synchro that enciphering started from.
VT_DEFINE_CLASS(tCryptograph, TObject, 0)

void tCryptograph::SetKey(std::span<const uint8_t, kCipherKeySize> key) {
  for (int i = 0; i < 8; ++i) key_[i] = GetU32(key.data() + 4 * i);
  // The rounds never read key_ itself, so without this call they would keep the old schedule. The
  // synchro is left alone: a chain under way continues under the new key.
  GetCKey32();
}

void tCryptograph::SetKeyAsString(std::string_view text) {
  std::array<uint8_t, kCipherKeySize> key{};
  std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
  SetKey(key);
}

void tCryptograph::SetCTab(std::span<const uint8_t, kCipherTableSize> table) {
  std::copy(table.begin(), table.end(), table_);
  ExpandCryptoTab();
}

void tCryptograph::SetCTabAsString(std::string_view text) {
  std::array<uint8_t, kCipherTableSize> table{};
  std::memcpy(table.data(), text.data(), std::min(text.size(), table.size()));
  SetCTab(table);
}

// K0..K7 three times, then K7 down to K0.
void tCryptograph::GetCKey32() {
  for (int i = 0; i < 24; ++i) round_keys_[i] = key_[i % 8];
  for (int i = 0; i < 8; ++i) round_keys_[24 + i] = key_[7 - i];
}

// Table j substitutes byte j of a word at once: its low nibble by box 2j, its high by 2j + 1.
void tCryptograph::ExpandCryptoTab() {
  for (int j = 0; j < 4; ++j) {
    const uint8_t* low = table_ + 16 * (2 * j);
    const uint8_t* high = table_ + 16 * (2 * j + 1);
    // For j = 1 and v = 0xA3, box 2 maps 3 and box 3 maps 10; if they give 5 and 12, the entry is
    // 0xC5.
    for (int v = 0; v < 256; ++v)
      byte_tables_[j][v] = static_cast<uint8_t>((high[v >> 4] & 15) << 4 | (low[v & 15] & 15));
  }
}

void tCryptograph::gost32(uint32_t& a, uint32_t& b) const {
  for (int i = 0; i < 32; ++i) {
    const uint32_t x = a + round_keys_[i];
    const uint32_t s = uint32_t{byte_tables_[0][x & 0xFF]} |
                       uint32_t{byte_tables_[1][(x >> 8) & 0xFF]} << 8 |
                       uint32_t{byte_tables_[2][(x >> 16) & 0xFF]} << 16 |
                       uint32_t{byte_tables_[3][x >> 24]} << 24;
    b ^= std::rotl(s, 11);
    // The last round leaves the halves in place; one more swap would return A and B exchanged.
    if (i != 31) std::swap(a, b);
  }
}

void tCryptograph::GammaLE(uint8_t* data, int32_t count) {
  for (int32_t n = 0; n < count; ++n, data += kCipherBlockSize) {
    uint32_t a = synchro_[0], b = synchro_[1];
    gost32(a, b);
    // The ciphertext is both the output and the input of the next block's rounds.
    synchro_[0] = GetU32(data) ^ a;
    synchro_[1] = GetU32(data + 4) ^ b;
    PutU32(data, synchro_[0]);
    PutU32(data + 4, synchro_[1]);
  }
}

void tCryptograph::GammaLD(uint8_t* data, int32_t count) {
  for (int32_t n = 0; n < count; ++n, data += kCipherBlockSize) {
    uint32_t a = synchro_[0], b = synchro_[1];
    gost32(a, b);
    // The ciphertext must be saved before the output overwrites it in the same buffer.
    synchro_[0] = GetU32(data);
    synchro_[1] = GetU32(data + 4);
    PutU32(data, synchro_[0] ^ a);
    PutU32(data + 4, synchro_[1] ^ b);
  }
}

void tCryptograph::EncryptData(void* buffer, int32_t count) {
  if (count > 0) GammaLE(static_cast<uint8_t*>(buffer), count);
}

void tCryptograph::DecryptData(void* buffer, int32_t count) {
  if (count > 0) GammaLD(static_cast<uint8_t*>(buffer), count);
}

void tCryptograph::EncryptData(std::span<uint8_t> blocks) {
  assert(blocks.size() % kCipherBlockSize == 0);
  GammaLE(blocks.data(), static_cast<int32_t>(blocks.size() / kCipherBlockSize));
}

void tCryptograph::DecryptData(std::span<uint8_t> blocks) {
  assert(blocks.size() % kCipherBlockSize == 0);
  GammaLD(blocks.data(), static_cast<int32_t>(blocks.size() / kCipherBlockSize));
}

void tCryptograph::ResetSynchroData() {
  synchro_[0] = synchro_[1] = 0;
}

}  // namespace core
