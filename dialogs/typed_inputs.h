// Typed inputs: input lines bound to a piece of the caller's data, shown as text under a
// picture or a character filter, checked when the focus leaves or the dialog accepts, and
// written back only when the container asks. Included by dialogs/dialogs.h; use that header.
#ifndef DIALOGS_TYPED_INPUTS_H_
#define DIALOGS_TYPED_INPUTS_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cellui/cellui.h"

namespace dialogs {

using cellui::TEvent;
using cellui::tRect;
using cellui::tView;

// The validation protocol between a container dialog and its controls: commands asked of
// Valid, then broadcasts sent through the owner.
enum : uint16_t {
  cmValidAccept = 520,       // the dialog is about to accept: check completely
  cmValidLeave = 521,        // the focus is about to leave the control
  cmValidPage = 3759,        // (multi-page dialog) may the shown page be left
  cmValidUnchanged = 43909,  // true when the value equals the bound data
  cmStoreValues = 522,       // write your value into the bound data
  cmValuesStored = 524,      // the values are in place
  cmReloadValues = 43908,    // acceptance failed: reload your text
  cmInputChecking = 43907,   // info = the input being checked; clearing refuses its key
  cmCalcService = 1171,      // a count input's calculator (or calendar) service
};

// Flags of typed inputs (InputFlags); stored with the input.
enum : uint16_t {
  ifRequired = 0x0001,
  ifPicture = 0x0002,  // set by SetPicturs only
  ifKeepZeros = 0x0004,
  ifShowZero = 0x0010,
  ifZeroPad = 0x0020,
  ifHidden = 0x0040,
  ifWriteThrough = 0x0080,
  ifUpper = 0x0100,
  ifLower = 0x0200,
  ifTrimLeft = 0x0400,
  ifTrimRight = 0x0800,
  ifPadDecimals = 0x1000,
  ifCompareText = 0x2000,
  ifCompareValue = 0x4000,
  ifFreeTyping = 0x8000,
};

inline constexpr const char* kMsgFieldWrong = "Неправильно введено поле. Повторите";
inline constexpr const char* kMsgBadInteger = "'%s' - некорректное значение целого числа";
inline constexpr const char* kMsgOutOfRange = "Число должно быть не менее %S и не более %S.";
inline constexpr const char* kMsgBadNumber = "Некорректная запись числа - \"%s\"";
inline constexpr const char* kMsgBadCode = "Недопустимый код \"%s\"";
inline constexpr const char* kMsgNoService = "Нет возможности подключения ";
// Status-line sets of count and date inputs.
inline constexpr const char* kCountStatusId = "B2EYPJOVM";
inline constexpr const char* kDateStatusId = "EXW4XCC6Q";

// Whether `c` may stand at a picture position holding `placeholder` ("#", "9", "X", "x", "A",
// "L", "N", "R", "F"); "x" and "L" first change the case of `c`. False for fixed characters.
bool FitsPlaceholder(char placeholder, char& c);
bool IsPlaceholder(char picture_char);

class TAbstractInput : public cellui::tInputLine {
  VT_CLASS(TAbstractInput)
 public:
  TAbstractInput();
  // `field_data` is the caller's, not owned; it must outlive the input or be rebound.
  TAbstractInput(void* field_data, const tRect& bounds, int max_length);
  ~TAbstractInput() override;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  bool Valid(uint16_t command) override;
  void HandleEvent(TEvent& e) override;
  void Draw() override;
  void DoInsertDataFromString(const std::string& text) override;
  void DeleteSelect() override;
  // Binds the input to `rec` and makes the text from it.
  void SetData(const void* rec) override;
  // The text as a value into `rec` (raises the input's error when it is not acceptable).
  void GetData(void* rec) override;

  // Clean-up when the focus leaves or the dialog accepts; false refuses.
  virtual bool WorkMitExit();
  // The bound value as text.
  virtual void Convert(std::string& out);
  // The text as a value into `dest`; raises core::EError with the input's message.
  virtual void ReConvert(void* dest);
  virtual void DataInPicturs();
  virtual void DataFromPicturs(std::string& out);
  // Raises "Неправильно введено поле. Повторите" for an empty required text.
  virtual void FullField();
  virtual void SetPicturs(std::string_view picture);
  virtual void SetFlags(uint16_t bits);
  void SetFiltr(const std::bitset<256>& set);

