// The unit's start of the lists, the outline and the two tool windows.
#include "cellui/cellui.h"
#include "core/embedded_resources.h"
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
  tView* calculator = BuildCalculatorWindow();
  tView* calendar = BuildCalendarWindow();
  try {
    core::RegisterObjectResource("CALCULATOR", calculator);
    core::RegisterObjectResource("CALENDAR", calendar);
  } catch (...) {
    DestroyView(calculator);
    DestroyView(calendar);
    throw;
  }
  DestroyView(calculator);
  DestroyView(calendar);
}

}  // namespace cellui
