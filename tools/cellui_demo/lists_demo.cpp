// The demo's list entries: a sorted list box, an input line with its history, an outline,
// the calculator and the calendar, each run modally; the answer comes back as a text.
#include "lists_demo.h"

#include <cstdio>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/collections.h"
#include "core/dates.h"

namespace demo {

using namespace cellui;

namespace {

// Names ordered ignoring case, so that a typed letter finds its name in either case.
class Names : public core::tStringCollection {
 public:
  // In the constructor body virtual calls already reach this class's Compare, so the names are
  // sorted as they go in: "Vera" is given before "Galina" but ends up after it.
  explicit Names(std::initializer_list<const char*> names) : core::tStringCollection(8, 8) {
    for (const char* n : names) Insert(const_cast<uint8_t*>(core::NewShortStr(n)));
  }
  int Compare(const void* a, const void* b) override {
    return core::CompareText(core::ShortStrView(static_cast<core::PString>(a)),
                             core::ShortStrView(static_cast<core::PString>(b)));
  }
};

// The frame shared by the entries that have no window of their own, 50 by 15 cells. The button is
// inserted first, so each entry selects its own control before the run to put the focus there. The
// caller destroys the dialog.
tDialog* Dialog(const char* title) {
  auto* d = new tDialog(tRect{{15, 3}, {65, 18}}, title);
  d->Insert(new tButton(tRect{{36, 12}, {46, 14}}, "~O~K", cmOK, bfDefault));
  return d;
}

// Joins the parts with spaces: "Список", 10 and "Vera" give "Список 10 Vera". The text is what the
// control held at the end, whichever command ended the run.
std::string Answer(const char* what, uint16_t answer, const std::string& text) {
  return std::string(what) + " " + std::to_string(answer) + " " + text;
}

std::string RunList() {
  tDialog* d = Dialog("Список");
  auto* bar = new tScrollBar(tRect{{33, 2}, {34, 10}});
  auto* list = new tSortedListBox(tRect{{3, 2}, {33, 10}}, 1, bar);
  d->Insert(bar);
  d->Insert(list);
  list->NewList(new Names({"Anna", "Boris", "Vera", "Galina", "Dmitry", "Yelena", "Zhanna",
                           "Ivan", "Kirill", "Lyudmila", "Mikhail", "Nina"}));
  list->Select();
  uint16_t answer = TheApplication()->ExecView(d);
  // Read before DestroyView, which takes the list down with its dialog.
  std::string text = list->GetText(list->FocusedItem, 255);
  DestroyView(d);
  return Answer("Список", answer, text);
}

std::string RunHistory() {
  tDialog* d = Dialog("История");
  auto* line = new tInputLine(tRect{{3, 2}, {30, 3}}, 20);
  d->Insert(line);
  d->Insert(new tHistory(tRect{{30, 2}, {33, 3}}, 1, line));
  // The number 1 ties these entries to the tHistory above, which was made with the same one.
  HistoryAdd(1, "первый");
  HistoryAdd(1, "второй");
  line->Select();
  uint16_t answer = TheApplication()->ExecView(d);
  std::string text = line->Data;
  DestroyView(d);
  return Answer("История", answer, text);
}

std::string RunOutline() {
  tDialog* d = Dialog("Дерево");
  auto tree = std::make_unique<tOutlineNode>();
  tree->Text = "Проект";
  tOutlineNode* tables = tree->Add("Таблицы");
  tables->Add("Клиенты");
  tables->Add("Счета");
  tOutlineNode* forms = tree->Add("Формы", false);
  forms->Add("Ввод клиента");
  tree->Add("Отчёты");
  auto* v = new tScrollBar(tRect{{33, 2}, {34, 10}});
  auto* h = new tScrollBar(tRect{{3, 10}, {33, 11}});
  d->Insert(v);
  d->Insert(h);
  // The move hands over the root only; the nodes stay where they are, but from here the outline
  // owns them and tree is null.
  auto* outline = new tOutline(tRect{{3, 2}, {33, 10}}, h, v, std::move(tree));
  d->Insert(outline);
  outline->Select();
  uint16_t answer = TheApplication()->ExecView(d);
  std::string text;
  // The outline writes its answer through the address of text, so it must still exist here; with
  // no answer the text stays empty.
  Message(outline, evBroadcast, cmGetSelection, reinterpret_cast<uintptr_t>(&text));
  DestroyView(d);
  return Answer("Дерево", answer, text);
}

std::string RunCalculator() {
  TCalculator* w = GetCalculatorWindow();
  if (w == nullptr) return "Калькулятор недоступен";
  w->MoveTo(20, 4);
  uint16_t answer = TheApplication()->ExecView(w);
  std::string text;
  // The display is not handed out by the window, so it is looked for by type among the children;
  // without one the text stays empty.
  for (tView* v = w->First(); v != nullptr; v = v->NextView())
    if (auto* display = dynamic_cast<TCalcDisplay*>(v)) text = display->Text();
  DestroyView(w);
  return Answer("Калькулятор", answer, text);
}

std::string RunCalendar() {
  TCalendarWindow* w = GetCalendarWindow();
  if (w == nullptr) return "Календарь недоступен";
  w->MoveTo(20, 4);
  uint16_t answer = TheApplication()->ExecView(w);
  std::string text;
  for (tView* v = w->First(); v != nullptr; v = v->NextView()) {
    if (auto* view = dynamic_cast<TCalendarView*>(v)) {
      char date[32];
      // Zero-padded parts: 5, 3 and 2024 give "05.03.2024".
      std::snprintf(date, sizeof date, "%02d.%02d.%04d", view->GetDatePart(0),
                    view->GetDatePart(1), view->GetDatePart(2));
      text = date;
    }
  }
  DestroyView(w);
  return Answer("Календарь", answer, text);
}

}  // namespace

std::string RunListsEntry(ListsEntry entry) {
  switch (entry) {
    case ListsEntry::kList: return RunList();
    case ListsEntry::kHistory: return RunHistory();
    case ListsEntry::kOutline: return RunOutline();
    case ListsEntry::kCalc: return RunCalculator();
    case ListsEntry::kCalendar: return RunCalendar();
  }
  // Reached only by a value outside the enumerators, as each case above returns; a new entry needs
  // its own case or yields an empty text.
  return {};
}

}  // namespace demo
