// Stored passwords: Argon2id from libsodium, slow and salted on purpose. The stored text holds
// the algorithm, its limits and the salt ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash"), so a
// check needs nothing else and a stored password stays checkable when the limits change.
#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "core/exceptions.h"
#include "dialogs/dialogs.h"

namespace dialogs {

namespace {

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = i < a.size() ? uint8_t(a[i]) : 0;
    uint8_t y = i < b.size() ? uint8_t(b[i]) : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

std::string PasswordHash(std::string_view password) {
  // The library's interactive limits: two passes over 64 MiB, a tenth of a second or so.
  char stored[crypto_pwhash_STRBYTES];
  if (!SodiumReady() ||
      crypto_pwhash_str(stored, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    core::RaiseLogged("Недостаточно памяти для записи пароля");
  return stored;
}

tPasswordCheck PasswordVerifier(std::string stored_hash) {
  // The library reads the stored text as an array of its full size.
  stored_hash.resize(std::max<size_t>(stored_hash.size(), crypto_pwhash_STRBYTES), '\0');
  return [stored = std::move(stored_hash)](std::string_view entered) {
    // A stored text that is no hash of ours matches nothing.
    return SodiumReady() &&
           crypto_pwhash_str_verify(stored.c_str(), entered.data(), entered.size()) == 0;
  };
}

}  // namespace dialogs
