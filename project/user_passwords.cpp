// Keyed hashes of the USERS passwords.
#include "project/user_passwords.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "core/exceptions.h"
#include "core/strings.h"
#include "dblayer/schema.h"

namespace project {

namespace {

// The installation's default secret, used until the program sets its own.
constexpr std::string_view kDefaultSecret = "vetlan:users:7Q2M9XK4TW";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shared key of the hashes made here. It has no meaning until g_key_set is true, so
// StoredUserPassword takes it through Key(), which derives it from the default secret on first
// use.
std::array<uint8_t, crypto_generichash_KEYBYTES> g_key{};
bool g_key_set = false;

// sodium_init gives 0 the first time and 1 when already initialised; both pass. The static keeps
// the answer, so a failure also lasts until the process ends.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void MakeKey(std::string_view secret) {
  if (!SodiumReady()) core::RaiseLogged("Не удалось подготовить проверку паролей");
  crypto_generichash(g_key.data(), g_key.size(), reinterpret_cast<const uint8_t*>(secret.data()),
                     secret.size(), nullptr, 0);
  g_key_set = true;
}

const std::array<uint8_t, crypto_generichash_KEYBYTES>& Key() {
  if (!g_key_set) MakeKey(kDefaultSecret);
  return g_key;
}

void Feed(crypto_generichash_state& state, std::string_view part) {
  // Each part with its length first, so that no two splits of one text hash alike.
  const uint8_t length[2] = {uint8_t(part.size()), uint8_t(part.size() >> 8)};
  // "AB" then "C" goes in as 2,0,A,B,1,0,C, but "A" then "BC" as 1,0,A,2,0,B,C. This layout is
  // part of the stored form: changing it invalidates the hashes already stored.
  crypto_generichash_update(&state, length, sizeof length);
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(part.data()), part.size());
}

bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void SetUserPasswordSecret(std::string_view secret) { MakeKey(secret.empty() ? kDefaultSecret : secret); }

std::string StoredUserPassword(std::string_view field, std::string_view user_name,
                               std::string_view clear, size_t width) {
  if (!SodiumReady()) core::RaiseLogged("Не удалось подготовить проверку паролей");
  // The marker counts in the width: width 10 gives the marker and 9 characters of digest. A width
  // of 0 or 1 still gives one character behind the marker.
  const size_t chars = width > 1 ? width - 1 : 1;
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, Key().data(), Key().size(), digest.size());
  // Field and user name are hashed in, so one password gives different values in the two fields
  // and for two users. Renaming a user makes the stored hashes stop matching.
  const std::string folded_field = dblayer::FoldName(field);
  const std::string name = core::TrimSp(user_name);
  Feed(state, folded_field);
  Feed(state, name);
  Feed(state, clear);
  crypto_generichash_final(&state, digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  std::string stored(1, kHashedPasswordMark);
  // Six bits of the digest a character; 64 bytes give up to 85 characters.
  uint32_t bits = 0;
  int have = 0;
  size_t at = 0;
  // A byte is loaded when fewer than six bits are left, and the mask drops bits already used. Five
  // characters take 30 bits, so four bytes are read; after 85 characters the last two bits are
  // dropped.
  while (stored.size() < chars + 1 && at <= digest.size()) {
    if (have < 6) {
      if (at == digest.size()) break;
      bits = (bits << 8) | digest[at++];
      have += 8;
    }
    have -= 6;
    stored.push_back(kAlphabet[(bits >> have) & 0x3F]);
  }
  sodium_memzero(digest.data(), digest.size());
  return stored;
}

bool IsHashedUserPassword(std::string_view stored) {
  return !stored.empty() && stored[0] == kHashedPasswordMark;
}

tPasswordMatch MatchUserPassword(std::string_view stored, std::string_view field,
                                 std::string_view user_name, std::string_view clear, size_t width) {
  if (IsHashedUserPassword(stored)) {
    // The width must be the one used for storing, since SameBytes refuses a different length at
    // once.
    std::string expected = StoredUserPassword(field, user_name, clear, width);
    const bool same = SameBytes(expected, stored);
    WipeText(expected);
    return same ? tPasswordMatch::kHashed : tPasswordMatch::kNo;
  }
  // A value stored before: the field's text as it is kept (blanks at the end do not count).
  const std::string_view kept = stored.substr(0, stored.find_last_not_of(' ') + 1);
  // For blanks alone npos + 1 is 0, which gives an empty view. An empty stored value matches
  // nothing, not even an empty password.
  const std::string_view given = clear.substr(0, clear.find_last_not_of(' ') + 1);
  return !kept.empty() && SameBytes(kept, given) ? tPasswordMatch::kClear : tPasswordMatch::kNo;
}

bool HoldsSecretFields(std::string_view table) {
  // Asked at every request's set-up: the name is trimmed in place, without a copy.
  table = table.substr(0, 8);
  const size_t first = table.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  table = table.substr(first, table.find_last_not_of(' ') - first + 1);
  return dblayer::NameCompare(table, "USERS") == 0;
}

bool IsSecretField(std::string_view table, std::string_view field) {
  if (!HoldsSecretFields(table)) return false;
  return dblayer::NameCompare(field, "СистПароль") == 0 ||
         dblayer::NameCompare(field, "ЛичнПароль") == 0;
}

void WipeText(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace project