  bool PictureMode() const { return (InputFlags & ifPicture) != 0; }
  const std::string& Picture() const { return Picture_; }

  void* FieldData = nullptr;
  uint16_t InputFlags = ifTrimLeft | ifTrimRight;
  // The characters that may be typed, outside picture mode.
  std::bitset<256> Filter;

 protected:
  // The text made from the bound data, cased and trimmed by the flags.
  void MakeText();
  void ApplyCaseAndTrims(std::string& text) const;
  // Set while the text is a word shown in place of the picture's layout.
  bool free_text_ = false;
  // The position of the placeholder at or after (forwards) or at or before `pos`; -1 none.
  int NextPlaceholder(int pos, bool forwards) const;
  // Puts `c` at the cursor when it fits the placeholder there; true when written.
  bool PictureType(char c);

 private:
  void PictureKey(TEvent& e);
  bool WordKey(uint16_t key);
  void BlankPlaceholders(int from, int to);
  void WordLeft();
  void WordRight();
  void DeleteWordLeft();
  void DeleteWordRight();
  void Recase(TEvent& e);

  std::string Picture_;
};

// Runs a calculator over a value for a count input: the display starts with `value` (or in its
// error state); answers the command the calculator ended with and its display text, or nothing
// when no calculator can be had. By default the program's calculator window runs on the
// desktop; an empty service means there is none.
using tCalculatorService =
    std::function<std::optional<std::pair<uint16_t, std::string>>(long double value, bool error)>;
void SetCalculatorService(tCalculatorService service);
// Puts the calculator window back as the service.
void UseCalculatorWindow();

class TInputCountType : public TAbstractInput {
  VT_CLASS(TInputCountType)
 public:
  TInputCountType() = default;
  TInputCountType(void* field_data, const tRect& bounds, int max_length);
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(TEvent& e) override;
  void Convert(std::string& out) override;
  bool WorkMitExit() override;
  void SetFlags(uint16_t bits) override;

  // The value at `value` (DataSize bytes of the bound type) as text.
  virtual void Str(const void* value, std::string& out) = 0;
  virtual void SerVic();
  // The text of Min (0) or Max (1).
  virtual void StrLimit(int which, std::string& out);
  [[noreturn]] virtual void RaiseOutOfRange();

  // Raw bytes of the bound type, DataSize of each used.
  std::array<uint8_t, 10> Min{};
  std::array<uint8_t, 10> Max{};

 protected:
  // Finishes construction once the member's DataSize answers: limits and the text.
  void SetLimits(const void* min, const void* max);
  // The "0" and zero-padding rules on a number's text.
  void ZeroRules(std::string& text) const;
  // True when the text is the overflow mark that Convert shows for the bound value.
  bool ShowsUnchangedOverflow();
};

// Integer members: the value through a 64-bit reading.
class tInputIntegerTypes : public TInputCountType {
  VT_CLASS(tInputIntegerTypes)
 public:
  using TInputCountType::TInputCountType;
  void Str(const void* value, std::string& out) override;
  void ReConvert(void* dest) override;
  virtual int64_t Get(const void* p) const = 0;
  virtual void Put(void* p, int64_t v) const = 0;

