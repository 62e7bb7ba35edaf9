// The record change whose dialog is open, as the dialogs' dependent windows ask for it.
#include "dataentry/dialog_changer.h"

namespace dataentry {

namespace {

// The dialogs' view of a dialog changer: its data changer's state (0x0010 a new record not
// yet written, 0x0001 written, 0x0008 in the table), its dialog and its record.
class tDialogChangerLink : public dialogs::tChangerLink {
 public:
  void Set(tDialog_Changer* owner) { owner_ = owner; }
  uint16_t GetState() override { return owner_->DataChanger()->State(); }
  void SetState(uint16_t state) override { owner_->DataChanger()->SetStateOfAdd(state); }
  cellui::tView* Dialog() override { return owner_->Dialog(); }
  void finish_Change_Rec(int mode) override { owner_->DataChanger()->finish_Change_Rec(mode); }
  dblayer::tIARecord* Record() override { return owner_->DataChanger()->WorkRecord(); }

 private:
  tDialog_Changer* owner_ = nullptr;
};

}  // namespace

dialogs::tChangerLink* ActiveDialogChanger() {
  static tDialogChangerLink link;
  const std::vector<dblayer::tData_Changer*>& all = dblayer::DataChangers();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    auto* owner = dynamic_cast<tDialog_Changer*>((*it)->OwnerObject());
    if (owner != nullptr && owner->Dialog() != nullptr && owner->DataChanger() != nullptr) {
      link.Set(owner);
      return &link;
    }
  }
  return nullptr;
}

}  // namespace dataentry
