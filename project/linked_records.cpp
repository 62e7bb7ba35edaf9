// The linked-records error: its dialog, the count of the referring records per table and the
// list dialog that shows them.
#include "project/linked_records.h"

#include <algorithm>

#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/db_utils.h"
#include "dblayer/dbms.h"

namespace project {
namespace {

using cellui::tRect;

// Tells the user why a record could not be deleted. The installed handler receives each shown
// exception and answers an EDelLinkedRecord with an error dialog; its details command ends that
// dialog, the referring records are counted in the database, and a second dialog lists them before
// the error dialog is built again. List lines and header are padded to the same three column
// widths, and the list's right edge is computed from them, so a change of one width moves them
// together.
tRect R(int x, int y, int x2, int y2) { return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}}; }

// Cutting comes first, so the number of spaces added is never negative and the result is exactly
// `width` bytes long.
std::string PadRight(std::string text, int width) {
  if (int(text.size()) > width) text.resize(size_t(width));
  text.append(size_t(width - int(text.size())), ' ');
  return text;
}
// Too long a text loses its beginning here, not its end, so the last digits of a count stay. With
// width 8, "12" becomes six spaces and "12".
std::string PadLeft(const std::string& text, int width) {
  if (int(text.size()) >= width) return text.substr(text.size() - size_t(width));
  return std::string(size_t(width - int(text.size())), ' ') + text;
}

// The records of `name` whose field `field` holds `value`.
int32_t CountReferring(const std::string& name, const std::string& field, const void* value) {
  core::Owned<dblayer::tTable> table(dblayer::OpenTable(name));
  // Selection by key exists only in TTabSelect1; a table of another kind counts as having no
  // referring records.
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(table.get());
  if (select == nullptr) return 0;
  // The value goes in as raw bytes without a length, so the buffer must hold the key in its stored
  // form and full width.
  select->KeySelect(1, 0, value, field);
  return select->tItemNum();
}

// The list's lines, one per row, with a bar when they do not fit.
class tLinkedLines : public cellui::tListViewer {
 public:
  tLinkedLines(const tRect& bounds, cellui::tScrollBar* bar, std::vector<std::string> lines)
      : tListViewer(bounds, 1, nullptr, bar), lines_(std::move(lines)) {
    SetRange(int16_t(lines_.size()));
  }
  std::string GetText(int16_t item, int16_t max_len) override {
    // An index outside the lines gives empty text. Below, a negative `max_len` is raised to 0,
    // because as a size_t it would become a huge length.
    if (item < 0 || size_t(item) >= lines_.size()) return {};
    return lines_[size_t(item)].substr(0, size_t(std::max<int16_t>(max_len, 0)));
  }

 private:
  std::vector<std::string> lines_;
};

// The error dialog: "Подробно..." ends its run so the list can be shown over the desktop.
class tLinkedErrorDialog : public cellui::tDialog {
 public:
  using tDialog::tDialog;
  void HandleEvent(cellui::TEvent& e) override {
    // Taken before the base class sees it: EndModal makes ExecView return this command, which is
    // what the loop in ShowDelLnkRecException tests.
    if (e.What == cellui::evCommand && e.Command == cmLinkedDetails) {
      EndModal(cmLinkedDetails);
      ClearEvent(e);
      return;
    }
    tDialog::HandleEvent(e);
  }
};

