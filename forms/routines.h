// The routine table programs call by number (instruction 0x1003): 202 slots, the general
// routines of strings, numbers, dates and times, periods, sets, object slots, stops and line
// output. Routine numbers are fixed: compiled programs carry them.
//
// Calling convention: a routine works on the value stack; arguments lie in the order written,
// the last on top; it removes them all and pushes its result where the first began. A variable
// parameter is a 3-byte reference (16-bit data-segment offset, then the type code); a routine
// taking several types gets the type code as one byte after the value, a variable count of
// arguments the count as the last byte.
#ifndef FORMS_ROUTINES_H_
#define FORMS_ROUTINES_H_

#include <cstddef>
#include <cstdint>

#include "forms/proc_lang.h"

namespace forms {

inline constexpr size_t kRoutineSlots = 202;

// Reserved places of the data segment.
inline constexpr size_t kDocumentOffset = 0;
inline constexpr size_t kDocStreamOffset = 4;
inline constexpr size_t kHostSlotFirst = 32;
inline constexpr size_t kHostSlotLast = 63;
inline constexpr size_t kDatePictureOffset = 512;

// Routine numbers the code names.
enum : uint16_t {
  rnAbs = 0,
  rnWriteLn = 1,
  rnCopy = 2,
  rnPos = 3,
  rnDelete = 4,
  rnInsert = 5,
  rnLength = 6,
  rnConcat = 7,
  rnToday = 8,
  rnTodayStr = 9,
  rnStrToDate = 10,
  rnDateToStr = 11,
  rnDispose = 12,
  rnGetObject = 13,
  rnSetObject = 14,
  rnAddToSet = 15,
  rnSubToSet = 16,
  rnClearSet = 17,
  rnInSet = 18,
  rnRound = 19,
  rnTrunc = 20,
  rnMin = 21,
  rnMax = 22,
  rnUnAssigned = 23,
  rnCountInText = 24,
  rnFullText = 25,
  rnMonthInDate = 26,
  rnStr2Code = 52,
  rnExt2Comp = 81,
  rnComp2Ext = 82,
  rnFullDate = 83,
  rnPasStr = 89,
  rnDayOfWeek = 90,
  rnHalt = 119,
  rnCalcPeriod = 120,
  rnMonth = 121,
  rnDay = 122,
  rnYear = 123,
  rnIncDate = 124,
  rnPeriodToStr = 125,
  rnStrToPeriod = 126,
  rnYMDToPeriod = 127,
  rnDayInDate = 128,
  rnYearInDate = 129,
  rnYMDToDate = 130,
  rnHMS2Time = 161,
  rnTime2Hour = 162,
  rnTime2Minute = 163,
  rnTime2Second = 164,
  rnTime2Str = 165,
  rnStr2Time = 166,
  rnCurrTime = 167,
  rnCountInRomans = 183,
  rnStrCountInRomans = 184,
  rnUpperCase = 185,
};

// The table of every machine; empty slots are null (error 21 when called).
const tRoutine* RoutineTable();

// A program's pointer to a text (routine 89): an id of the machine's handle table under type
// 23, naming the data-segment offset of the text's first character, never an address.
class tTextPointer : public core::tSObject {
  VT_CLASS(tTextPointer)
 public:
  explicit tTextPointer(uint16_t offset = 0) : offset(offset) {}
  uint16_t offset;
};
// The zero-terminated text a text pointer names, read inside the data segment (its end ends
// the text too); false for an id that is no live text pointer.
bool TextAtPointer(TProcLang& machine, uint32_t id, std::string& text);

// The text routine 1 writes for a value of `type` at `p`.
std::string ValueText(unsigned type, const uint8_t* p);

}  // namespace forms

#endif  // FORMS_ROUTINES_H_
