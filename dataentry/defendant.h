// The card's technical block shows who entered a record and who is responsible for it by the
// user's name, not by the user's code: `tfhDefendant` holds a one-field table with the name,
// which the block's field shows in place of the code.
#ifndef DATAENTRY_DEFENDANT_H_
#define DATAENTRY_DEFENDANT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

inline constexpr const char* kUsersTable = "USERS";
inline constexpr const char* kUserCodeField = "Ответств.";
inline constexpr const char* kUserNameField = "ИмяПольз.";
inline constexpr uint16_t kDefendantNameSize = 80;

class tfhDefendant {
 public:
  // A one-field table named like the field, and the block's element that shows it.
  tfhDefendant(std::string_view table, std::string_view field);
  ~tfhDefendant();
  tfhDefendant(const tfhDefendant&) = delete;
  tfhDefendant& operator=(const tfhDefendant&) = delete;

  // The element for the block (the caller's schema takes it), bound to the name table.
  dialogs::tDBField* Element() const { return element_; }
  // Looks the user of the code in the record's field up in USERS and shows the name; an
  // unknown code shows nothing.
  void Fill(dblayer::tIARecord* record);
  std::string Name() const;

 private:
  std::string table_;  // at most 8 characters
  std::string field_;  // at most 10 characters
  dblayer::tTable* names_ = nullptr;  // owned
  dialogs::tDBField* element_ = nullptr;
};

}  // namespace dataentry

#endif  // DATAENTRY_DEFENDANT_H_
