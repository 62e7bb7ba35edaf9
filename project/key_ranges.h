// Main-key ranges and the network binding of an installation. An installation has a project
// identifier; the main keys it gives to new records of bound tables come from the range of
// numbers reserved for that identifier (identifier × 2^shift up to the next multiple minus 1),
// and its users, stations and sessions carry its department's code from the network-address
// table, so that the data of several installations never collide when they meet.
#ifndef PROJECT_KEY_RANGES_H_
#define PROJECT_KEY_RANGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "dblayer/dblayer.h"

namespace project {

inline constexpr uint8_t kMainKeyShift = 20;
// The key of a new record before it gets its own.
inline constexpr int32_t kNoMainKey = INT32_MIN;

// Events of the DBMS object: is this table's main key bound ("CGTM9BI82", tEvent_IsMainKeyWithID)
// and the answer of the per-database key state ("27DXVVFA8").
inline constexpr const char* kEvIsMainKeyWithID = "CGTM9BI82";
inline constexpr const char* kEvFindCheckedSubs = "27DXVVFA8";
struct tEvent_IsMainKeyWithID {
  std::string Table;
  uint8_t Answer = 0;
};

// The key range of a table is used up.
class EMainKeyOverflow : public core::Exception {
 public:
  explicit EMainKeyOverflow(std::string table);
  const char* ClassName() const noexcept override { return "EMainKeyOverflow"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  const std::string& Table() const { return table_; }

 private:
  std::string table_;
};

// Errors of the key assignment attached to a data changer.
class EdchMainKeyWithId : public core::EError {
 public:
  using core::EError::EError;
  const char* ClassName() const noexcept override { return "EdchMainKeyWithId"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// This installation's project identifier (0: none).
uint16_t ProjectID();
void SetProjectID(uint16_t id);
void AssignMainKeyRange(uint8_t shift, int32_t& low, int32_t& high);
bool IsValidMainKeyID(int32_t key, uint8_t shift);

// The network-address table and its main-key field; false without one.
bool GetNetAddrDir(dblayer::TSchemaDef* db, std::string& table, std::string& field);
bool NeedUsersTechnology(dblayer::TSchemaDef* db);
// A table's field found by its alias first, then by its own name (1-based; ≤ 0 absent).
int SubField(dblayer::TSubSchema* table, std::string_view name);

// This installation's department code in the main database: the network-address table's
// main-key value of the record whose "СетевАдрес" is the project identifier (zero bytes for
// identifier 0); computed once per database.
void GetDepartCodeInProject(std::vector<uint8_t>& code);
std::vector<uint8_t> DepartCodeInProject();

// The name of the table's main-key field; a table the database lacks raises.
std::string GetMainKeyName(dblayer::TSchemaDef* db, std::string_view table);
bool IsMainKeyWithID(dblayer::tASubd* db, std::string_view table);

// The next key of a table from the range, the MAINKEYS value for it and the highest key in
// the range (none: the table has none there).
int32_t NextMainKey(std::string_view table, int32_t low, int32_t high,
                    std::optional<int32_t> main_keys, std::optional<int32_t> highest);
// Puts the next key of the table's range into the key field of `record` (a record of the
// table). Reads MAINKEYS and the table's highest key; run it inside the transaction that adds
// the record.
void GetKeyWithId(dblayer::tTable* table, dblayer::tIARecord* record, int key_field, uint8_t shift);

// Tables whose highest-key record passed its checksum test in the database.
bool SubIsChecked(dblayer::tASubd* db, std::string_view table);
void SetSubChecked(dblayer::tASubd* db, std::string_view table);

// Keeps the users whose "КодПольз." is `code` or one of its ancestors.
void SelectOwnerUsers(dblayer::tTable* users, const uint8_t* code, uint8_t length);

// Verifies that USERS and STATIONS hold records of this installation.
bool CheckUsersKeysForProjectID();

}  // namespace project

#endif  // PROJECT_KEY_RANGES_H_
