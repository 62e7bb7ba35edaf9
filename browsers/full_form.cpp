/*
 * Builds, edits, stores and reads the lines of elements that lay out one record. The element
 * operations count positions from 1 and refuse to edit the closing element, so code that walks a
 * line can rely on it standing last. Dialogs work on a flat record: DlgRecFromElem fills it and
 * MakeElemFromDlg turns it back, so a rejected dialog leaves the line as it was. Storing writes
 * field names in place of field numbers, and loading looks the numbers up again in the record it
 * is given.
 */
#include "browsers/full_form.h"

#include <algorithm>

#include "dblayer/schema.h"

namespace browsers {

namespace {

// The index here is the check box's bit in tFFDlgRec::Options, so the order must stay in step with
// the dialog: Options 5 (bits 0 and 2) gives ffLeadZeros and ffSign, 0x0088.
constexpr uint16_t kOptionFlags[] = {ffLeadZeros, ffFormat, ffSign, ffZeroNo, ffInWords, ffNoCut};
constexpr size_t kMaxText = 99;

bool HasField(uint8_t kind) { return kind >= ffShortName && kind <= ffPiece; }

// A short string of the stream: a length byte and the characters.
std::string ReadShort(core::tStream& s) {
  std::string text;
  s.ReadShortStr(text);
  return text;
}

int FindField(dblayer::tIARecord* record, uint8_t version, const std::string& name, const std::string& data,
              int own, const std::string& table) {
  // 0 stands for "not found" throughout, which LoadFullForm turns into a gap.
  if (record == nullptr || name.empty()) return 0;
  int n = 0;
  if (version <= 129) {
    n = record->FieldFromName(name);
  } else if (version == 130) {
    n = record->CvalFieldFromName(name, table);
  } else {
    // Compound records may hold the same name in several own records, so the stored own-record
    // number narrows the lookup.
    n = record->FieldFromOwnRec(own, name);
    // The field's own record must still be the table it was stored from.
    if (n > 0 && dblayer::NameCompare(record->GetOwnRecFromNum(n)->DataFName(), data) != 0) n = 0;
  }
  return n > 0 && n <= record->FieldNum() ? n : 0;
}

}  // namespace

tFFEl ClosingElement() {
  return tFFEl{};
}

tFFStr ClosingLine() {
  return tFFStr{flConstant, {ClosingElement()}};
}

// The line's Type is left out of the comparison; tFullFormBr::EditLine relies on that to carry
// over a changed type by itself.
bool EqualFFStr(const tFFStr& a, const tFFStr& b) {
  if (a.Els.size() != b.Els.size()) return false;
  for (size_t i = 0; i < a.Els.size(); ++i) {
    const tFFEl& x = a.Els[i];
    const tFFEl& y = b.Els[i];
    if (x.Kind != y.Kind || x.Length != y.Length || x.Decimals != y.Decimals || x.Flags != y.Flags) return false;
    if (HasField(x.Kind) && x.Field != y.Field) return false;
    if (x.Kind == ffText && x.Text != y.Text) return false;
  }
  return true;
}

// Flags are built from nothing, so bits of the former element that the dialog doesn't carry are
// dropped.
tFFEl MakeElemFromDlg(const tFFDlgRec& rec) {
  tFFEl el;
  el.Kind = uint8_t(rec.Kind);
  el.Length = rec.Length;
  el.Decimals = rec.Decimals;
  for (size_t bit = 0; bit < std::size(kOptionFlags); ++bit)
    if (rec.Options & (1u << bit)) el.Flags |= kOptionFlags[bit];
  el.Flags |= rec.Align == 1 ? ffCentre : rec.Align == 2 ? ffRight : ffLeft;
  // Gaps and texts keep field 0, whatever number the dialog record still holds.
  if (HasField(el.Kind)) el.Field = rec.Field;
  if (el.Kind == ffText) {
    el.Text = rec.Text.substr(0, kMaxText);
    el.Flags |= ffConstText;
  }
  return el;
}

tFFDlgRec DlgRecFromElem(const tFFEl& el) {
  tFFDlgRec rec;
  rec.Kind = el.Kind;
  rec.Length = el.Length;
  rec.Decimals = el.Decimals;
  rec.Field = HasField(el.Kind) ? el.Field : 1;
  rec.Text = el.Kind == ffText ? el.Text : std::string();
  rec.Options = 0;
  for (size_t bit = 0; bit < std::size(kOptionFlags); ++bit)
    if (el.Flags & kOptionFlags[bit]) rec.Options |= uint16_t(1u << bit);
  // The alignment bits: below 2 left, 2 centre, 4 right.
  const uint16_t align = el.Flags & (ffLeft | ffCentre | ffRight);
  // Right wins over centre when both bits are set, and no bit at all reads as left.
  rec.Align = align & ffRight ? 2 : align & ffCentre ? 1 : 0;
  return rec;
}

std::string MakeColFFElStr(const tFFEl& el, dblayer::tIARecord* record) {
  const bool known = record != nullptr && el.Field >= 1 && el.Field <= record->FieldNum();
  switch (el.Kind) {
    case ffShortName: return known ? record->FieldName(el.Field) : std::string();
    case ffFullName: return known ? record->FullFieldName(el.Field) : std::string();
    case ffValue: return "Значение (" + (known ? record->FullFieldName(el.Field) : std::string()) + ")";
    case ffPiece: return "Фрагмент (" + (known ? record->FullFieldName(el.Field) : std::string()) + ")";
    case ffText: return "'" + el.Text + "'";
    default: return "''";
  }
}

bool AddFFEl(tFFStr& line, int position, const std::function<bool(tFFDlgRec&)>& edit) {
  // The closing element's own position is accepted, which puts the new element just before it:
  // with two elements and the closing one, position 3 is the last allowed.
  if (line.Els.empty() || position < 1 || size_t(position) > line.Els.size()) return false;
  tFFDlgRec rec;
  if (!edit || !edit(rec)) return false;
  return LineInsertAt(line.Els, position, MakeElemFromDlg(rec));
}

bool EditFFEl(tFFStr& line, int position, const std::function<bool(tFFDlgRec&)>& edit) {
  if (position < 1 || size_t(position) >= line.Els.size()) return false;
  tFFDlgRec rec = DlgRecFromElem(line.Els[size_t(position) - 1]);
  if (!edit || !edit(rec)) return false;
  line.Els[size_t(position) - 1] = MakeElemFromDlg(rec);
  return true;
}

bool DubleFFEl(tFFStr& line, int from, int to) {
  if (from < 1 || size_t(from) >= line.Els.size() || to < 1 || size_t(to) > line.Els.size()) return false;
  // The element is copied before the insertion, which may move the vector's storage.
  return LineInsertAt(line.Els, to, tFFEl(line.Els[size_t(from) - 1]));
}

bool DelFFEl(tFFStr& line, int position, const std::function<bool()>& confirm) {
  if (position < 1 || size_t(position) >= line.Els.size()) return false;
  // Without a question to ask, the element is deleted straight away.
  if (confirm && !confirm()) return false;
  return LineDeleteAt(line.Els, position);
}

bool MoveFFEl(tFFStr& line, int position, int direction) {
  const int other = position + direction;
  const int last = int(line.Els.size()) - 1;  // the closing element's index
  // Both places must hold real elements. With two of them and the closing one, last is 2, so
  // moving position 2 to the right is refused.
  if (position < 1 || position > last || other < 1 || other > last) return false;
  std::swap(line.Els[size_t(position) - 1], line.Els[size_t(other) - 1]);
  return true;
}

tFFForm DefaultFullForm(dblayer::tIARecord* record, const std::vector<uint16_t>& fields) {
  tFFForm form;
  size_t name_length = 10;
  for (uint16_t f : fields)
    if (record != nullptr && f >= 1 && f <= record->FieldNum())
      name_length = std::max(name_length, record->FullFieldName(f).size());
  // The length has to fit the element's single byte and the limit LoadFullForm accepts.
  name_length = std::min<size_t>(name_length, kFFMaxLength);
  for (uint16_t f : fields) {
    if (record == nullptr || f < 1 || f > record->FieldNum()) continue;
    tFFStr line;
    line.Els.push_back(tFFEl{ffGap, 0, 1, 0, 0, {}});
    line.Els.push_back(tFFEl{ffFullName, f, uint8_t(name_length), 0, ffLeft, {}});
    line.Els.push_back(tFFEl{ffGap, 0, 2, 0, 0, {}});
    const uint16_t size = record->FullSize(f);
    // A size of 0 counts as unknown and gets 80 cells; otherwise 12 stays 12 and 200 becomes 80.
    const uint8_t length = uint8_t(size == 0 ? 80 : std::min<uint16_t>(80, size));
    // The mask 0x00D8 keeps ffLeadZeros, ffInWords, ffNoCut and ffSign of the field's own flags;
    // alignment is set to left.
    line.Els.push_back(tFFEl{ffValue, f, length, record->GetFieldDecimals(f),
                             uint16_t((record->FieldViz(f) & 0x00D8) | ffLeft), {}});
    line.Els.push_back(ClosingElement());
    form.push_back(std::move(line));
  }
  form.push_back(ClosingLine());
  return form;
}

void StoreFullForm(core::tStream& s, const tFFForm& form, dblayer::tIARecord* record) {
  // The test for an empty form keeps the unsigned subtraction from wrapping.
  const size_t lines = form.empty() ? 0 : form.size() - 1;
  s.WriteU16(uint16_t(lines));
  for (size_t l = 0; l < lines; ++l) {
    const tFFStr& line = form[l];
    s.WriteU8(line.Type);
    const size_t count = line.Els.empty() ? 0 : line.Els.size() - 1;
    s.WriteU16(uint16_t(count));
    for (size_t e = 0; e < count; ++e) {
      const tFFEl& el = line.Els[e];
      s.WriteU8(el.Kind);
      s.WriteU8(el.Length);
      s.WriteU8(el.Decimals);
      s.WriteU16(el.Flags);
      if (HasField(el.Kind)) {
        // An unknown field still writes two empty strings and a zero, so the byte layout holds; on
        // loading, the empty name makes it a gap.
        const bool known = record != nullptr && el.Field >= 1 && el.Field <= record->FieldNum();
        s.WriteStr(known ? record->FieldName(el.Field) : std::string());
        s.WriteStr(known ? record->GetOwnRecFromNum(el.Field)->DataFName() : std::string());
        s.WriteU8(uint8_t(known ? record->GetFieldOwnRecNum(el.Field) : 0));
      } else if (el.Kind == ffText) {
        s.WriteStr(el.Text);
      }
    }
  }
}

tFFForm LoadFullForm(core::tStream& s, uint8_t version, dblayer::tIARecord* record, const std::string& table) {
  if (version < kFullFormOldest || version > kFullFormVersion) s.RaiseException(core::stReadError, 0);
  tFFForm form;
  const uint16_t lines = s.ReadU16();
  // Every line takes three bytes at least.
  s.CheckRemaining(int64_t(lines) * 3);
  for (uint16_t l = 0; l < lines; ++l) {
    tFFStr line;
    line.Type = s.ReadU8();
    // Version 128 had no type 1, so its 1 becomes 2; its 5 becomes 6 and fails the next check.
    if (version == kFullFormOldest && line.Type != flConstant) ++line.Type;
    if (line.Type > flFormFoot) s.RaiseException(core::stReadError, 0);
    const uint16_t count = s.ReadU16();
    // Five bytes are the least an element takes: kind, length, decimals and two of flags. An
    // oversized count is refused before the loop starts.
    s.CheckRemaining(int64_t(count) * 5);
    for (uint16_t e = 0; e < count; ++e) {
      tFFEl el;
      el.Kind = s.ReadU8();
      el.Length = s.ReadU8();
      el.Decimals = s.ReadU8();
      el.Flags = s.ReadU16();
      if (el.Kind > ffText || el.Length < 1 || el.Length > kFFMaxLength) s.RaiseException(core::stReadError, 0);
      if (HasField(el.Kind)) {
        const std::string name = ReadShort(s);
        const std::string data = ReadShort(s);
        const int own = s.ReadU8();
        el.Field = uint16_t(FindField(record, version, name, data, own, table));
        // The length is kept, so the elements to the right stay in their columns.
        if (el.Field == 0) {
          el.Kind = ffGap;
          el.Flags = 0;
        }
      } else if (el.Kind == ffText) {
        el.Text = ReadShort(s);
      }
      line.Els.push_back(std::move(el));
    }
    line.Els.push_back(ClosingElement());
    form.push_back(std::move(line));
  }
  form.push_back(ClosingLine());
  return form;
}

}  // namespace browsers
