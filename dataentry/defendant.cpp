// The user's name in place of the user's code.
#include "dataentry/defendant.h"

#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/db_utils.h"

namespace dataentry {

// Shows a user's name where a record holds only the user's code. The constructor builds a
// one-record table with a single text field and an element of the same name; Fill looks the code
// up in USERS, writes the name into that table and refreshes the element.
tfhDefendant::tfhDefendant(std::string_view table, std::string_view field)
    : table_(table.substr(0, 8)), field_(field.substr(0, 10)) {
  core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(1, field_, field_));
  record->AddField(dblayer::ftAsciz, kDefendantNameSize, field_, field_);
  record->AllocateRecord();
  names_ = new dblayer::tStrSubdTable(record.release());
  element_ = new dialogs::tDBField(field_, field_);
  element_->SetOpt(16, true);
}

tfhDefendant::~tfhDefendant() {
  dblayer::tTable* names = names_;
  // The element is not freed here, since the caller's schema takes it.
  names_ = nullptr;
  core::DisposeObject(names);
}

void tfhDefendant::Fill(dblayer::tIARecord* record) {
  // Cleared first, so that a null record, a missing field, code 0 or an unknown user leaves no
  // earlier name behind.
  names_->Rec()->SetAsStringByNumber(1, "");
  const int field = record != nullptr ? record->FieldFromName(field_) : -1;
  if (field > 0) {
    const int32_t code = record->GetAsIntegerByNumber(field);
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    // A database without users of its own shows no names.
    const bool users = db != nullptr && db->Schema() != nullptr && db->Schema()->FindSubSchemaAddr(kUsersTable) != nullptr;
    dblayer::tSimTable* user = nullptr;
    if (code != 0 && users && dblayer::GetRecByKey(db, kUsersTable, kUserCodeField, &code, user) > 0 && user != nullptr) {
      // The found table is this method's to free, once the name is copied.
      core::Owned<dblayer::tSimTable> held(user);
      const int name = user->Rec()->FieldFromName(kUserNameField);
      if (name > 0) names_->Rec()->SetAsStringByNumber(1, core::TrimSp(user->Rec()->GetAsStringByNumber(name)));
    }
  }
  dialogs::SetupData(element_, names_, 0);
}

std::string tfhDefendant::Name() const { return core::TrimSp(names_->Rec()->GetAsStringByNumber(1)); }

}  // namespace dataentry
