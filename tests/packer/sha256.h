// SHA-256 of a byte vector as lower-case hexadecimal, for comparing stored resources; the
// digest is libsodium's.
#ifndef TESTS_PACKER_SHA256_H_
#define TESTS_PACKER_SHA256_H_

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace packer::testing {

inline std::string Sha256(const std::vector<uint8_t>& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace packer::testing

#endif  // TESTS_PACKER_SHA256_H_
