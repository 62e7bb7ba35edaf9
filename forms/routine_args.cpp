/*
 * Maps program value types to field types by table, and finds the text behind a pointer id by
 * trying in turn the classes that can hold one.
 */
#include "forms/routine_args.h"

#include "cellui/outside_call.h"
#include "forms/routines.h"

namespace forms::args {

uint8_t FieldTypeOf(unsigned value_type) {
  static constexpr uint8_t kMap[24] = {0, 10, 9, 12, 11, 13, 15, 14, 17, 18, 6, 2, 4,
                                       0, 0,  0, 0, 0,  0,  0,  0,  0, 19, 5};
  // Type 5 gives 13; types from 24 up give 0.
  return value_type < 24 ? kMap[value_type] : 0;
}

bool PointerText(TProcLang& m, uint32_t id, std::string& text) {
  if (auto* held = ObjectAs<tHeldText>(m, id)) {
    text = held->text;
    return true;
  }
  if (auto* host = ObjectAs<cellui::tOutsideText>(m, id)) {
    text = host->Text;
    return true;
  }
  return TextAtPointer(m, id, text);
}

}  // namespace forms::args
