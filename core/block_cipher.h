// The block cipher of GOST 28147-89 (64-bit blocks, 256-bit key, 32 rounds, eight 4-bit
// boxes) in that standard's gamma-with-feedback mode, working in place on whole 8-byte blocks.
// The feedback block (the synchro) is kept between calls, so one chain may span many calls;
// every word is little-endian, so results are the same on any machine.
#ifndef CORE_BLOCK_CIPHER_H_
#define CORE_BLOCK_CIPHER_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/object_base.h"

namespace core {

inline constexpr int32_t kCipherBlockSize = 8;
inline constexpr size_t kCipherKeySize = 32;
inline constexpr size_t kCipherTableSize = 128;

// A new object has never been given a key or a table: everything is zero. With that state a
// round only exchanges the halves of a block, which the compressed streams' stored data rely on.
class tCryptograph : public TObject {
  VT_CLASS(tCryptograph)

 public:
  // Eight 32-bit little-endian key words K0..K7.
  void SetKey(std::span<const uint8_t, kCipherKeySize> key);
  // The text's first 32 bytes; a shorter text is padded with zero bytes.
  void SetKeyAsString(std::string_view text);
  // Eight boxes of 16 entries, one 4-bit value per byte (the high bits of a byte are ignored);
  // box k maps bits 4k..4k+3 of a word.
  void SetCTab(std::span<const uint8_t, kCipherTableSize> table);
  // The text's first 128 bytes; a shorter text is padded with zero bytes.
  void SetCTabAsString(std::string_view text);

  // Encipher or decipher `count` blocks of `buffer` in place, continuing the chain of earlier
  // calls; a count below 1 does nothing.
  void EncryptData(void* buffer, int32_t count);
  void DecryptData(void* buffer, int32_t count);
  // The same over a buffer of whole blocks (its size a multiple of 8).
  void EncryptData(std::span<uint8_t> blocks);
  void DecryptData(std::span<uint8_t> blocks);
  // Starts a new chain: the synchro becomes zero.
  void ResetSynchroData();

  // The 32-round block transformation of the words A (bytes 0-3) and B (bytes 4-7).
  void gost32(uint32_t& a, uint32_t& b) const;

 private:
  void GetCKey32();
  void ExpandCryptoTab();
  void GammaLE(uint8_t* data, int32_t count);
  void GammaLD(uint8_t* data, int32_t count);

  uint32_t synchro_[2] = {0, 0};
  uint32_t key_[8] = {};
  uint32_t round_keys_[32] = {};
  uint8_t table_[kCipherTableSize] = {};
  uint8_t byte_tables_[4][256] = {};
};

// Whether a COM result code is a success (not negative).
inline bool Succeeded(int32_t result) {
  return result >= 0;
}

}  // namespace core

#endif  // CORE_BLOCK_CIPHER_H_
