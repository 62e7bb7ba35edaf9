// The joined-table inputs of one record card: they take the main record's key once the record
// exists, and after the card is posted the card's controls store and read their values again.
#ifndef DATAENTRY_JOINT_H_
#define DATAENTRY_JOINT_H_

#include "cellui/cellui.h"
#include "core/sobject.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

class tJoint : public core::tSObject {
 public:
  tJoint(dblayer::tData_Changer* changer, dialogs::tVTSchema* schema) : changer_(changer), schema_(schema) {}
  ~tJoint() override;

  // Whether the schema holds joined-table inputs.
  bool HasItems() const;
  // Binds the joint to the card and the changer: the inputs take the key at once and again
  // whenever the changer's changes are committed ("BDIJQT3BM").
  void Install(cellui::tGroup* card);
  // The inputs take the main record's key, once the record exists.
  void FreshKey();
  // The card's controls store their values, then read them again.
  void Flush();

 private:
  void Committed(core::tEventCall& call);
  dblayer::tData_Changer* changer_;
  dialogs::tVTSchema* schema_;
  cellui::tGroup* card_ = nullptr;
  bool installed_ = false;
};

}  // namespace dataentry

#endif  // DATAENTRY_JOINT_H_
