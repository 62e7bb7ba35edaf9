// Limits: the value side of a field condition. A limit gives the address of the value a field is
// compared with, or none when it has no value at the moment (the condition is then skipped):
// a constant of its own (tLimit), a date relative to today or to another limit (tRelLimit), a
// field of the request's parameter record (tParamLimit), a global parameter of the session
// (tGParamLimit) or the current record or record set of another browser window (tLinkLimit).
//
// Stored forms (little-endian; each limit is written by Put, class name first):
//   tLimit        flags (2), type (1), format (4); without flag 0x40: size (2), bytes.
//                 Loading also takes the old forms: flag 0x04 or 0x08, a 4-byte value instead of
//                 size and bytes (type 0 becomes a 32-bit integer or a byte); flag 0x200, a text.
//   taParamLimit  tLimit, 0xFF, the name's length byte and characters (an old form starts with
//                 a fixed 11-byte name instead of 0xFF).
//   tLinkLimit    tLimit, link kind (1), 0xFF, field name as above, link number (2).
//   tRelLimit     tLimit, a versioned block of version 2: start (1), anchor (2), unit (2), minus
//                 (1), the offset by Put, the base by Put. Version 1 lacks the base; without a
//                 block: start (1), anchor (2), unit (2), a signed 16-bit offset.
#ifndef REQUESTS_LIMITS_H_
#define REQUESTS_LIMITS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "project/request_params.h"
#include "requests/link_info.h"

namespace dblayer {
class tIARecord;
class tSAB;
class TSubSchema;
}  // namespace dblayer

namespace requests {

// Stream type numbers, on disk: never renumber.
inline constexpr int16_t kIdLimit = static_cast<int16_t>(48789);
inline constexpr int16_t kIdRelLimit = static_cast<int16_t>(48788);
inline constexpr int16_t kIdLinkLimit = static_cast<int16_t>(48787);
inline constexpr int16_t kIdParamLimit = static_cast<int16_t>(48786);
inline constexpr int16_t kIdGParamLimit = static_cast<int16_t>(48785);

// Kinds of limit.
enum : uint8_t {
  kLimitValue = 0,
  kLimitRelative = 1,
  kLimitParam = 3,
  kLimitLink = 4,
  kLimitGParam = 5,
};

// Limit flags.
inline constexpr uint16_t kLfOldInt = 0x0004;       // stored only by old writers
inline constexpr uint16_t kLfOldByte = 0x0008;      // stored only by old writers
inline constexpr uint16_t kLfSecond = 0x0010;       // the upper bound of a range
inline constexpr uint16_t kLfNotSetUp = 0x0020;
inline constexpr uint16_t kLfExternal = 0x0040;     // the value lives elsewhere: not stored
inline constexpr uint16_t kLfRecalc = 0x0080;       // recalculated on demand
inline constexpr uint16_t kLfNoLinkRecord = 0x0100; // the linked window has no record
inline constexpr uint16_t kLfOldText = 0x0200;      // stored only by old writers
inline constexpr uint16_t kLfKept = kLfSecond | kLfNotSetUp | kLfExternal | kLfRecalc | kLfNoLinkRecord;

// Link kinds of a link limit.
enum : uint8_t { kLinkSet = 1, kLinkField = 2 };

// Element marks of request and limit texts.
inline constexpr char kMarkNext = 1;
inline constexpr char kMarkOpen = 2;
inline constexpr char kMarkClose = 3;
// A shown text longer than this is cut and followed by kContinued.
inline constexpr size_t kShownTextLimit = 40;
inline constexpr char kContinued = 16;

// The value of a list limit (type 0), whatever gives it (an owned set, an external list, a
// global parameter's provider), is a core::TObject*: a record set (dblayer::tSAB) or a root
// request (tRootReq) whose result is the list.

class tLinkLimit;

// Asked of the application by a link limit that has no link yet when it is set up: a handler
// that answers gives the link (none: there is no such link); without an answer the limit looks
// for its link number in the root's links.
inline constexpr const char* kEvFindLinkLimitLink = "2O87CCGO0";
struct tEvent_FindLinkLimitLink {
  tLinker* Linker = nullptr;  // the root's links
  tLinkLimit* Limit = nullptr;
  uint16_t Number = 0;        // the limit's link number
  tLinkInfo* Link = nullptr;  // the answer
};

// What a limit is bound to when a request is set up.
struct tLimitContext {
  dblayer::tIARecord* ParamRec = nullptr;  // the root's parameter record
  project::tGParamProc GParam;             // the root's global-parameter provider
  tLinker* Linker = nullptr;               // the root's links
};

// Appends an element mark: none right after a mark 1 or 2; a trailing 3 becomes 1 when another
// mark than 3 follows.
void AddMarker(std::string& text, char mark);

class tLimit : public core::tSObject {
  VT_CLASS(tLimit)
 public:
  tLimit() = default;
  // A constant of the type: the value is copied (or, with kLfExternal, pointed to); a
  // format whose low word is 0 takes the type's default length.
  tLimit(uint16_t flags, const void* value, uint32_t spec, uint8_t type);
  void Done() override;

