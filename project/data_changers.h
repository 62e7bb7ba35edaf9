// The project's record change controllers: the factory put in front of the layer's, the
// key assignment from the installation's range for bound tables (tdchKeyWithID) and the
// controller of USERS (tdcUsers).
#ifndef PROJECT_DATA_CHANGERS_H_
#define PROJECT_DATA_CHANGERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sobject.h"
#include "dblayer/dblayer.h"

namespace project {

// Asked of a data changer: its key assignment answers with itself (tdchKeyWithID**).
inline constexpr const char* kEvFindKeyWithId = "J70UVDW80";

// The key assignment of one data changer: a new record's key field holds kNoMainKey until
// the addition, which reads the highest key and adds the record in one transaction.
class tdchKeyWithID : public core::tSObject {
  VT_CLASS(tdchKeyWithID)
 public:
  tdchKeyWithID() = default;
  // The field must be a unique key of type 13; else the logged EdchMainKeyWithId.
  tdchKeyWithID(dblayer::tData_Changer* changer, std::string_view field);

  // A new record (input, input by copy) starts without a key.
  void StartInput();
  // Runs `add` inside a transaction over the table after putting the next key in the record.
  template <class F>
  void PerformInput(F&& add);

  int KeyField() const { return key_field_; }
  uint8_t Shift() const { return shift_; }
  uint8_t TimeOut() const { return timeout_; }

 private:
  void Answer(core::tEventCall& call);
  void Begin(int16_t& level, uint8_t& status);
  void End(bool ok, int16_t level, uint8_t status);

  dblayer::tData_Changer* changer_ = nullptr;
  uint8_t shift_ = 20;
  uint8_t timeout_ = 30;
  int16_t key_field_ = -1;
};

template <class F>
void tdchKeyWithID::PerformInput(F&& add) {
  int16_t level = 0;
  uint8_t status = 0;
  Begin(level, status);
  try {
    add();
  } catch (...) {
    End(false, level, status);
    throw;
  }
  End(true, level, status);
}

// Whether the table's main key is bound to the network address (asked of its database on
// "CGTM9BI82"; by default under the user technology a unique 32-bit main key of a table with
// the network-address field), with the key field's name.
bool BoundTable(dblayer::tTable* table, std::string& key_name);
// The rule itself for a table of the database: under the user technology, a unique 32-bit main
// key of a table that carries the network-address field.
bool MainKeyBound(dblayer::tASubd* db, std::string_view table);
// Installs the key assignment on the changer unless it has one.
void CreateKeyWithID(dblayer::tData_Changer* changer, std::string_view field);
tdchKeyWithID* FindKeyWithId(dblayer::tData_Changer* changer);

// A changer whose additions take keys from the installation's range when a key assignment
// is attached.
class tdcKeyed : public dblayer::tData_Changer {
  VT_CLASS(tdcKeyed)
 public:
  explicit tdcKeyed(dblayer::tTable* table) : tData_Changer(table) {}
  void start_Change_Rec(int op) override;
  void Add_Rec() override;
};

// The changer of USERS under the user technology: passwords are stored as their hashes, and
// codes, passwords and the users' tree are checked before a record is written or deleted.
class tdcUsers : public tdcKeyed {
  VT_CLASS(tdcUsers)
 public:
  // Without a network-address table raises EError.
  explicit tdcUsers(dblayer::tTable* table);
  void finish_Change_Rec(int op) override;
  // The duplicate checks of step 1 (passwords) and 2 (code); false with the message set.
  bool CompaundOk(std::string& message);

 private:
  [[noreturn]] void Refuse(const std::string& text);
  int32_t Self();
  void CheckCodes(int op);
  void HashPasswords();

  uint8_t step_ = 1;
  std::string net_field_;
  std::vector<uint8_t> old_code_;
  std::optional<std::string> old_name_;  // the name as read, for a change
};

// The factory in front of the layer's (InitDataChangers installs it).
dblayer::tData_Changer* CreateProjectDataChanger(dblayer::tTable* table);
void InitDataChangers();
void DoneDataChangers();

}  // namespace project

#endif  // PROJECT_DATA_CHANGERS_H_
