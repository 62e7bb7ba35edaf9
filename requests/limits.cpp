// Limits: constants, parameters, links to browser windows and relative dates.
#include "requests/limits.h"

#include <algorithm>
#include <cstring>

#include "dblayer/dblayer.h"
#include "requests/rel_dates.h"
#include "requests/tbd_names.h"
#include "requests/texts.h"

namespace requests {

// Supplies the values that field conditions are compared with: constants, named parameters, the
// record or set of a linked window, and dates computed from a base and an offset. A limit is built
// or loaded unbound; Setup then ties it to its source, and GetValueAddr gives an address or null.
// Constants own their bytes, parameters ask their source at each call, and links and dates refill
// their own storage through ReCalc before they answer. The derived Load methods run the base Load
// first, because it resets the kind and filters the flags. LimitType and LimitSpec stand apart and
// tell what type and format an operation expects.
VT_DEFINE_CLASS(tLimit, core::tSObject, kIdLimit)
VT_DEFINE_CLASS(taParamLimit, tLimit, 0)
VT_DEFINE_CLASS(tParamLimit, taParamLimit, kIdParamLimit)
VT_DEFINE_CLASS(tGParamLimit, taParamLimit, kIdGParamLimit)
VT_DEFINE_CLASS(tLinkLimit, tLimit, kIdLinkLimit)
VT_DEFINE_CLASS(tRelLimit, tLimit, kIdRelLimit)

namespace {

// The old form starts with a length of at most 10, so this first byte tells the two name forms
// apart.
constexpr uint8_t kNameMarker = 0xFF;
// A value's size is stored in 16 bits.
constexpr uint32_t kMaxValueSize = 0xFFFF;
constexpr size_t kOldNameChars = 10;
constexpr uint8_t kRelVersion = 2;
constexpr uint8_t kRelVersionNoBase = 1;
// Field flag of a value present even when empty.
constexpr uint32_t kFieldAlwaysPresent = 0x200000;

// The type's fixed width wins; a type without one (width 0) falls back to its display width.
uint32_t DefaultLength(uint8_t type) {
  const uint16_t fixed = dblayer::FixedTypeWidth(type);
  return fixed != 0 ? fixed : dblayer::DefaultDisplayWidth(type);
}

// A name after the 0xFF marker, or the old fixed 11-byte form starting at the byte read.
std::string ReadParamName(core::tStream& s) {
  const uint8_t first = s.ReadU8();
  std::string name;
  if (first == kNameMarker) {
    s.ReadShortStr(name);
    return name;
  }
  // The old form always occupies ten characters after its length byte, whatever the length says.
  // With a first byte of 4, all ten are read and four are kept; a length above 10 is held to 10.
  char chars[kOldNameChars];
  s.ReadRaw(chars, sizeof chars);
  return std::string(chars, std::min<size_t>(first, kOldNameChars));
}

void WriteParamName(core::tStream& s, const std::string& name) {
  s.WriteU8(kNameMarker);
  s.WriteStr(std::string_view(name));
}

tLimit* LoadLimit(core::tStream& s) {
  return core::GetAs<tLimit>(s);
}

}  // namespace

// A trailing mark 1 or 2 already separates the elements, so nothing is added. An element with
// empty text therefore gets no closing mark, and the next element reuses its opening one.
void AddMarker(std::string& text, char mark) {
  if (!text.empty()) {
    const char last = text.back();
    if (last == kMarkNext || last == kMarkOpen) return;
    // The close and the following mark merge into a single kMarkNext, even when kMarkOpen was
    // asked for.
    if (last == kMarkClose && mark != kMarkClose) {
      text.back() = kMarkNext;
      return;
    }
  }
  text.push_back(mark);
}

// tLimit -------------------------------------------------------------------------------------

tLimit::tLimit(uint16_t flags, const void* value, uint32_t spec, uint8_t type)
    : flags_(flags | kLfNotSetUp), type_(type) {
  // The low word of the format is the length and the high word the decimals. A format of
  // 0x00020000 keeps its 2 decimals and gets the type's default length.
  if ((spec & 0xFFFF) == 0) spec = (spec & 0xFFFF0000u) | DefaultLength(type);
  spec_ = spec;
  size_ = static_cast<uint16_t>(std::min<uint32_t>(dblayer::fSizeOf(type, spec & 0xFFFF), kMaxValueSize));
  if ((flags_ & kLfExternal) != 0) {
    external_ = value;
  } else {
    AllocValue();
    // The caller must supply at least size_ readable bytes. With a null value the buffer stays
    // zero-filled.
    if (value != nullptr && size_ != 0) std::memcpy(buffer_.data(), value, size_);
  }
}

void tLimit::Done() {
  FreeValue();
  tSObject::Done();
}

// The order is fixed by the stream format: Load needs the flags first to know which fields follow.
void tLimit::Store(core::tStream& s) {
  s.WriteU16(flags_);
  s.WriteU8(type_);
  s.WriteU32(spec_);
  if ((flags_ & kLfExternal) == 0) {
    s.WriteU16(size_);
    // FreeValue empties the buffer but leaves size_, so a copy is padded with zeros to make the
    // byte count match the size just written.
    std::vector<uint8_t> bytes(buffer_);
    bytes.resize(size_, 0);
    s.WriteRaw(bytes.data(), bytes.size());
  }
}

// The stored flags choose among three layouts: an old 4-byte constant, a size with its bytes, or
// nothing more for an external value.
void tLimit::Load(core::tStream& s) {
  FreeValue();
  flags_ = s.ReadU16();
  type_ = s.ReadU8();
  spec_ = s.ReadU32();
  if ((flags_ & (kLfOldInt | kLfOldByte)) != 0) {
    uint8_t old[4];
    s.ReadRaw(old, sizeof old);
    // Only a missing type is derived from the flag: with type 0, kLfOldInt gives a 4-byte integer
    // and kLfOldByte a single byte. A type that was stored is kept with its format.
    if (type_ == 0) {
      const bool whole = (flags_ & kLfOldInt) != 0;
      type_ = whole ? dblayer::ftLongInt : dblayer::ftByte;
      spec_ = whole ? 4 : 1;
    }
    const uint32_t size = dblayer::fSizeOf(type_, spec_ & 0xFFFF);
    // An oversized value is reported here, before the cast to 16 bits could turn it into a small,
    // plausible size.
    if (size > kMaxValueSize) s.RaiseException(core::stReadError, static_cast<int>(size));
    size_ = static_cast<uint16_t>(size);
    buffer_.assign(size_, 0);
    // The old form holds four bytes; a wider type keeps zeros behind them and a narrower one takes
    // the first bytes.
    if (size_ != 0) std::memcpy(buffer_.data(), old, std::min<size_t>(size_, sizeof old));
  } else if ((flags_ & kLfExternal) == 0) {
    size_ = s.ReadU16();
    // The size is checked against the stream before a buffer is allocated for it.
    s.CheckRemaining(size_);
    buffer_.assign(size_, 0);
    if (size_ != 0) s.ReadRaw(buffer_.data(), size_);
    if ((flags_ & kLfOldText) != 0) {
      type_ = dblayer::ftAsciz;
      // The format of a zero-terminated text leaves out the terminator: 6 stored bytes give a
      // length of 5. An empty value gives 0 instead of wrapping around.
      spec_ = size_ > 0 ? size_ - 1u : 0u;
    }
  } else {
    size_ = 0;
  }
  // Masking with kLfKept drops the old-form flags. If they survived, Store would write the new
  // layout under flags that make Load expect the old one. The binding isn't stored, so Setup must
  // run again.
  flags_ = static_cast<uint16_t>((flags_ & kLfKept) | kLfNotSetUp);
  kind_ = kLimitValue;
}

// A constant needs nothing from the context, so it can't fail to bind.
bool tLimit::Setup(const tLimitContext&) {
  flags_ &= static_cast<uint16_t>(~kLfNotSetUp);
  return true;
}

// An owned set takes precedence over an external pointer, and that over the buffer. The set is
// converted to core::TObject* before it becomes void*, because readers cast it back to that type
// and the two addresses need not be equal.
const void* tLimit::GetValueAddr() {
  if (set_ != nullptr) return static_cast<core::TObject*>(set_);
  if ((flags_ & kLfExternal) != 0) return external_;
  return buffer_.empty() ? nullptr : buffer_.data();
}

std::string tLimit::ValueText(const void* value) const {
  if (value == nullptr) return {};
  std::string text;
  // A list or set has no single value to print, so an asterisk stands for it.
  if (type_ == 0 && (set_ != nullptr || (flags_ & kLfExternal) != 0)) {
    text = "*";
  } else {
    const uint16_t width = type_ == dblayer::ftDate ? 10 : 255;
    // The value may be shorter than the converter reads: give it a buffer of its full size,
    // and at least what a length byte can name.
    const size_t full = std::max<size_t>({size_, dblayer::fSizeOf(type_, spec_ & 0xFFFF), 256});
    // The extra zero byte keeps a text that fills its whole size terminated.
    std::vector<uint8_t> bytes(full + 1, 0);
    std::memcpy(bytes.data(), value, size_);
    // A stored length past the value's own bytes (a damaged stream) shows what is there.
    if (type_ == dblayer::ftString && size_ > 0 && bytes[0] > size_ - 1u)
      bytes[0] = static_cast<uint8_t>(size_ - 1u);
    text = core::TrimSp(dblayer::StoredValueToText(type_, bytes.data(), size_, width, 0, {}, spec_ >> 16));
  }
  // The cut counts bytes and comes before the quotes are added: a 50-byte text shows as a quote,
  // 40 bytes, kContinued and a quote.
  if (text.size() > kShownTextLimit) {
    text.resize(kShownTextLimit);
    text.push_back(kContinued);
  }
  if (type_ == dblayer::ftAsciz) text = "'" + text + "'";
  return text;
}

void tLimit::GetStrRepresentation(std::string& text) {
  AddMarker(text, kMarkNext);
  text += ValueText(GetValueAddr());
  AddMarker(text, kMarkClose);
}

std::string tLimit::GetEditParam() const {
  // The braces make a string of the listed character codes, here two characters. Parentheses would
  // select the constructor taking a count and a character.
  return IsSecond() ? std::string{0x18, 21} : std::string{8, 5};
}

// Owned data is duplicated, while the external pointer and the table are shared with the original.
// Fields of derived classes are left to their CopyInstance.
void tLimit::CopyBaseTo(tLimit& copy) const {
  copy.FreeValue();
  copy.flags_ = flags_;
  copy.kind_ = kind_;
  copy.type_ = type_;
  copy.spec_ = spec_;
  copy.size_ = size_;
  copy.external_ = external_;
  copy.buffer_ = buffer_;
  // Each limit disposes of its own set, so sharing one between the two would free it twice.
  if (set_ != nullptr) copy.set_ = dblayer::CopyRelTable(set_);
  copy.set_table_ = set_table_;
  copy.list_field_ = list_field_;
}

tLimit* tLimit::CopyInstance() const {
  auto* copy = new tLimit();
  CopyBaseTo(*copy);
  return copy;
}

// The external pointer is left alone because the limit doesn't own it. size_ also stays, so
// AllocValue can make a buffer of the same length again.
void tLimit::FreeValue() {
  if (set_ != nullptr) core::DisposeObject(set_);
  buffer_.clear();
}

void tLimit::AllocValue() {
  if ((flags_ & kLfExternal) == 0) buffer_.assign(size_, 0);
}

// For an external value just the format changes, and size_ keeps its former number. An owned
// buffer keeps its leading bytes and grows with zeros.
void tLimit::SetSpec(uint32_t spec) {
  spec_ = spec;
  if ((flags_ & kLfExternal) != 0) return;
  size_ = static_cast<uint16_t>(std::min<uint32_t>(dblayer::fSizeOf(type_, spec & 0xFFFF), kMaxValueSize));
  buffer_.resize(size_, 0);
}

void tLimit::SetListValue(core::TObject* list, dblayer::TSubSchema* table,
                          std::string_view list_field) {
  FreeValue();
  flags_ |= kLfExternal;
  external_ = list;
  set_table_ = table;
  list_field_ = std::string(list_field);
  // Type 0 marks the value as a list, and ValueText relies on it.
  type_ = 0;
}

// The limit frees its former set before it stores the new one, so the set passed in must not be
// the one already held.
void tLimit::SetSetValue(dblayer::tSAB* set, dblayer::TSubSchema* table,
                         std::string_view list_field) {
  FreeValue();
  set_ = set;
  set_table_ = table;
  list_field_ = std::string(list_field);
  type_ = 0;
}

// Parameters ---------------------------------------------------------------------------------

taParamLimit::taParamLimit(uint16_t flags, std::string_view name)
    : tLimit(flags | kLfExternal, nullptr, 0, 0) {
  SetName(name);
}

void taParamLimit::Store(core::tStream& s) {
  tLimit::Store(s);
  WriteParamName(s, name_);
}

void taParamLimit::Load(core::tStream& s) {
  tLimit::Load(s);
  // A stream may lack this flag, in which case the base has just read value bytes. The value still
  // comes from the parameter, so the flag is forced.
  flags_ |= kLfExternal;
  name_ = ReadParamName(s);
}

void taParamLimit::GetStrRepresentation(std::string& text) {
  text += " параметра";
  AddMarker(text, kMarkNext);
  text += name_;
  AddMarker(text, kMarkClose);
}

void tParamLimit::Load(core::tStream& s) {
  taParamLimit::Load(s);
  // The base Load has reset the kind to kLimitValue, so it must be restored after that call.
  kind_ = kLimitParam;
}

// Looks the name up in the request's record and takes type, format and size from the field found.
// Field numbers start at 1, so 0 and below mean there is none.
bool tParamLimit::Setup(const tLimitContext& context) {
  record_ = context.ParamRec;
  field_ = record_ != nullptr ? record_->FieldFromName(name_) : -1;
  if (field_ <= 0) {
    // Without a record GetValueAddr answers null, so a failed binding can't reach the field of an
    // earlier one.
    record_ = nullptr;
    flags_ |= kLfNotSetUp;
    return false;
  }
  type_ = record_->FieldType(field_) & 0x7F;
  spec_ = record_->FieldLen(field_) | (uint32_t{record_->GetFieldDecimals(field_)} << 16);
  // For these types the format's length is one less than the field's stored length, while size_
  // keeps all of it: a 21-byte text field gives format length 20 and size 21.
  if (type_ == dblayer::ftAsciz || type_ == dblayer::ftMemo || type_ == dblayer::ftString ||
      type_ == dblayer::ftBinary)
    spec_ = (spec_ & 0xFFFF0000u) | ((spec_ & 0xFFFF) - 1);
  size_ = static_cast<uint16_t>(record_->FieldLen(field_));
  flags_ &= static_cast<uint16_t>(~kLfNotSetUp);
  return true;
}

// The address points into the record itself, so it follows changes there without ReCalc. A field
// without data gives null unless it is flagged as always present.
const void* tParamLimit::GetValueAddr() {
  if (record_ == nullptr || field_ <= 0) return nullptr;
  const bool always = (record_->FieldSpecific(field_) & kFieldAlwaysPresent) != 0;
  if (!always && !record_->DataExist(field_)) return nullptr;
  return record_->GetFieldAddr(field_);
}

std::string tParamLimit::GetEditParam() const {
  return IsSecond() ? std::string{0x18, 25} : std::string{8, 9};
}

tLimit* tParamLimit::CopyInstance() const {
  auto* copy = new tParamLimit();
  CopyBaseTo(*copy);
  copy->name_ = name_;
  // The binding is copied too, so the copy can deliver values without its own Setup. The record
  // stays shared and isn't owned.
  copy->record_ = record_;
  copy->field_ = field_;
  return copy;
}

void tGParamLimit::Load(core::tStream& s) {
  taParamLimit::Load(s);
  kind_ = kLimitGParam;
}

bool tGParamLimit::Setup(const tLimitContext& context) {
  proc_ = context.GParam;
  // The flag is set before the checks, so each early return leaves the limit marked as not set up.
  flags_ |= kLfNotSetUp;
  if (!proc_) return false;
  if (proc_.Ask(project::kGpNumber, name_).Number <= 0) return false;
  type_ = static_cast<uint8_t>(proc_.Ask(project::kGpType, name_).Number);
  const project::tGParamReply spec = proc_.Ask(project::kGpSpec, name_);
  // The same reply is read in two ways: as a format number for a plain type, and as the address of
  // a table for type 0.
  if (type_ != 0) {
    spec_ = static_cast<uint32_t>(spec.Number);
    size_ = static_cast<uint16_t>(std::min<uint32_t>(dblayer::fSizeOf(type_, spec_ & 0xFFFF), kMaxValueSize));
  } else {
    // A set of records: its table must hold the list field.
    set_table_ = static_cast<dblayer::TSubSchema*>(spec.Address);
    // An empty list field accepts any table; otherwise the name may match a field or an alias.
    if (set_table_ == nullptr || (!list_field_.empty() && set_table_->FindField(list_field_) < 0 &&
                                  set_table_->FindAliasField(list_field_) < 0))
      return false;
  }
  flags_ &= static_cast<uint16_t>(~kLfNotSetUp);
  return true;
}

// The provider is asked again at each call, so no address is kept between uses.
const void* tGParamLimit::GetValueAddr() {
  return proc_ ? proc_.Ask(project::kGpAddress, name_).Address : nullptr;
}

std::string tGParamLimit::GetEditParam() const {
  return IsSecond() ? std::string{0x18, 26} : std::string{8, 10};
}

tLimit* tGParamLimit::CopyInstance() const {
  auto* copy = new tGParamLimit();
  CopyBaseTo(*copy);
  copy->name_ = name_;
  copy->proc_ = proc_;
  return copy;
}

// Links --------------------------------------------------------------------------------------

tLinkLimit::tLinkLimit(uint16_t flags, std::string_view field, tLinkInfo* link, uint8_t link_kind)
    : link_kind_(link_kind), field_(field.substr(0, 255)) {
  kind_ = kLimitLink;
  // The flags must be in place before SetLink, because LockLink adjusts kLfExternal in them.
  flags_ = static_cast<uint16_t>(flags | kLfRecalc | kLfNotSetUp);
  // LockLink returns early when there is no link, so a set limit without one is marked external
  // here.
  if (link_kind_ == kLinkSet) flags_ |= kLfExternal;
  SetLink(link);
}

void tLinkLimit::Done() {
  // The link's user count is given back before the base part is torn down.
  UnLockLink();
  tLimit::Done();
}

void tLinkLimit::Store(core::tStream& s) {
  tLimit::Store(s);
  s.WriteU8(link_kind_);
  WriteParamName(s, field_);
  // A bound link gives its present number; an unbound limit writes back the number it was loaded
  // with.
  s.WriteU16(link_ != nullptr ? link_->Number : link_number_);
}

void tLinkLimit::Load(core::tStream& s) {
  UnLockLink();
  tLimit::Load(s);
  link_kind_ = s.ReadU8();
  field_ = ReadParamName(s);
  link_number_ = s.ReadU16();
  kind_ = kLimitLink;
  flags_ |= kLfNoLinkRecord;
}

// Registers this limit as a user of its link and derives type, format and size from the linked
// table. Changes of link, kind or field go through UnLockLink first, so the counts stay paired.
void tLinkLimit::LockLink() {
  if (link_ == nullptr) return;
  (link_kind_ == kLinkSet ? link_->SetUsers : link_->RecordUsers) += 1;
  // ReCalc does nothing for a link without this flag.
  link_->Flags |= kLinkNeedsRecalc;
  link_number_ = link_->Number;
  if (link_kind_ == kLinkSet) {
    flags_ |= kLfExternal;
    set_table_ = link_->Table;
    list_field_ = field_;
    return;
  }
  // This must precede AllocValue, which makes no buffer for an external limit.
  flags_ &= static_cast<uint16_t>(~kLfExternal);
  dblayer::TSubSchema* table = link_->Table;
  const int n = table != nullptr ? FieldNumEx(table, field_) : -1;
  if (n > 0) {
    type_ = dblayer::FieldType(table, n) & 0x7F;
    spec_ = dblayer::FieldSpec(table, n);
    // The length replaces the low word, and the high word of the field's format is kept.
    spec_ = (spec_ & 0xFFFF0000u) | dblayer::FieldLength(table, n);
    size_ = static_cast<uint16_t>(dblayer::FieldLength(table, n));
  } else {
    size_ = 0;
  }
  AllocValue();
}

// The counter is chosen by link_kind_, so this must run while the old kind is still set. link_
// itself isn't cleared; the setters then replace it or lock it again.
void tLinkLimit::UnLockLink() {
  if (link_ == nullptr) return;
  FreeValue();
  int32_t& users = link_kind_ == kLinkSet ? link_->SetUsers : link_->RecordUsers;
  if (users > 0) --users;
}

void tLinkLimit::SetKind(uint8_t link_kind) {
  UnLockLink();
  link_kind_ = link_kind;
  LockLink();
}

void tLinkLimit::SetLink(tLinkInfo* link) {
  UnLockLink();
  link_ = link;
  LockLink();
}

void tLinkLimit::SetName(std::string_view field) {
  UnLockLink();
  // Relocking looks up the new field, so type, size and buffer follow the name.
  field_ = std::string(field.substr(0, 255));
  LockLink();
}

// An existing link is kept; otherwise one is sought by number, first through the event and then in
// the root's links. Binding succeeds when the link has a table that holds the field.
bool tLinkLimit::Setup(const tLimitContext& context) {
  flags_ |= kLfNotSetUp;
  if (link_ == nullptr) {
    tEvent_FindLinkLimitLink ask{context.Linker, this, link_number_, nullptr};
    const bool answered = core::SendEventEx(core::GetAppEventList(), kEvFindLinkLimitLink, &ask, {});
    // An answer without a link is final: the root's links are searched only when nobody answered.
    if (answered) {
      if (ask.Link != nullptr) SetLink(ask.Link);
    } else if (context.Linker != nullptr) {
      for (tLinkInfo* link : *context.Linker)
        if (link != nullptr && link->Number == link_number_) {
          SetLink(link);
          break;
        }
    }
  }
  if (link_ == nullptr || link_->Table == nullptr) return false;
  if (FieldNumEx(link_->Table, field_) <= 0) return false;
  flags_ &= static_cast<uint16_t>(~kLfNotSetUp);
  return true;
}

void tLinkLimit::ReCalc() {
  if (link_ == nullptr || (link_->Flags & kLinkNeedsRecalc) == 0) return;
  if (link_kind_ == kLinkField) {
    // The number is looked up in the current record each time, not taken from the table used in
    // LockLink.
    const int n = link_->Current != nullptr ? link_->Current->FieldFromName(field_) : -1;
    if (n > 0 && !buffer_.empty()) {
      // Clearing first matters when the record's field is shorter than the buffer: 8 bytes copied
      // into 12 leave four zeros, not the tail of the former value.
      std::fill(buffer_.begin(), buffer_.end(), 0);
      const uint32_t length = std::min<uint32_t>(link_->Current->FieldLen(n), size_);
      std::memcpy(buffer_.data(), link_->Current->GetFieldAddr(n), length);
      if (type_ == dblayer::ftAsciz) {
        // A text is cut at its last non-blank character.
        size_t end = strnlen(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
        while (end > 0 && buffer_[end - 1] == ' ') buffer_[--end] = 0;
      }
      flags_ &= static_cast<uint16_t>(~kLfNoLinkRecord);
      return;
    }
  } else {
    if (set_ != nullptr) core::DisposeObject(set_);
    if (link_->Data != nullptr) {
      // The limit takes its own copy of the window's set and disposes of the previous one, so an
      // address handed out earlier no longer holds.
      set_ = dblayer::CopyRelTable(link_->Data);
      flags_ &= static_cast<uint16_t>(~kLfNoLinkRecord);
      return;
    }
  }
  // Reached when there is no current record, field, buffer or data. GetValueAddr then answers null
  // even though old bytes may remain in the buffer.
  flags_ |= kLfNoLinkRecord;
}

// Recalculates first, so the answer reflects the window at the moment of the call.
const void* tLinkLimit::GetValueAddr() {
  ReCalc();
  if ((flags_ & kLfNoLinkRecord) != 0) return nullptr;
  if (link_kind_ == kLinkSet) return static_cast<core::TObject*>(set_);
  return buffer_.empty() ? nullptr : buffer_.data();
}

void tLinkLimit::GetStrRepresentation(std::string& text) {
  text += " поля";
  AddMarker(text, kMarkNext);
  text += field_;
  AddMarker(text, kMarkClose);
  if (link_kind_ == kLinkField) text += "текущей записи ";
  text += "из окна";
  AddMarker(text, kMarkOpen);
  // A link whose window closed keeps no title.
  const bool shown = link_ != nullptr && !link_->Title.empty();
  text += shown ? link_->Title : std::string("окно отсутствует");
  AddMarker(text, kMarkClose);
}

std::string tLinkLimit::GetEditParam() const {
  return IsSecond() ? std::string{8, 0x16, 0x17} : std::string{8, 6, 7};
}

tLimit* tLinkLimit::CopyInstance() const {
  auto* copy = new tLinkLimit();
  CopyBaseTo(*copy);
  // The set just duplicated is dropped; ReCalc copies it afresh from the link when a value is
  // asked for.
  if (copy->set_ != nullptr) core::DisposeObject(copy->set_);
  copy->link_kind_ = link_kind_;
  copy->field_ = field_;
  copy->link_number_ = link_number_;
  // Kind and field must be set before this call, since LockLink chooses the counter and looks up
  // the field by them. It counts the copy as a further user and gives it a zeroed buffer until
  // ReCalc.
  copy->SetLink(link_);
  return copy;
}

void tLinkLimit::FreeValue() {
  tLimit::FreeValue();
}

// Relative dates -----------------------------------------------------------------------------

tRelLimit::tRelLimit(uint16_t flags, tLimit* offset, bool minus, int unit, int anchor, bool start,
                     uint8_t type)
    : tLimit(flags, nullptr, 0, type),
      anchor_(static_cast<int16_t>(anchor)),
      start_(start ? 1 : 0),
      unit_(static_cast<int16_t>(unit)),
      minus_(minus ? 1 : 0),
      offset_(offset) {
  kind_ = kLimitRelative;
}

void tRelLimit::Done() {
  core::DisposeObject(base_);
  core::DisposeObject(offset_);
  tLimit::Done();
}

void tRelLimit::Store(core::tStream& s) {
  tLimit::Store(s);
  // The start position lets CommitDataWrite complete the block, so that Load can find its end.
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU8(start_);
  s.WriteI16(anchor_);
  s.WriteI16(unit_);
  s.WriteU8(minus_);
  s.Put(offset_);
  s.Put(base_);
  core::CommitDataWrite(s, start, kRelVersion);
}

void tRelLimit::Load(core::tStream& s) {
  tLimit::Load(s);
  core::DisposeObject(base_);
  core::DisposeObject(offset_);
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version == 255) {
    start_ = s.ReadU8();
    anchor_ = s.ReadI16();
    unit_ = s.ReadI16();
    const int16_t amount = s.ReadI16();
    // The old signed offset is split into a sign and a magnitude: -3 becomes minus 1 and a
    // constant 3. Zero also gets the minus, which changes nothing.
    minus_ = amount < 1 ? 1 : 0;
    const int16_t magnitude = static_cast<int16_t>(amount < 0 ? -amount : amount);
    offset_ = new tLimit(0, &magnitude, 2, dblayer::ftInteger);
  } else if (version.Version == kRelVersion || version.Version == kRelVersionNoBase) {
    start_ = s.ReadU8();
    anchor_ = s.ReadI16();
    unit_ = s.ReadI16();
    minus_ = s.ReadU8();
    offset_ = LoadLimit(s);
    if (version.Version == kRelVersion) base_ = LoadLimit(s);
    // A block ending before what was read of it is damaged.
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    // Continues at the recorded end, whatever part of the block was read.
    s.Seek(version.End);
  } else {
    s.Seek(version.End);
  }
  kind_ = kLimitRelative;
  // Just a limit that came with value bytes is refreshed here; GetValueAddr recalculates in any
  // case.
  if (!buffer_.empty()) ReCalc();
}

bool tRelLimit::Setup(const tLimitContext& context) {
  bool ok = offset_ == nullptr || offset_->Setup(context);
  // The call stands before "&& ok" so that the base is bound even when the offset has failed.
  if (base_ != nullptr) ok = base_->Setup(context) && ok;
  if (ok)
    flags_ &= static_cast<uint16_t>(~kLfNotSetUp);
  else
    flags_ |= kLfNotSetUp;
  return ok;
}

// Starts from the base's date, or today's without one, and moves it by the signed offset. A
// missing offset counts as 0 and a base without a value as today; GetValueAddr is what turns those
// cases into no value.
uint16_t tRelLimit::Compute() {
  int32_t amount = 0;
  if (offset_ != nullptr) {
    offset_->ReCalc();
    if (const void* v = offset_->GetValueAddr()) {
      int16_t units = 0;
      // At most two bytes are taken, and a one-byte offset fills the low half of the zeroed
      // number: a byte of 5 gives 5.
      std::memcpy(&units, v, std::min<size_t>(sizeof units, offset_->ValueSize()));
      amount = units;
    }
  }
  if (minus_ != 0) amount = -amount;
  uint16_t date = core::Today();
  if (base_ != nullptr) {
    base_->ReCalc();
    if (const void* v = base_->GetValueAddr()) {
      if (base_->ValueSize() >= sizeof date) std::memcpy(&date, v, sizeof date);
    }
  }
  return RelativeDate(date, anchor_, start_ != 0, unit_, amount);
}

void tRelLimit::ReCalc() {
  const uint16_t date = Compute();
  has_value_ = date != core::kEmptyDate;
  // The buffer must hold the two date bytes even when the limit's type gave it fewer.
  if (buffer_.size() < sizeof date) buffer_.assign(sizeof date, 0);
  std::memcpy(buffer_.data(), &date, sizeof date);
}

const void* tRelLimit::GetValueAddr() {
  ReCalc();
  // Compute has replaced missing parts with today or 0, so they are checked here to keep such a
  // date from being used in a condition.
  if (base_ != nullptr && base_->GetValueAddr() == nullptr) return nullptr;
  if (offset_ == nullptr || offset_->GetValueAddr() == nullptr) return nullptr;
  return has_value_ ? buffer_.data() : nullptr;
}

void tRelLimit::GetStrRepresentation(std::string& text) {
  // A computed date is shown only if both parts are constants or absent; with a parameter or a
  // link the text gives just the rule, after a colon.
  auto constant = [](tLimit* limit) { return limit == nullptr || limit->Kind() == kLimitValue; };
  const bool shown = constant(base_) && constant(offset_);
  if (!shown) text += ":";
  AddMarker(text, kMarkNext);
  if (shown) {
    const void* value = GetValueAddr();
    text += value != nullptr ? ValueText(value) : std::string();
    text += " (";
  }
  // The anchor may come from a stream and is added to a text number, so it is held within the six
  // texts.
  const int anchor = std::clamp<int>(anchor_, 0, 5);
  std::string base_text;
  if (base_ != nullptr) {
    if (auto* named = dynamic_cast<taParamLimit*>(base_))
      base_text = "[" + named->Name() + "]";
    else if (const void* v = base_->GetValueAddr())
      base_text = core::TrimSp(dblayer::ValueToText(dblayer::ftDate, v, 10, 0));
  }
  if (base_ != nullptr && anchor == kAnchorDay) {
    // The end of a day is worded as the day following the base.
    if (start_ == 0) text += "следующий день после ";
    text += base_text;
  } else {
    text += RequestText((start_ != 0 ? kStrAnchorStart : kStrAnchorEnd) + anchor);
    if (base_ != nullptr) text += " от " + base_text;
  }
  const char* unit_text = RequestText(kStrUnit + std::clamp<int>(unit_, 0, 5));
  if (auto* named = dynamic_cast<taParamLimit*>(offset_)) {
    text += minus_ != 0 ? " -" : " +";
    text += "[" + named->Name() + "] ";
    text += unit_text;
  } else if (offset_ != nullptr) {
    int16_t units = 0;
    if (const void* v = offset_->GetValueAddr())
      std::memcpy(&units, v, std::min<size_t>(sizeof units, offset_->ValueSize()));
    const int amount = minus_ != 0 ? -units : units;
    if (amount != 0) {
      text += " ";
      // std::to_string writes a minus but no plus, so the plus is added by hand: 3 gives "+3", or
      // "-3" with minus_ set. A zero offset isn't shown.
      text += amount > 0 ? "+" + std::to_string(amount) : std::to_string(amount);
      text += " ";
      text += unit_text;
    }
  }
  if (shown) text += ")";
  AddMarker(text, kMarkClose);
}

tLimit* tRelLimit::CopyInstance() const {
  auto* copy = new tRelLimit();
  CopyBaseTo(*copy);
  copy->anchor_ = anchor_;
  copy->start_ = start_;
  copy->unit_ = unit_;
  copy->minus_ = minus_;
  copy->base_ = base_ != nullptr ? base_->CopyInstance() : nullptr;
  copy->offset_ = offset_ != nullptr ? offset_->CopyInstance() : nullptr;
  // CopyBaseTo doesn't carry has_value_, so the copy works out its date and that flag anew.
  copy->ReCalc();
  return copy;
}

void tRelLimit::SetSublimit(int index, tLimit* limit) {
  // The reference lets the code below replace the member itself. Any index other than 0 means the
  // offset.
  tLimit*& slot = index == 0 ? base_ : offset_;
  core::DisposeObject(slot);
  slot = limit;
  ReCalc();
}

// Expectations -------------------------------------------------------------------------------

uint8_t LimitType(int operation, uint8_t field_type, bool first) {
  switch (operation) {
    case 28:
      // Operation 28 is the one case where the two limits differ: a text first, then a byte.
      return first ? dblayer::ftAsciz : dblayer::ftByte;
    case 13:
    case 14:
    case 30:
      return dblayer::ftAsciz;
    case 25:
    case 26:
      return dblayer::ftLongInt;
    default:
      return field_type;
  }
}

bool LimitTakesFieldSpec(int operation, uint8_t type) {
  switch (operation) {
    case 13:
    case 14:
    case 25:
    case 26:
    case 28:
    case 30:
      return false;
    // These two take the field's format even for a zero-terminated text, for which the default
    // case answers no.
    case 21:
    case 22:
      return true;
    default:
      return type != dblayer::ftAsciz;
  }
}

uint32_t LimitSpec(int operation, uint8_t type, uint32_t field_spec, bool) {
  return LimitTakesFieldSpec(operation, type) ? field_spec : kNoSpec;
}

void InitLimitTypes() {
  // taParamLimit is left out: it is the common base of the two parameter limits and is defined
  // with number 0.
  core::RegisterTypes({tLimit::StaticClass(), tParamLimit::StaticClass(),
                       tGParamLimit::StaticClass(), tLinkLimit::StaticClass(),
                       tRelLimit::StaticClass()});
}

}  // namespace requests