void ShowExtDelLnkRec(core::tEventCall& call) {
  auto* e = static_cast<cellui::tEvent_ShowException*>(call.Data);
  // Handled is set only when the dialog was really shown; other exceptions, or a program with no
  // desktop, go on to the remaining handlers.
  if (e->Error != nullptr && ShowDelLnkRecException(*e->Error)) {
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

}  // namespace

std::vector<tLinkedCount> CountLinkedRecords(const dblayer::EDelLinkedRecord& e) {
  std::vector<tLinkedCount> counts;
  dblayer::tTabSelect* table = e.Table();
  if (table == nullptr || table->Rec() == nullptr) return counts;
  dblayer::tIARecord* rec = table->Rec();
  // The exception's copy of the table may stand apart from any handler: found by its name.
  dblayer::TSubSchema* schema = table->Handler() != nullptr ? table->Handler()->Schema() : nullptr;
  if (schema == nullptr && dblayer::GetMainSUBD() != nullptr && dblayer::GetMainSUBD()->Schema() != nullptr)
    schema = dblayer::GetMainSUBD()->Schema()->FindSubSchemaAddr(table->DataFName());
  const int key = e.KeyField();
  // Field numbers start at 1, and a key outside the record would give a bad address in `take`, so
  // the result is then empty.
  if (schema == nullptr || key <= 0 || key > rec->FieldNum()) return counts;
  // The keys referred to: the record's, or every record's of the selection.
  std::vector<std::vector<uint8_t>> keys;
  auto take = [&] {
    const uint8_t* at = rec->GetFieldAddr(key);
    // The bytes are copied because the next ItemGet fills the same record again.
    keys.emplace_back(at, at + rec->FieldLen(key));
  };
  if (e.RecNo() >= 1) {
    // The record by its physical number: reading moves the copy's cursor on.
    table->ItemGet(std::max(table->ConvFizToPoz(e.RecNo()), 1));
    take();
  } else {
    for (int32_t i = 1; i <= table->tItemNum(); ++i) {
      table->ItemGet(i);
      take();
    }
  }
  // A line is made per link and not per table, so a table listed with two link fields would appear
  // twice, each time with its own count.
  for (const dblayer::tLinkedSubSchema& link : dblayer::GetLinkedSubSchemasList(*schema, rec->FieldSelfName(key))) {
    tLinkedCount c;
    c.Field = link.Name;
    c.Title = std::string(link.Table->GetSubSchemaTitle());
    c.Table = std::string(link.Table->GetSubSchemaName());
    // Counts add up over the keys: three keys with 2, 0 and 4 referring records give 6.
    for (const auto& k : keys) c.Count += CountReferring(c.Table, link.Name, k.data());
    if (c.Count > 0) counts.push_back(std::move(c));
  }
  return counts;
}

std::string LinkedLine(const tLinkedCount& c) {
  return PadRight(c.Field, kLinkFieldWidth) + PadRight(c.Title + " (" + c.Table + ") ", kLinkTableWidth) +
         PadLeft(std::to_string(c.Count), kLinkCountWidth);
}

cellui::tDialog* MakeLinkedTablesDialog(const std::vector<std::string>& lines) {
  // Two lines still get 4 rows and a dialog 16 high; thirty lines get 11 rows and a height of 23,
  // and the bar scrolls the rest.
  const int rows = std::clamp(int(lines.size()), kLinkedRowsMin, kLinkedRowsMax);
  const int width = 68;
  auto* d = new cellui::tDialog(R(0, 0, width, rows + 12), kLinkedListTitle);
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->Insert(new cellui::tStaticText(R(2, 2, width - 2, 7), kLinkedListText));
  const std::string header = PadRight("Поле", kLinkFieldWidth) + PadRight("Таблица", kLinkTableWidth) +
                             PadLeft("Кол-во", kLinkCountWidth);
  d->Insert(new cellui::tStaticText(R(3, 7, 3 + int(header.size()), 8), header));
  // The list draws its lines one column in, and keeps one free at the right.
  const int list_right = 2 + kLinkFieldWidth + kLinkTableWidth + kLinkCountWidth + 3;
  auto* bar = new cellui::tScrollBar(R(list_right, 8, list_right + 1, 8 + rows));
  d->Insert(bar);
  auto* list = new tLinkedLines(R(2, 8, list_right, 8 + rows), bar, lines);
  d->Insert(list);
  const int button = (width - 16) / 2;
  d->Insert(new cellui::tButton(R(button, rows + 9, button + 16, rows + 11), "Продолжить", cellui::cmOK,
                                cellui::bfDefault));
  // Focus goes to the list, so the keyboard scrolls it at once although the button was inserted
  // last.
  list->Select();
  return d;
}

bool ShowDelLnkRecException(const std::exception& x) {
  const auto* e = dynamic_cast<const dblayer::EDelLinkedRecord*>(&x);
  if (e == nullptr) return false;
  if (cellui::Desktop() == nullptr) return false;
  // Each round builds a new error dialog, since the last one was destroyed; any result other than
  // the details command leaves the loop.
  for (;;) {
    auto* d = new tLinkedErrorDialog(R(0, 0, 43, 8), "Ошибка");
    d->Options |= cellui::ofCenterX | cellui::ofCenterY;
    d->Insert(new cellui::tStaticText(R(2, 2, 41, 4), e->Message()));
    auto* ok = new cellui::tButton(R(4, 5, 18, 7), "Принять", cellui::cmOK, cellui::bfDefault);
    ok->HelpCtx = kHelpLinkedError;
    d->Insert(ok);
    d->Insert(new cellui::tButton(R(21, 5, 38, 7), "Подробно...", cmLinkedDetails, cellui::bfNormal));
    ok->Select();
    const uint16_t result = cellui::Desktop()->ExecView(d);
    cellui::DestroyView(d);
    if (result != cmLinkedDetails) return true;
    std::vector<std::string> lines;
    // Counted anew at each press, so the list shows what the tables hold at that moment.
    for (const tLinkedCount& c : CountLinkedRecords(*e)) lines.push_back(LinkedLine(c));
    cellui::tDialog* list = MakeLinkedTablesDialog(lines);
    cellui::Desktop()->ExecView(list);
    cellui::DestroyView(list);
  }
}

void InitLinkedRecords() {
  core::InstallAppEventHandler(cellui::kEvShowException, core::Proc2EventHandler(ShowExtDelLnkRec));
}

void DoneLinkedRecords() {
  core::RemoveAppEventHandler(cellui::kEvShowException, core::Proc2EventHandler(ShowExtDelLnkRec));
}

}  // namespace project
