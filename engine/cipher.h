// The engine's table cipher: a password of at most 8 characters becomes an 8-byte prepared
// key; data are XORed with an 8-byte key block derived from that key, a block number and a
// length. The associator uses a one-byte XOR. Enciphering and deciphering are one operation.
// Keys and passwords are never logged or shown.
#ifndef ENGINE_CIPHER_H_
#define ENGINE_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

using tPswdKey = std::array<uint8_t, 8>;

// The padding characters of short passwords and the mask of prepared keys. An engine
// setting: every station of a database must use the same values, or it cannot read the
// enciphered tables of the others.
struct tCipherTables {
  std::array<uint8_t, 8> padding;
  std::array<uint8_t, 8> mask;
};
extern const tCipherTables kDefaultCipherTables;
const tCipherTables& GetCipherTables();
// Installs tables for the whole process; call before any table is opened.
void SetCipherTables(const tCipherTables& tables);

struct tCipherState {
  std::array<uint8_t, 8> block{};  // key block XORed over the data
  tPswdKey key{};                  // prepared key
  uint32_t block_number = 0;
  uint32_t length = 0;
};

// Prepares the key; an empty password gives 8 zero bytes (no cipher).
void amPreparePswd(tPswdKey& key, std::string_view password);
// The password followed by its padding, 8 characters; empty for an all-zero key.
void PwdToStr(const tPswdKey& key, std::string& text);
// The key, or null when it is missing or all zero.
const tPswdKey* amPswdAddr(const tPswdKey* key);
// The key block for one block number and length.
void amMakeKey(tCipherState& state);
void amInitPswd(const tPswdKey& key, uint32_t block_number, uint32_t length, tCipherState& state);
// XORs `count` bytes; buffer byte i takes key-block byte (position + i) mod 8.
void amCryptData(void* buffer, uint32_t position, size_t count, const tCipherState& state);
void amCryptAsso(void* buffer, size_t count, uint8_t key_byte);
// A key byte derived from the key and a 16-bit value; 0 without a key.
uint8_t amCryptoChar(const tPswdKey* key, uint16_t value);

// The cipher of a data-file stream: every 4096-byte page is keyed by its page number,
// counted from stream position 0. Does nothing without a key.
inline constexpr uint32_t kCipherPageSize = 4096;
void CryptStreamData(void* buffer, uint32_t stream_position, size_t count, const tPswdKey* key);
// The cipher of one change-log record: bytes from the fourth on, keyed by the record's own
// 24-bit number (its plain first three bytes) and its length.
void CryptLogRecord(void* record, uint32_t length, const tPswdKey* key);

}  // namespace engine

#endif  // ENGINE_CIPHER_H_