 protected:
  // Limits from the given range, or the default one when min is not below max.
  void Init(int64_t min, int64_t max, int64_t low, int64_t high);
};

#define DIALOGS_INTEGER_INPUT(Name, Type, Id)                                         \
  class Name : public tInputIntegerTypes {                                            \
    VT_CLASS(Name)                                                                    \
   public:                                                                            \
    Name() = default;                                                                 \
    Name(void* field_data, const tRect& bounds, int max_length, int64_t min = 0,      \
         int64_t max = 0);                                                            \
    int16_t StoreID() const override { return Id; }                                   \
    uint16_t DataSize() override { return sizeof(Type); }                             \
    int64_t Get(const void* p) const override;                                        \
    void Put(void* p, int64_t v) const override;                                      \
  }
DIALOGS_INTEGER_INPUT(TInputByte, uint8_t, 212);
DIALOGS_INTEGER_INPUT(TInputShortInt, int8_t, 235);
DIALOGS_INTEGER_INPUT(TInputWord, uint16_t, 211);
DIALOGS_INTEGER_INPUT(TInputInteger, int16_t, 224);
DIALOGS_INTEGER_INPUT(TInputLongInt, int32_t, 236);
#undef DIALOGS_INTEGER_INPUT

// A signed 64-bit value typed as a whole number, checked in extended precision.
class TInputComp : public TInputCountType {
  VT_CLASS(TInputComp)
 public:
  TInputComp() = default;
  TInputComp(void* field_data, const tRect& bounds, int max_length, int64_t min = 0,
             int64_t max = 0);
  int16_t StoreID() const override { return 241; }
  uint16_t DataSize() override { return 8; }
  void Str(const void* value, std::string& out) override;
  void ReConvert(void* dest) override;
};

// Floating members: Decimals and limits as 10-byte reals.
class tInputRealTypes : public TInputCountType {
  VT_CLASS(tInputRealTypes)
 public:
  using TInputCountType::TInputCountType;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  void Str(const void* value, std::string& out) override;
  void ReConvert(void* dest) override;
  bool WorkMitExit() override;
  void StrLimit(int which, std::string& out) override;
  virtual long double Get(const void* p) const = 0;
  // False when the value does not fit the member's type.
  virtual bool Put(void* p, long double v) const = 0;

  uint8_t Decimals = 0;
  long double RMin = 0;
  long double RMax = 0;

 protected:
  void Init(int decimals, long double min, long double max, long double range);
  // The decimals beyond Decimals cut, trailing zeros and point removed by the flags.
  std::string Cut(std::string text) const;
};

#define DIALOGS_REAL_INPUT(Name, Size, Id)                                               \
  class Name : public tInputRealTypes {                                                  \
    VT_CLASS(Name)                                                                       \
   public:                                                                               \
    Name() = default;                                                                    \
    Name(void* field_data, const tRect& bounds, int max_length, int decimals,            \
         long double min = 0, long double max = 0);                                      \
    int16_t StoreID() const override { return Id; }                                      \
    uint16_t DataSize() override { return Size; }                                        \
    long double Get(const void* p) const override;                                       \
    bool Put(void* p, long double v) const override;                                     \
  }
DIALOGS_REAL_INPUT(TInputReal, 6, 237);
DIALOGS_REAL_INPUT(TInputSingle, 4, 240);
DIALOGS_REAL_INPUT(TInputDouble, 8, 238);
DIALOGS_REAL_INPUT(TInputExtended, 10, 239);
#undef DIALOGS_REAL_INPUT

// A short string (length byte, then the characters) of the maximum length.
class TInputString : public TAbstractInput {
  VT_CLASS(TInputString)
 public:
  TInputString() = default;
  // A bound string longer than the maximum length is cut in the caller's data.
  TInputString(void* field_data, const tRect& bounds, int max_length);
  int16_t StoreID() const override { return 213; }
  uint16_t DataSize() override { return uint16_t(MaxLength + 1); }
  void Convert(std::string& out) override;
  void ReConvert(void* dest) override;
};

// A zero-terminated string of maximum length + 1 bytes.
class TInputASCIIZ : public TAbstractInput {
  VT_CLASS(TInputASCIIZ)
 public:
  TInputASCIIZ() = default;
  // A bound string longer than the maximum length is emptied in the caller's data.
  TInputASCIIZ(void* field_data, const tRect& bounds, int max_length);
  int16_t StoreID() const override { return 246; }
  uint16_t DataSize() override { return uint16_t(MaxLength + 1); }
  void Convert(std::string& out) override;
  void ReConvert(void* dest) override;
};

}  // namespace dialogs

#endif  // DIALOGS_TYPED_INPUTS_H_
