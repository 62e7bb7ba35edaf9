// The form of the full-form browser: lines of elements (gaps, field names, field values,
// pieces of long values, constant texts) that show one record. The last line of a form is
// always a closing empty line, the last element of every line a closing element (a gap of
// length 1); neither is stored nor edited.
//
// Stored form (after the browser's own part and its table, all integers little-endian): a
// 16-bit count of lines (the closing one not counted); per line its type (1 byte) and a 16-bit
// count of elements (the closing one not counted); per element its kind, length, decimals
// (1 byte each) and flags (16 bits), then for kinds 1 to 4 the field's name, the data file
// name of the table the field belongs to (both a length byte and the characters) and the
// field's own-record number in a compound record (1 byte), for kind 5 the text (a length byte
// and the characters). Versions 128 to 130 have the same bytes; 128's line types 1 to 5 are
// read as 2 to 6 (a type past 5 is refused), 128 and 129 find a field by its name, 130 by
// its name within the stored table, 131 by its own record and name. A field not found makes
// its element a gap.
#ifndef BROWSERS_FULL_FORM_H_
#define BROWSERS_FULL_FORM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/object_stream.h"
#include "dblayer/records.h"

namespace browsers {

inline constexpr int16_t kIdFullFormBr = 12009;
inline constexpr int16_t kIdFullFormWindow = 12007;
inline constexpr uint8_t kFullFormVersion = 131;
inline constexpr uint8_t kFullFormOldest = 128;

// Element kinds.
enum : uint8_t { ffGap = 0, ffShortName = 1, ffFullName = 2, ffValue = 3, ffPiece = 4, ffText = 5 };
// Line types.
enum : uint8_t {
  flConstant = 0,
  flConditional = 1,
  flPageHead = 2,
  flPageFoot = 3,
  flFormHead = 4,
  flFormFoot = 5,
};
// Flags of an element: a field's visualization flags.
enum : uint16_t {
  ffLeft = 0x0001,
  ffCentre = 0x0002,
  ffRight = 0x0004,
  ffSign = 0x0008,
  ffNoCut = 0x0010,
  ffZeroNo = 0x0020,
  ffInWords = 0x0040,
  ffLeadZeros = 0x0080,
  ffFormat = 0x2000,
  ffConstText = 0x4000,
};
inline constexpr int kFFMaxLength = 254;

struct tFFEl {
  uint8_t Kind = ffGap;
  uint16_t Field = 0;
  uint8_t Length = 1;
  uint8_t Decimals = 0;
  uint16_t Flags = 0;
  std::string Text;  // kind 5: the constant text
  bool operator==(const tFFEl&) const = default;
};
struct tFFStr {
  uint8_t Type = flConstant;
  std::vector<tFFEl> Els;  // the closing element last
};
using tFFForm = std::vector<tFFStr>;  // the closing line last

tFFEl ClosingElement();
tFFStr ClosingLine();

// Inserts the item at the position (from 1; one past the end appends; further extends the list
// to it with empty items); position 0 is refused.
template <class T>
bool LineInsertAt(std::vector<T>& list, int position, T item) {
  if (position < 1) return false;
  if (size_t(position) > list.size() + 1) list.resize(size_t(position) - 1);
  list.insert(list.begin() + (position - 1), std::move(item));
  return true;
}
template <class T>
bool LineDeleteAt(std::vector<T>& list, int position) {
  if (position < 1 || size_t(position) > list.size()) return false;
  list.erase(list.begin() + (position - 1));
  return true;
}
// Equal counts and, element by element, kind, length, decimals, flags and the field (kinds 1
// to 4) or the text (kind 5).
bool EqualFFStr(const tFFStr& a, const tFFStr& b);

// What the field dialog edits.
struct tFFDlgRec {
  uint16_t Kind = ffShortName;
  std::string Text;  // at most 99 characters
  uint16_t Field = 1;
  uint8_t Length = 10;
  uint8_t Decimals = 0;
  uint16_t Align = 0;    // 0 left, 1 centre, 2 right
  uint16_t Options = 0;  // check boxes, bits 0 to 5
};
tFFEl MakeElemFromDlg(const tFFDlgRec& rec);
tFFDlgRec DlgRecFromElem(const tFFEl& el);
// The element's text in the line dialog's list.
std::string MakeColFFElStr(const tFFEl& el, dblayer::tIARecord* record);

// Element operations on a line (positions from 1; the closing element is never touched and
// stays last). The dialog (the field dialog, the question) is the caller's: `edit` gets the
// record and answers whether it was accepted, `confirm` whether to delete.
bool AddFFEl(tFFStr& line, int position, const std::function<bool(tFFDlgRec&)>& edit);
bool EditFFEl(tFFStr& line, int position, const std::function<bool(tFFDlgRec&)>& edit);
bool DubleFFEl(tFFStr& line, int from, int to);
bool DelFFEl(tFFStr& line, int position, const std::function<bool()>& confirm);
// Exchanges the element with its left (-1) or right (+1) neighbour; never the closing one.
bool MoveFFEl(tFFStr& line, int position, int direction);

// The form a leading browser's additional-information fields give: per field a line of a gap,
// the full name, a gap of 2 and the value; the names as long as the longest (at least 10).
tFFForm DefaultFullForm(dblayer::tIARecord* record, const std::vector<uint16_t>& fields);

// The form's part of the stored browser (from the line count on).
void StoreFullForm(core::tStream& s, const tFFForm& form, dblayer::tIARecord* record);
// Reads it for the version given (128 to 131); `table` is the stored table's data name (for
// version 130). A count, kind, length or type out of its range raises the stream's error.
tFFForm LoadFullForm(core::tStream& s, uint8_t version, dblayer::tIARecord* record, const std::string& table);

}  // namespace browsers

#endif  // BROWSERS_FULL_FORM_H_
