// The two tool windows: a four-function calculator with a history of results, and a month
// calendar. Both are stored as object resources at the unit's start and loaded by name.
// Included by cellui/cellui.h; use that header.
#ifndef CELLUI_CALCULATOR_H_
#define CELLUI_CALCULATOR_H_

#include <cstdint>
#include <string>

#include "cellui/lists.h"

namespace cellui {

// The broadcast of the calculator's buttons; info: the button.
inline constexpr uint16_t cmCalcButton = 540;
inline constexpr uint16_t kCalcHistoryId = 123;
// Commands a calculator history takes as keys: Backspace and Down.
inline constexpr uint16_t cmCalcBackspace = 313;
inline constexpr uint16_t cmCalcOpenHistory = 1170;
// The text of the error state.
inline constexpr const char* kCalcErrorText = "Ошибка";

enum : uint8_t { csFirst = 0, csValid = 1, csError = 2 };

class TCalcDisplay : public tView {
  VT_CLASS(TCalcDisplay)
 public:
  TCalcDisplay();
  explicit TCalcDisplay(const tRect& bounds);
  int16_t StoreID() const override { return 160; }
  // After the view: CalcState, Number (length byte and 15 characters), Sign, Operator, then a
  // copy of the first six of those 19 bytes, which a load skips.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void CalcKey(char key);
  void Clear();
  void SetDisplay(long double value);
  void Error();
  // Sign and Number, without blanks.
  std::string Text() const;

  uint8_t CalcState = csFirst;
  std::string Number = "0";
  char Sign = ' ';
  char Operator = '=';
  long double Operand = 0;

 private:
  void CheckFirst();
  long double Value() const;
};

// The history button of the calculator: its link is the display.
class TCalcHistory : public tHistory {
  VT_CLASS(TCalcHistory)
 public:
  TCalcHistory();
  TCalcHistory(const tRect& bounds, uint16_t history_id, TCalcDisplay* display);
  int16_t StoreID() const override { return 162; }
  // As the history button's, with the display as the linked view.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(TEvent& e) override;

  TCalcDisplay* Display = nullptr;

 private:
  void Record();
};

class TCalculator : public tWindow {
  VT_CLASS(TCalculator)
 public:
  TCalculator();
  explicit TCalculator(const tRect& bounds);
  int16_t StoreID() const override { return 161; }
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
};

class TCalendarView : public tView {
  VT_CLASS(TCalendarView)
 public:
  TCalendarView();
  explicit TCalendarView(const tRect& bounds);
  int16_t StoreID() const override { return 180; }
  // Only the view is stored; a loaded calendar shows today.
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(TEvent& e) override;
  // kEmptyDate means today.
  void SetToDate(uint16_t date);
  // 0 day, 1 month, 2 year.
  int GetDatePart(int kind) const;

  uint16_t CurrentDate = 0;

 private:
  // Takes the date moved by days and months when it is a valid one.
  bool Step(int days, int months);
};

class TCalendarWindow : public tWindow {
  VT_CLASS(TCalendarWindow)
 public:
  TCalendarWindow();
  explicit TCalendarWindow(const tRect& bounds);
  int16_t StoreID() const override { return 181; }
  void HandleEvent(TEvent& e) override;
};

// A new window loaded from the program's object resources (the caller inserts and frees
// it); null when the resource is missing.
TCalculator* GetCalculatorWindow();
TCalendarWindow* GetCalendarWindow();
// The two windows as they are stored; the unit's start registers them.
TCalculator* BuildCalculatorWindow();
TCalendarWindow* BuildCalendarWindow();

}  // namespace cellui

#endif  // CELLUI_CALCULATOR_H_