  int16_t StoreID() const override { return kIdLimit; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // Binds the limit to its request; whether it can deliver values (clears or sets kLfNotSetUp).
  virtual bool Setup(const tLimitContext& context);
  // The value now; none when there is none.
  virtual const void* GetValueAddr();
  // Appends the limit's part of a request line.
  virtual void GetStrRepresentation(std::string& text);
  virtual void ReCalc() {}
  // Element codes for the request inspector.
  virtual std::string GetEditParam() const;
  // A new limit of the same class and value; the caller owns it.
  virtual tLimit* CopyInstance() const;
  virtual void FreeValue();
  virtual void AllocValue();

  // Changes the format and resizes an owned buffer.
  void SetSpec(uint32_t spec);
  // Points an external value elsewhere; an owned value stays.
  void SetExternalValue(const void* value) {
    if ((flags_ & kLfExternal) != 0) external_ = value;
  }
  // A set of records as the value (taken over), with its table and list field.
  void SetSetValue(dblayer::tSAB* set, dblayer::TSubSchema* table, std::string_view list_field);
  // A list kept elsewhere as the value (external, not owned): a record set, or a root request
  // whose result is the list, computed whenever the condition runs.
  void SetListValue(core::TObject* list, dblayer::TSubSchema* table, std::string_view list_field);

  uint8_t Kind() const { return kind_; }
  uint16_t Flags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  uint8_t Type() const { return type_; }
  uint32_t Spec() const { return spec_; }
  uint16_t ValueSize() const { return size_; }
  // The owned buffer (empty for external values and sets).
  std::vector<uint8_t>& Buffer() { return buffer_; }
  dblayer::tSAB* SetValue() const { return set_; }
  dblayer::TSubSchema* SetTable() const { return set_table_; }
  const std::string& ListField() const { return list_field_; }
  bool IsSecond() const { return (flags_ & kLfSecond) != 0; }

 protected:
  void CopyBaseTo(tLimit& copy) const;
  // The value's text as a request line shows it.
  std::string ValueText(const void* value) const;

  uint8_t kind_ = kLimitValue;
  uint16_t flags_ = kLfNotSetUp;
  uint16_t size_ = 0;
  uint8_t type_ = 0;
  uint32_t spec_ = 0;
  std::vector<uint8_t> buffer_;
  const void* external_ = nullptr;
  dblayer::tSAB* set_ = nullptr;  // owned
  dblayer::TSubSchema* set_table_ = nullptr;
  std::string list_field_;
};

// A limit whose value is a named parameter; always external.
class taParamLimit : public tLimit {
  VT_CLASS(taParamLimit)
 public:
  taParamLimit() { flags_ |= kLfExternal; }
  taParamLimit(uint16_t flags, std::string_view name);

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  void GetStrRepresentation(std::string& text) override;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name.substr(0, 255)); }

 protected:
  std::string name_;
};

class tParamLimit : public taParamLimit {
  VT_CLASS(tParamLimit)
 public:
  tParamLimit() { kind_ = kLimitParam; }
  tParamLimit(uint16_t flags, std::string_view name) : taParamLimit(flags, name) {
    kind_ = kLimitParam;
  }
  int16_t StoreID() const override { return kIdParamLimit; }
  void Load(core::tStream& stream) override;
  bool Setup(const tLimitContext& context) override;
  const void* GetValueAddr() override;
  std::string GetEditParam() const override;
  tLimit* CopyInstance() const override;

