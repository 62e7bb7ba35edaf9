// The stored form of the USERS passwords. A password field never holds the clear value: it
// holds a keyed BLAKE2b hash (the installation's secret as the key, the user's name and the
// field as the salt) encoded to the field's width behind a marker byte that no password typed
// at the keyboard can begin with. A check recomputes and compares in constant time. A clear
// value found in a database written before is accepted once; the caller then stores its hash.
#ifndef PROJECT_USER_PASSWORDS_H_
#define PROJECT_USER_PASSWORDS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace project {

inline constexpr char kHashedPasswordMark = '\x01';

// The installation's secret (any length; hashed to the key; empty: the built-in default).
// Every station of one installation must use the same; changing it makes every stored
// password unusable.
void SetUserPasswordSecret(std::string_view secret);

// The stored form of `clear` for the password field `field` ("СистПароль" or "ЛичнПароль")
// of the user named `user_name`, `width` characters long (the field's text width; at least 2).
std::string StoredUserPassword(std::string_view field, std::string_view user_name,
                               std::string_view clear, size_t width);
bool IsHashedUserPassword(std::string_view stored);

enum class tPasswordMatch { kNo, kHashed, kClear };
// Whether `clear` is the password stored as `stored`: kHashed for a stored hash, kClear for a
// value stored in the clear before (the caller replaces it with its hash).
tPasswordMatch MatchUserPassword(std::string_view stored, std::string_view field,
                                 std::string_view user_name, std::string_view clear, size_t width);

// The fields that hold secrets: never shown, logged, exported or copied.
bool IsSecretField(std::string_view table, std::string_view field);
// Whether the table holds secret fields at all: a test before a field's name is looked up.
bool HoldsSecretFields(std::string_view table);

// Overwrites the text's bytes before it is freed or reused.
void WipeText(std::string& text);

}  // namespace project

#endif  // PROJECT_USER_PASSWORDS_H_
