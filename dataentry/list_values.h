// One field of a record dialog shown as a drop-down list of fixed values, each by its text.
#ifndef DATAENTRY_LIST_VALUES_H_
#define DATAENTRY_LIST_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"

namespace dataentry {

class tfhListValues : public core::tSObject {
  VT_CLASS(tfhListValues)
 public:
  tfhListValues() = default;
  // Lives as long as the form; makes the list for the field while record dialogs are built.
  tfhListValues(core::tSObject* form, std::string_view field_name, std::string_view table_name,
                core::tSObject* dialog_template);
  ~tfhListValues() override;
  void AddValue(int32_t value, std::string_view text);
  // The list shows the current value; false when it is none of the values.
  bool SelectCurrent();

  dialogs::TListSense* List = nullptr;
  dblayer::tIARecord* Record = nullptr;
  int32_t Current = 0;
  std::string TableName;
  std::string FieldName;
  std::vector<int32_t> Values;
  std::vector<std::string> Texts;

 private:
  void hnd_FormCreated(core::tEventCall& call);
  void hnd_Dispatch(core::tEventCall& call);
  void hnd_CreateSelectField(core::tEventCall& call);
  void hnd_HandleEventSense(core::tEventCall& call);
  void hnd_ListClosed(core::tEventCall& call);
  int FieldOf(dblayer::tIARecord* rec) const;
  bool listening_ = false;
};

}  // namespace dataentry

#endif  // DATAENTRY_LIST_VALUES_H_