 private:
  dblayer::tIARecord* record_ = nullptr;
  int field_ = -1;
};

class tGParamLimit : public taParamLimit {
  VT_CLASS(tGParamLimit)
 public:
  tGParamLimit() { kind_ = kLimitGParam; }
  tGParamLimit(uint16_t flags, std::string_view name) : taParamLimit(flags, name) {
    kind_ = kLimitGParam;
  }
  int16_t StoreID() const override { return kIdGParamLimit; }
  void Load(core::tStream& stream) override;
  bool Setup(const tLimitContext& context) override;
  const void* GetValueAddr() override;
  std::string GetEditParam() const override;
  tLimit* CopyInstance() const override;

 private:
  project::tGParamProc proc_;
};

class tLinkLimit : public tLimit {
  VT_CLASS(tLinkLimit)
 public:
  tLinkLimit() { kind_ = kLimitLink; flags_ |= kLfRecalc; }
  tLinkLimit(uint16_t flags, std::string_view field, tLinkInfo* link, uint8_t link_kind);
  void Done() override;

  int16_t StoreID() const override { return kIdLinkLimit; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Setup(const tLimitContext& context) override;
  const void* GetValueAddr() override;
  void GetStrRepresentation(std::string& text) override;
  void ReCalc() override;
  std::string GetEditParam() const override;
  tLimit* CopyInstance() const override;
  void FreeValue() override;

  void SetKind(uint8_t link_kind);
  void SetLink(tLinkInfo* link);
  void SetName(std::string_view field);
  uint8_t LinkKind() const { return link_kind_; }
  const std::string& FieldName() const { return field_; }
  uint16_t LinkNumber() const { return link_number_; }
  tLinkInfo* Link() const { return link_; }

 private:
  void LockLink();
  void UnLockLink();

  uint8_t link_kind_ = kLinkField;
  std::string field_;
  uint16_t link_number_ = 0;
  tLinkInfo* link_ = nullptr;  // not owned
};

class tRelLimit : public tLimit {
  VT_CLASS(tRelLimit)
 public:
  tRelLimit() { kind_ = kLimitRelative; }
  // Takes the offset over.
  tRelLimit(uint16_t flags, tLimit* offset, bool minus, int unit, int anchor, bool start,
            uint8_t type);
  void Done() override;

  int16_t StoreID() const override { return kIdRelLimit; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Setup(const tLimitContext& context) override;
  const void* GetValueAddr() override;
  void GetStrRepresentation(std::string& text) override;
  void ReCalc() override;
  tLimit* CopyInstance() const override;

  // 0 the base, 1 the offset.
  tLimit* GetSubLimit(int index) const { return index == 0 ? base_ : offset_; }
  // Frees the former limit, takes the new one over and recalculates.
  void SetSublimit(int index, tLimit* limit);

  int Anchor() const { return anchor_; }
  int Unit() const { return unit_; }
  // The period's start or end, its anchor, the offset's unit and sign.
  void SetShape(bool start, int anchor, int unit, bool minus) {
    start_ = start ? 1 : 0;
    anchor_ = static_cast<int16_t>(anchor);
    unit_ = static_cast<int16_t>(unit);
    minus_ = minus ? 1 : 0;
  }
  bool Start() const { return start_ != 0; }
  bool Minus() const { return minus_ != 0; }

 private:
  // The date now; core::kEmptyDate when there is none.
  uint16_t Compute();

  tLimit* base_ = nullptr;    // owned; none: today
  int16_t anchor_ = 2;
  uint8_t start_ = 1;
  int16_t unit_ = 2;
  uint8_t minus_ = 0;
  tLimit* offset_ = nullptr;  // owned
  bool has_value_ = false;
};

// The type and format a condition of `operation` on a field of `field_type` and
// `field_spec` expects of its first (or second) limit; 0 and kNoSpec when anything goes.
inline constexpr uint32_t kNoSpec = 0xFFFFFFFF;
uint8_t LimitType(int operation, uint8_t field_type, bool first);
uint32_t LimitSpec(int operation, uint8_t type, uint32_t field_spec, bool first);
// Whether LimitSpec answers the field's specific word (else it needs none to answer).
bool LimitTakesFieldSpec(int operation, uint8_t type);

void InitLimitTypes();

}  // namespace requests

#endif  // REQUESTS_LIMITS_H_
