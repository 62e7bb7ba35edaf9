// Inputs whose text has a fixed layout (dates, times, classification codes) and the clusters
// bound to data. Included by dialogs/dialogs.h; use that header.
#ifndef DIALOGS_DATE_INPUTS_H_
#define DIALOGS_DATE_INPUTS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "cellui/cellui.h"
#include "dialogs/typed_inputs.h"

namespace dialogs {

// Day numbers of date inputs.
inline constexpr uint16_t kLastDay = 65378;
inline constexpr uint16_t kIndefiniteDay = 65379;

// Runs a calendar for a date input: it starts on `day`, placed with its top-left cell at
// `where` (screen cells, kept inside the application's area by the service); answers the
// command it ended with and the day chosen, or nothing when no calendar can be had. By
// default the program's calendar window runs in the application, Enter accepting; an empty
// service means there is none.
using tCalendarService =
    std::function<std::optional<std::pair<uint16_t, uint16_t>>(uint16_t day, cellui::tPoint where)>;
void SetCalendarService(tCalendarService service);
// Puts the calendar window back as the service.
void UseCalendarWindow();

// A 16-bit day number; 0 is empty, 65379 the indefinite date shown as a word.
class TInputDate : public TInputCountType {
  VT_CLASS(TInputDate)
 public:
  TInputDate() = default;
  // The picture's placeholders hold the digits ("##/##/##" or "##/##/####").
  TInputDate(void* field_data, const tRect& bounds, std::string_view picture);
  int16_t StoreID() const override { return 243; }
  uint16_t DataSize() override { return 2; }
  void Load(core::tStream& s) override;
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  void Str(const void* value, std::string& out) override;
  void ReConvert(void* dest) override;
  void FullField() override;
  void StrLimit(int which, std::string& out) override;
  // The calendar: the chosen day goes straight into the bound data.
  void SerVic() override;

  // The core's date format the text follows.
  std::string Format() const;

  uint8_t ShowsIndefinite = 0;

 private:
  void UpdateIndefinite();
};

// A 32-bit count of seconds since midnight, 0 to 86399.
class tInputTime : public TInputCountType {
  VT_CLASS(tInputTime)
 public:
  tInputTime() = default;
  // An empty picture is chosen by the width: "##:##:##", "##:##" or "##".
  tInputTime(void* field_data, const tRect& bounds, std::string_view picture);
  int16_t StoreID() const override { return 242; }
  uint16_t DataSize() override { return 4; }
  void Str(const void* value, std::string& out) override;
  void ReConvert(void* dest) override;

  std::string Format() const;
};

// A classification code of CodeBytes levels, shown as decimal levels joined by ".".
class tInputCode : public TAbstractInput {
  VT_CLASS(tInputCode)
 public:
  tInputCode() = default;
  tInputCode(const tRect& bounds, int code_bytes, int group_digits, void* field_data);
  uint16_t DataSize() override { return CodeBytes; }
  void HandleEvent(TEvent& e) override;
  void Convert(std::string& out) override;
  void ReConvert(void* dest) override;
  bool WorkMitExit() override;
  void SetFlags(uint16_t bits) override;

  uint8_t CodeBytes = 0;
  uint8_t GroupDigits = 0;
};

// Clusters bound to a 16-bit value (a byte for TInputBoolean), written back on 522 and
// reloaded on 43908. Before the focus moves into one, the current view is asked Valid(521).
class TInputCheckBox : public cellui::tCheckBoxes {
  VT_CLASS(TInputCheckBox)
 public:
  TInputCheckBox() = default;
  TInputCheckBox(void* field_data, const tRect& bounds, cellui::TSItem* items);
  int16_t StoreID() const override { return 244; }
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  bool Valid(uint16_t command) override;

  void* FieldData = nullptr;
};

class TInputRadioButton : public cellui::tRadioButtons {
  VT_CLASS(TInputRadioButton)
 public:
  TInputRadioButton() = default;
  TInputRadioButton(void* field_data, const tRect& bounds, cellui::TSItem* items);
  int16_t StoreID() const override { return 245; }
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  bool Valid(uint16_t command) override;

  void* FieldData = nullptr;
};

class TInputBoolean : public TInputRadioButton {
  VT_CLASS(TInputBoolean)
 public:
  TInputBoolean() = default;
  TInputBoolean(void* field_data, const tRect& bounds, cellui::TSItem* items);
  int16_t StoreID() const override { return 247; }
  uint16_t DataSize() override { return 1; }
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  void GetData(void* rec) override;
};

}  // namespace dialogs

#endif  // DIALOGS_DATE_INPUTS_H_
