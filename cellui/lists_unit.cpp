// The unit's start of the lists, the outline and the two tool windows.
#include "cellui/cellui.h"
#include "core/embedded_resources.h"
#include "core/owned.h"
#include "core/stream_registry.h"

namespace cellui {

void InitListsUnit() {
  core::RegisterTypes({tScroller::StaticClass(), tListViewer::StaticClass(),
                       tListBox::StaticClass(), tSortedListBox::StaticClass(),
                       tHistory::StaticClass(), tProcessView::StaticClass(),
                       TCalcDisplay::StaticClass(), TCalculator::StaticClass(),
                       TCalcHistory::StaticClass(), TCalendarView::StaticClass(),
                       TCalendarWindow::StaticClass()});
  // The tool windows are loaded by name, like any stored window of the program.
  // Declared in this order so that the calculator goes first.
  core::Owned<tView> calendar;
  core::Owned<tView> calculator(BuildCalculatorWindow());
  calendar.reset(BuildCalendarWindow());
  core::RegisterObjectResource("CALCULATOR", calculator.get());
  core::RegisterObjectResource("CALENDAR", calendar.get());
  DestroyView(calculator.release());
  DestroyView(calendar.release());
}

}  // namespace cellui
