// Report forms written by earlier versions: the generic field element tFFEl (read only), the
// old node and node-collection layouts, and the conversion of a form's elements into the field
// classes of today, with their formulas turned into Python text.
#ifndef REPORTWRITER_OLD_FORMS_H_
#define REPORTWRITER_OLD_FORMS_H_

#include <cstdint>
#include <string>

#include "core/object_stream.h"
#include "core/sobject.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

// One old field element; its kind chooses the behaviour.
class tFFEl : public core::tSObject {
  VT_CLASS(tFFEl)
 public:
  int16_t StoreID() const override;
  // Old elements are never written.
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  uint16_t ExtraCount = 0;
  uint8_t Kind = 0;
  uint8_t Width = 0;
  uint8_t Decimals = 0;
  uint32_t PrintFlags = 0;
  std::string Text;
  std::string DbName, TableName, FieldName;
  std::string Name;
  std::string Condition;
  uint16_t CondWord = 0;
  int FieldNumber = -1;  // in the element's table, -1 when not found
  // Set by the conversion.
  tFDItem* Node = nullptr;
  tFDItem* GroupNode = nullptr;
  bool Skipped = false;  // a block of a version no reader knows
};

bool IsOldElement(core::TObject* object);

// After the nodes of a collection of version 0 or 1: the parent of each node.
void LoadOldParents(core::tStream& stream, tFDCollection& nodes, uint16_t version);
// After the nodes of a body of version 0 or 1: the node indexes of its elements, then every
// element becomes a field.
void ConvertOldElements(tFSCol& form, core::tStream& stream);
// Bodies of versions 2 and 3: fields that wrap (0x40) and hold no number wrap whole words.
void ConvertOldWrap(tFSCol& form);
// The type of the value a field prints (0 when it prints no typed value).
uint8_t FieldValueType(const tFSCol& form, const tARField& field);

}  // namespace reportwriter

#endif  // REPORTWRITER_OLD_FORMS_H_
