// The joined-table inputs of a card.
#include "dataentry/joint.h"

#include "core/named_events.h"
#include "dblayer/data_changer.h"

namespace dataentry {

// Hands the main record's key to the joined-table inputs of a card. Install keeps the card, hooks
// the changer's final event once and calls FreshKey; each later final event calls it again. The
// destructor takes the handler off the changer, so after Install the changer must outlive this
// object.
tJoint::~tJoint() {
  if (installed_)
    core::RemoveEventHandler(changer_, dblayer::kEvDcFinal, core::tEventHandler::Of<&tJoint::Committed>(this));
}

bool tJoint::HasItems() const {
  bool any = false;
  if (schema_ != nullptr)
    schema_->ForBranch([&](dialogs::tVTemplate* t) { any = any || dynamic_cast<dialogs::tJointInput*>(t) != nullptr; });
  return any;
}

void tJoint::Install(cellui::tGroup* card) {
  card_ = card;
  if (!installed_ && changer_ != nullptr) {
    installed_ = true;
    core::InstallEventHandler(changer_, dblayer::kEvDcFinal, core::tEventHandler::Of<&tJoint::Committed>(this));
  }
  FreshKey();
}

void tJoint::Committed(core::tEventCall& call) {
  FreshKey();
  core::PassEvent(call);
}

void tJoint::FreshKey() {
  if (card_ == nullptr || changer_ == nullptr) return;
  // Without the physical state and a number above 0 there is no key to hand out, and the inputs
  // keep the one they have.
  if (!(changer_->State() & dblayer::kDcPhysical) || changer_->Number() <= 0) return;
  dblayer::tIARecord* record = changer_->WorkRecord();
  if (record == nullptr) return;
  // Each joined input takes the key of the record being changed, by its key field.
  for (cellui::tView* v = card_->First(); v != nullptr; v = v->NextView()) {
    auto* joined = dynamic_cast<dialogs::tJointInputView*>(v);
    const int n = joined != nullptr ? record->FieldFromName(joined->KeyField) : -1;
    // Views that are not joined inputs arrive here with -1 and are skipped.
    if (n <= 0 || record->GetFieldAddr(n) == nullptr) continue;
    joined->Key.assign(reinterpret_cast<const char*>(record->GetFieldAddr(n)), record->FieldLen(n));
  }
}

void tJoint::Flush() {
  if (card_ == nullptr) return;
  // Storing must come first, or the reload would overwrite what the controls hold.
  cellui::Message(card_, cellui::evBroadcast, dialogs::cmStoreValues, 0);
  cellui::Message(card_, cellui::evBroadcast, dialogs::cmReloadValues, 0);
}

}  // namespace dataentry
