// Editing through a link: a change in a browser of pairs edits the record the pair's link
// field points to.
#include <vector>

#include "browsers/edit_rec.h"
#include "browsers/sel_browser.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/named_events.h"
#include "dblayer/db_api.h"
#include "dialogs/record_changer.h"
#include "project/rights.h"
#include "requests/req_api.h"

namespace browsers {

namespace {
// The number of the table's field of that name; 0 when none.
uint16_t DescribedField(dblayer::TSubSchema* table, std::string_view name) {
  for (int i = 0; i < table->GetFieldsNumber(); ++i)
    if (dblayer::NameCompare(table->GetSchFieldFN(i)->GetFieldName(), name) == 0) return uint16_t(i + 1);
  return 0;
}
}  // namespace

void tZnSBrowser::DefaultLinkParams(core::tEventCall& call) {
  auto* p = static_cast<tEvent_LinkParams*>(call.Data);
  if (p == nullptr || p->Own == nullptr || p->Field < 1 || p->Field > p->Own->GetFieldsNumber()) return;
  dblayer::tASubd* db = dblayer::GetOwnDataBase(p->Own);
  const std::string domain(p->Own->GetSchFieldFN(p->Field - 1)->GetFieldName());
  p->Linked = db != nullptr ? dblayer::GetRefTableDescr(db, domain) : nullptr;
  if (p->Linked != nullptr) p->LinkedField = DescribedField(p->Linked, domain);
}

// The choice writes the pairs through the layer's changer, with no card: the rules a card's
// changer would apply to an input are asked here.
bool tZnSBrowser::PairsInputAllowed() {
  if (project::IsDataChangeAllowed(Table, project::kPfChange) == project::kChangeForbidden) {
    Refuse(kMsgDataChangeForbidden);
    return false;
  }
  if (!project::TabRightExist(Table->Handler()->Schema()->GetSubSchemaName(), project::kTrInput)) {
    Refuse(kMsgNoInputRight);
    return false;
  }
  return project::CanPerformOperation(Table, project::kPfPassword, project::kOpInput);
}

bool tZnSBrowser::PairsDeleteAllowed() {
  const project::tItemRights& rights = project::CurrentItemRights();
  return (rights[project::kRtDelete] || rights[project::kRtDeleteOwn]) &&
         project::TabRightExist(Table->Handler()->Schema()->GetSubSchemaName(), project::kTrDelete);
}

bool tZnSBrowser::CheckSpecialDataChange(uint16_t operation, uint16_t flags) {
  if (operation != eoAdd && operation != eoChange) return false;
  dblayer::tIARecord* rec = Table->Rec();
  dblayer::TSubSchema* own = Table->Handler() != nullptr ? Table->Handler()->Schema() : nullptr;
  dblayer::tASubd* db = own != nullptr ? dblayer::GetOwnDataBase(own) : nullptr;
  if (own == nullptr || db == nullptr) return false;
  dblayer::TSubSchema* linked = nullptr;
  int field = 0, linked_field = 0;
  if (!LinkFieldName.empty()) {
    field = rec->FieldFromName(LinkFieldName);
    if (field <= 0) return false;
    const std::string domain(own->GetSchFieldFN(field - 1)->GetFieldName());
    if (!LinkTableName.empty()) {
      linked = db->Schema()->FindSubSchemaAddr(LinkTableName);
      if (linked == nullptr) core::Raise(core::EError(core::Format(kMsgLinkTableMissing, LinkTableName.c_str())));
    } else {
      linked = dblayer::GetRefTableDescr(db, domain);
      if (linked == nullptr) core::Raise(core::EError(core::Format(kMsgLinkRefMissing, LinkFieldName.c_str())));
    }
    linked_field = DescribedField(linked, domain);
  } else {
    // A pair whose other fields the edit fills itself: its one open field is the link.
    const uint32_t bit = SpecOfOperation(operation);
    for (int n = 1; n <= rec->FieldNum(); ++n) {
      const uint32_t spec = rec->FieldSpecific(n);
      if ((spec & requests::kFieldDefaultFromRequest) && (spec & dblayer::kFieldUnique)) return false;
      if ((spec & bit) == 0 || (spec & requests::kFieldDefaultFromRequest)) continue;
      if (field != 0) return false;
      field = n;
    }
    if (field == 0 || field > own->GetFieldsNumber()) return false;
    tEvent_LinkParams p{nullptr, own, uint16_t(field), 0};
    core::SendEventEx(this, kEvBrwLinkParams, &p,
                      core::tEventHandler::Of<&tZnSBrowser::DefaultLinkParams>(this));
    linked = p.Linked;
    linked_field = p.LinkedField;
  }
  if (linked == nullptr || linked_field <= 0) return false;
  // Adding chooses the linked records.
  if (operation == eoAdd) {
    if (PairsInputAllowed()) RunMultiChoice(linked, field, linked_field);
    return true;
  }

  // The linked record by the current record's value of the link field.
  Table->ItemGet(RecordOfLine(CurrentLine()));
  std::vector<uint8_t> value(rec->FieldLen(field) + 2, 0);
  rec->GetField(field, value.data());
  core::Owned<dblayer::tTable> table(db->SubSchemaOpen(linked->GetSubSchemaName())->GetNotVirtTable());
  auto* select = dynamic_cast<dblayer::tTabSelect*>(table.get());
  if (select == nullptr) return true;
  value.resize(std::max<size_t>(value.size(), table->Rec()->FieldLen(linked_field) + 2), 0);
  select->KeySelect(1, 0, value.data(), table->Rec()->FieldSelfName(linked_field));
  if (table->tItemNum() <= 0) return true;
  // Data entry's record changer when it runs (its dialog, rights and post), else the layer's.
  core::Owned<dialogs::tRecordChanger> record_changer(dialogs::CreateDialogChanger(table.get()));
  core::Owned<dblayer::tData_Changer> plain;
  if (record_changer == nullptr) plain.reset(dblayer::CreateDataChangerHook(table.get()));
  dblayer::tData_Changer* changer = record_changer != nullptr ? record_changer->DataChanger() : plain.get();
  if (changer == nullptr) return true;
  // The linked table's own wish decides the full form.
  if (table->FullForm() != 0) flags |= efFullForm;
  tEvent_BrwChanger ready{changer, eoChange, flags, 0};
  core::SendEventEx(this, kEvBrwLinkChangerReady, &ready, {});
  if (record_changer != nullptr) {
    record_changer->SetParams(1, 0, ready.Flags);
    if (record_changer->pred_Change_Rec(eoChange)) RunRecordChanger(record_changer.get(), eoChange);
    else record_changer->Close();
    return true;
  }
  changer->SetParams(1);
  changer->start_Change_Rec(eoChange);
  RunRecordDialog(changer, eoChange, ready.Flags);
  return true;
}

}  // namespace browsers
