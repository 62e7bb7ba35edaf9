// The plain record dialog and its paging.
#include "dataentry/input_dialog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "browsers/schema_box.h"
#include "core/exceptions.h"
#include "core/named_events.h"

namespace dataentry {

using cellui::tRect;
using cellui::tView;
using dblayer::tIARecord;

// Builds the dialog that shows a record's fields for input, change or viewing. CreateIntInptDialog
// gets the field numbers from FieldsToChange, measures them into a list of heights, and CalcHigh
// turns that list into a page height and a page number per item. A second pass over the same
// indexes then places input, pick field and label, so fields, heights and pages must stay in step.
// The additional view, if there is one, is the last height and the last page number. The right
// edge, the final width and the buttons are worked out after the views are in place.
VT_DEFINE_CLASS(tSuperUnLabel, cellui::tLabel, 0)
VT_DEFINE_CLASS(tMemoFrame, dialogs::tSimpleFrame, 0)

namespace {

// The layout's fixed columns.
constexpr int kDialogWidth = 72;
// A control other than a memo that reaches past this column is cut back to it. The columns from
// here to kDialogWidth then remain for the pick field.
constexpr int kControlEnd = 69;
// The button row's width is subtracted from the dialog's right edge to find the first button's
// column. It also sets the least right edge, so a button added or renamed below needs these widths
// checked.
constexpr int kButtonRow = 37;
constexpr int kButtonRowWithDelete = 44;
// The "П~р~осмотр" button widens the button row.
constexpr int kShowFileButton = 8;
// The additional part's label, and the narrowest label column beside it.
constexpr const char* kAdditionalLabel = "Доп. информация";
constexpr size_t kAdditionalLabelWidth = 15;
// A field joined on by a table that keeps files.
constexpr uint32_t kFieldJoinsFiles = 0x4000;
// The sub-schema box is built only when asked for a record dialog.
constexpr uint16_t kBoxForDialog = 0x0002;

tRect Box(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// Lays the items on pages of `height` rows; the largest number of empty rows on a page.
int Lay(const std::vector<int>& heights, int height, std::vector<int>* pages) {
  // Items are placed greedily and in order: one that does not fit closes the page. Heights 6, 6, 6
  // on 13 rows give pages 1, 1, 2; page 1 leaves 1 row and page 2 leaves 7, so the result is 7.
  int page = 1, used = 0, waste = 0;
  if (pages != nullptr) pages->assign(heights.size(), 1);
  for (size_t i = 0; i < heights.size(); ++i) {
    // The test for used > 0 keeps an item taller than the page from leaving an empty page before
    // it.
    if (used > 0 && used + heights[i] > height) {
      waste = std::max(waste, height - used);
      ++page;
      used = 0;
    }
    used += heights[i];
    if (pages != nullptr) (*pages)[i] = page;
  }
  // The last page is measured here, since the loop counts a page only when the next one opens.
  return std::max(waste, height - used);
}

// The default answer to the fields event: it lists the fields whose specific word has the bit of
// the dialog's kind, in ascending order. A kind other than kKindEdit is read as input.
void DefaultFieldsToChange(core::tEventCall& call) {
  auto* e = static_cast<tEvent_RecFieldsToChange*>(call.Data);
  tIARecord* record = e != nullptr ? e->Record : nullptr;
  if (record == nullptr) return;
  const uint32_t bit = e->Kind == kKindEdit ? kSpecEdit : kSpecInput;
  for (int n = 1; n <= record->FieldNum(); ++n)
    if (record->FieldSpecific(n) & bit) e->Fields.push_back(uint16_t(n));
}

// A memo's height: its low value (rows) + 2, between 6 and 17.
int MemoHeight(tIARecord* record, int field) {
  // At least 16 bytes are allocated, so the two bytes read below exist even for a field of length
  // 0.
  std::vector<uint8_t> low(std::max<size_t>(record->FieldLen(field) + 16, 16), 0);
  record->GetFieldLow(field, low.data());
  const int rows = low[0] | (low[1] << 8);
  // A stored 10 gives 12 rows, 0 gives 6 and 30 gives 17. The upper bound lets a memo fit on one
  // page.
  return std::max(6, std::min(rows + 2, kMaxPageRows));
}

int FieldHeight(tIARecord* record, int field) {
  return record->FieldType(field) == dblayer::ftMemo ? MemoHeight(record, field) : 1;
}

// The field's high value holds the memo's columns as a 16-bit number, low byte first. Zero stands
// for no width given and yields 72.
int MemoWidth(tIARecord* record, int field) {
  std::vector<uint8_t> high(std::max<size_t>(record->FieldLen(field) + 16, 16), 0);
  record->GetFieldHigh(field, high.data());
  const int columns = high[0] | (high[1] << 8);
  return columns > 0 ? columns : 72;
}

// Drops the '~' marks from a caption, so that a button's width counts the characters shown.
std::string Visible(std::string_view caption) {
  std::string out;
  for (char c : caption)
    if (c != '~') out += c;
  return out;
}

// Whether one of the joined tables keeps files: it has "mmFileName" and is joined on a field
// flagged for it.
bool JoinedFiles(tIARecord* record, const tLinkedList& list) {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  if (db == nullptr) return false;
  for (const tLinkedField& l : list) {
    // The range is checked first, because the link's field number goes straight into
    // FieldSpecific.
    if (l.Field < 1 || l.Field > record->FieldNum() || !(record->FieldSpecific(l.Field) & kFieldJoinsFiles)) continue;
    dblayer::TSubSchema* t = dblayer::GetTableDescr(db, l.Table);
    // A table without a description ends the loop at once, and the search goes on with the next
    // link.
    for (int i = 0; t != nullptr && i < t->GetFieldsNumber(); ++i) {
      dblayer::tpSubSchemaField* f = t->FindFieldIndexSub(i);
      if (f != nullptr && f->SchemaField() != nullptr &&
          dblayer::NameCompare(f->SchemaField()->GetFieldName(), "mmFileName") == 0)
        return true;
    }
  }
  return false;
}

bool BelowMinimum(tView* view) {
  cellui::tPoint min, max;
  view->SizeLimits(min, max);
  return view->Height < min.Y;
}

}  // namespace

void tMemoFrame::HandleEvent(cellui::TEvent& e) {
  // The focus broadcast carries the view concerned in Info, so the frame answers for its own memo
  // and not for another one in the dialog. The event still goes to the base class afterwards.
  if (e.What == cellui::evBroadcast && Link != nullptr && e.Info == reinterpret_cast<uintptr_t>(Link) &&
      (e.Command == cellui::cmReceivedFocus || e.Command == cellui::cmReleasedFocus)) {
    if (e.Command == cellui::cmReceivedFocus) Show();
    else Hide();
  }
  dialogs::tSimpleFrame::HandleEvent(e);
}

tAdditionalViewBuilder& AdditionalViewHook() {
  // Returned by reference, so a caller installs a builder by assigning to it. Until then the
  // function is empty and tests false, which CreateIntInptDialog checks before calling it.
  static tAdditionalViewBuilder hook;
  return hook;
}

tView* BrowserAdditionalView(tIARecord*, int column, int row, const tLinkedList& list, uint16_t flags) {
  std::vector<browsers::tSchemaLink> links;
  for (const tLinkedField& l : list) links.push_back({"", l.Table, l.FieldName, ""});
  browsers::tSchemaIP_Box* box = browsers::GetBrChoise(column, row, links, kBoxForDialog);
  // The dialog's view mode lets the box open the joined records without storing this one.
  if (box != nullptr) box->Flags = flags;
  return box;
}

// Tries page heights and keeps the one whose worst page has the fewest empty rows. For eight
// one-row fields the lowest height tried is 8 / (0 + 2) + 1 = 5; height 8 leaves no row empty, so
// the result is 8 with a single page.
int CalcHigh(std::vector<int>& pages, const std::vector<int>& heights) {
  int sum = 0, tallest = 0;
  for (int h : heights) {
    sum += h;
    tallest = std::max(tallest, h);
  }
  // The lower bound is never less than the tallest item. The quotient part cannot exceed 17, so
  // only an item above kMaxPageRows makes this larger than a page, and then the search is skipped.
  const int first = std::max(sum / (sum / kMaxPageRows + 2) + 1, tallest);
  int chosen = first;
  if (first <= kMaxPageRows) {
    int best = -1;
    // From the largest height down; a tie keeps the larger height.
    for (int h = kMaxPageRows; h >= first; --h) {
      const int waste = Lay(heights, h, nullptr);
      if (best < 0 || waste < best) {
        best = waste;
        chosen = h;
      }
    }
  }
  // The trials pass no page list; this last run with the chosen height fills in the page numbers.
  Lay(heights, chosen, &pages);
  return chosen;
}

std::vector<uint16_t> FieldsToChange(tIARecord* record, int kind) {
  tEvent_RecFieldsToChange e;
  e.Record = record;
  e.Kind = kind;
  if (record == nullptr) return {};
  // The event goes to the record, so a handler installed there can supply a list of its own. The
  // caller must therefore expect fields without the bit of the dialog's kind.
  core::SendEventEx(record, kEvRecFieldsToChange, &e, core::Proc2EventHandler(DefaultFieldsToChange));
  return e.Fields;
}

int GetFieldWithSpec(tIARecord* record, uint32_t bits, int first) {
  if (record == nullptr) return 0;
  int found = 0;
  // The scan runs to the end without stopping at a match: with the bit on fields 1 and 3 the
  // result is 3.
  for (int n = std::max(first, 1); n <= record->FieldNum(); ++n)
    if (record->FieldSpecific(n) & bits) found = n;
  return found;
}

int GetMixInfo(tIARecord* record, int field) {
  if (record == nullptr || field < 1 || field > record->FieldNum()) return 0;
  if (!record->IsCompaund()) return 1;
  tIARecord* own = record->GetOwnRec();
  // A compound record that reports no own record has its fields counted as its own, too.
  return own == nullptr || record->GetOwnRecFromNum(field) == own ? 1 : 2;
}

void DisableView(tView* view) {
  if (view == nullptr) return;
  // Clearing ofSelectable matters beyond the disabled state: the search for the first focus in
  // CreateIntInptDialog goes by this option.
  view->Options &= ~uint32_t(cellui::ofSelectable);
  view->SetState(cellui::sfDisabled, true);
}

// The control works directly on the field's bytes, so the record must outlive it. Dates and memos
// may come out wider than the bounds given, and callers must read the control's real size.
tView* CreateIntInptLine(const tRect& bounds, tIARecord* record, int field) {
  if (record == nullptr || field <= 0 || field > record->FieldNum()) return nullptr;
  uint8_t* data = record->GetFieldAddr(field);
  if (data == nullptr) return nullptr;
  const int type = record->FieldType(field);
  tView* control = nullptr;
  switch (type) {
    case dblayer::ftBoolean:
      control = new dialogs::TInputBoolean(data, bounds, cellui::NewSItem("Нет", cellui::NewSItem("Да", nullptr)));
      break;
    case dblayer::ftDate: {
      // The four-digit year is kept (two digits read as 19xx without a project's pivot), and
      // the input is as wide as its picture plus its two edge cells: narrower, a date showed
      // scrolled as "01/02/20" for 2024.
      const bool long_year = bounds.B.X - bounds.A.X > 9;
      tRect r = bounds;
      // A box 10 or 11 columns wide takes the long picture but cannot show it whole, so it grows
      // to 10 + 2 = 12. A box of 9 or less keeps its width and the short picture.
      if (long_year && r.B.X - r.A.X < 12) r.B.X = int16_t(r.A.X + 12);
      control = new dialogs::TInputDate(data, r, long_year ? "##/##/####" : "##/##/##");
      break;
    }
    case dblayer::ftMemo: {
      // The box's edges carry the bars and the indicator, as a window's frame does.
      tRect outer = bounds;
      outer.B.X = int16_t(std::max<int>(outer.B.X, outer.A.X + 24));
      tRect r = outer;
      r.A.X = int16_t(r.A.X + 1);
      r.B.X = int16_t(r.B.X - 1);
      // A box of fewer than three rows keeps its full height, since taking off two edges would
      // leave no row for text.
      if (outer.B.Y - outer.A.Y >= 3) {
        r.A.Y = int16_t(r.A.Y + 1);
        r.B.Y = int16_t(r.B.Y - 1);
      }
      const int bottom = outer.B.Y - 1;
      auto* v_bar = new cellui::tScrollBar(Box(outer.B.X - 1, r.A.Y, outer.B.X, r.B.Y));
      // Right bounds are exclusive: in a box of the least width, 24, the indicator covers columns
      // 1 to 14 and this bar 15 to 21.
      auto* h_bar = new cellui::tScrollBar(Box(outer.A.X + 15, bottom, outer.B.X - 2, bottom + 1));
      auto* indicator = new cellui::tIndicator(Box(outer.A.X + 1, bottom, outer.A.X + 15, bottom + 1));
      for (tView* v : std::initializer_list<tView*>{v_bar, h_bar, indicator}) v->SetState(cellui::sfVisible, false);
      // Zeroing the last byte ends the text inside the field even when it fills it. This writes to
      // the record itself; the length test avoids an index of -1.
      if (record->FieldLen(field) > 0) data[record->FieldLen(field) - 1] = 0;
      control = new dialogs::TMemo(r, h_bar, v_bar, indicator, uint16_t(record->FieldLen(field)), data);
      break;
    }
    default:
      control = dialogs::CreateIntInptLine(bounds, record, field);
      break;
  }
  if (control == nullptr) return nullptr;
  auto* input = dynamic_cast<dialogs::TAbstractInput*>(control);
  if (input != nullptr && type != dblayer::ftBoolean && type != dblayer::ftMemo && type != dblayer::ftWord) {
    const std::string picture = record->GetFieldPicture(field).substr(0, 80);
    if (!picture.empty()) input->SetPicturs(picture);
    input->SetFlags(dialogs::ifCompareText);
    // The range test relies on the numeric types being consecutive in the enumeration. SetData
    // comes after SetFlags so that the value is taken with the padding flag in force.
    if (type >= dblayer::ftShortInt && type <= dblayer::ftExtended && (record->FieldViz(field) & 0x10)) {
      input->SetFlags(dialogs::ifZeroPad);
      input->SetData(data);
    }
  }
  // Kept outside the block above, so the types excluded there are judged here by the numeric range
  // alone.
  if (input != nullptr && type >= dblayer::ftShortInt && type <= dblayer::ftExtended &&
      (record->FieldViz(field) & 0x08))
    input->SetFlags(dialogs::ifShowZero);
  return control;
}

dialogs::tMultiDialog* CreateIntInptDialog(tIARecord* record, int kind, std::string_view caption,
                                           uint16_t flags) {
  if (record == nullptr) return nullptr;
  const bool view = (flags & kIdViewMode) != 0;
  // Deleting needs a record that already exists and may be changed, so input and view mode drop
  // the button whatever the flags say.
  const bool with_delete = (flags & kIdDelete) && kind != kKindInput && !view;
  int button_row = with_delete ? kButtonRowWithDelete : kButtonRow;

  // The additional information: the tables joined to the record by its main key.
  const int key = (flags & kIdJoined) ? GetFieldWithSpec(record, kSpecMainKey, 1) : 0;
  std::unique_ptr<tLinkedList> joined;
  // Owned here until it goes into the dialog, so the raise for too many fields and the return for
  // none release it.
  core::Owned<tView> extra;
  bool files = false;
  // The order matters: without a key field or a builder no list is made, and joined may be used
  // only when this whole test holds.
  if (key > 0 && AdditionalViewHook() && CreateAllLinkedList(joined, record, kSpecMainKey)) {
    files = JoinedFiles(record, *joined);
    if (files) button_row += kShowFileButton;
    extra.reset(AdditionalViewHook()(record, 0, 0, *joined, flags));
  }
  // Keeps the dialog wide enough for its buttons. With delete and file buttons the row is 44 + 8 =
  // 52, so the right edge is at least 55.
  int right = button_row + 3;
  if (extra != nullptr) {
    const int mode = kind == kKindInput ? 1 : 2;
    std::vector<dialogs::tLinkEntry> links;
    for (const tLinkedField& l : *joined) links.push_back({l.Table, l.FieldName, ""});
    dialogs::tJointParams params{&links, uint16_t(mode), int(record->FieldLen(key)), record->GetFieldAddr(key), mode};
    // The message passes the address of locals that end with this block, so the view must take
    // what it needs during the call.
    cellui::Message(extra.get(), cellui::evCommand, dialogs::kMsgJointParams, reinterpret_cast<uintptr_t>(&params));
  }
  // Measured once, because the additional row in heights, the view's position and the later
  // centring must all agree on it.
  const bool extra_low = extra != nullptr && BelowMinimum(extra.get());

  const std::vector<uint16_t> fields = FieldsToChange(record, kind);
  if (fields.size() > size_t(kMaxDialogFields))
    core::RaiseLogged("При построении диалога превышено ограничение в " + std::to_string(kMaxDialogFields) +
                      " вводимых полей!");
  if (fields.empty()) {
    core::MessageBox("Нет изменяемых полей.", cellui::mfOKButton);
    return nullptr;
  }
  std::vector<int> heights;
  size_t label_width = extra != nullptr ? kAdditionalLabelWidth : 0;
  for (uint16_t n : fields) {
    heights.push_back(FieldHeight(record, n));
    label_width = std::max(label_width, record->FullFieldName(n).size());
  }
  // The additional part is the last item.
  if (extra != nullptr) heights.push_back(extra->Height + (extra_low ? 1 : 0));
  // A label starts at column 1 and is its text plus 2 wide. With a longest name of 10 it covers
  // columns 1 to 12, column 13 stays empty and inputs start at 14.
  const int input_col = int(label_width) + 4;
  // The select fields' handlers learn whether the dialog adds or changes a record.
  uint8_t mode = 0;
  if (!view) mode = kind == kKindEdit ? dialogs::kInputModeAdd | dialogs::kInputModeChange : dialogs::kInputModeAdd;
  // Never read again, but it must stay alive while the field builders below run.
  const dialogs::tRecordInputMode input_mode(mode);
  std::vector<int> pages;
  const int page_height = CalcHigh(pages, heights);

  // Six rows are added to the page. For a page of 8 the items take rows 2 to 9, row 10 is empty,
  // the buttons take 11 and 12, and the frame's lower edge is row 13.
  core::Owned<dialogs::tMultiDialog> dialog(
      new dialogs::tMultiDialog(Box(0, 0, kDialogWidth, page_height + 6), caption));
  dialog->Options |= cellui::ofCenterX | cellui::ofCenterY;
  const uint32_t bit = kind == kKindEdit ? kSpecEdit : kSpecInput;
  int row = 2, page = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int n = fields[i];
    if (pages[i] != page) {
      page = pages[i];
      row = 2;
    }
    const uint32_t specific = record->FieldSpecific(n);
    // A field listed by an event handler without this bit is still shown, but it cannot be
    // changed.
    const bool enabled = (specific & bit) != 0;
    const bool memo = record->FieldType(n) == dblayer::ftMemo;
    tView* control = nullptr;
    tView* label_target = nullptr;
    int control_end = input_col;
    // Such a field gets no input but still has a label and may have a pick field, which then
    // starts at the input column.
    if (!(specific & kSpecNoControl)) {
      const int width = memo ? MemoWidth(record, n) : dialogs::RealFullSize(record, n);
      // Two columns are added for the edges. A memo of 72 columns starting at 14 would end at 88
      // and is cut to 73 below.
      tRect r = Box(input_col, row, input_col + width + 2, row + heights[i]);
      // A memo's box, its frame, ends inside the dialog's own frame.
      if (memo) r.B.X = int16_t(std::min<int>(r.B.X, kDialogWidth + 1));
      if (dialogs::InputFieldBuilder()) control = dialogs::InputFieldBuilder()(r, record, n);
      auto* memo_control = dynamic_cast<dialogs::TMemo*>(control);
      if (memo_control != nullptr) {
        // The frame round it, under it; its bars and indicator over its edges.
        tRect fr{{int16_t(control->Left - 1), int16_t(control->Top - 1)},
                 {int16_t(control->Left + control->Width + 1), int16_t(control->Top + control->Height + 1)}};
        auto* frame = new tMemoFrame(fr, control);
        frame->SetState(cellui::sfVisible, false);
        dialog->MultiInsert(frame, page);
        // A memo that may not be changed stays selectable, unlike other controls, which are
        // disabled. View mode disables it later all the same.
        if (!enabled) memo_control->ReadOnly = true;
        dialog->MultiInsert(control, page);
        for (tView* part : {static_cast<tView*>(memo_control->VScrollBar), static_cast<tView*>(memo_control->HScrollBar),
                            static_cast<tView*>(memo_control->Indicator)})
          if (part != nullptr && part->Owner == nullptr) dialog->MultiInsert(part, page);
        // Laid out where they stand: the dialog's final width must not stretch them.
        for (tView* part : {static_cast<tView*>(frame), control, static_cast<tView*>(memo_control->VScrollBar),
                            static_cast<tView*>(memo_control->HScrollBar), static_cast<tView*>(memo_control->Indicator)})
          if (part != nullptr) part->GrowMode = 0;
        // One more column than the control itself, so the pick field starts beyond the memo's
        // frame.
        control_end = control->Left + control->Width + 1;
        label_target = control;
      } else if (control != nullptr) {
        // An input from column 14 to 74 is cut to end at 69. At least one column is kept if it
        // starts further right.
        if (!memo && control->Left + control->Width > kControlEnd) {
          tRect b;
          control->GetBounds(b);
          b.B.X = int16_t(std::max<int>(kControlEnd, b.A.X + 1));
          control->Locate(b);
        }
        if (auto* input = dynamic_cast<dialogs::TAbstractInput*>(control);
            input != nullptr && (specific & kSpecSpecial) && record->FieldType(n) != dblayer::ftBoolean)
          input->SetFlags(dialogs::ifRequired);
        if (!enabled) DisableView(control);
        dialog->MultiInsert(control, page);
        control_end = control->Left + control->Width;
        label_target = control;
      }
    }
    if (dialogs::SelectFieldBuilder()) {
      tRect pr = Box(control_end, row, kDialogWidth, row + 1);
      if (tView* pick = dialogs::SelectFieldBuilder()(pr, record, n, control)) {
        if (!enabled) DisableView(pick);
        // The pick field's description line belongs to the dialog as well.
        if (tView* line = dialogs::DisplayLineOf() ? dialogs::DisplayLineOf()(pick) : nullptr;
            line != nullptr && line != pick && line->Owner == nullptr)
          dialog->MultiInsert(line, page);
        dialog->MultiInsert(pick, page);
        // Without an input control the label leads to the pick field instead.
        if (label_target == nullptr) label_target = pick;
      }
    }
    const std::string name = record->FullFieldName(n);
    tRect lr = Box(1, row, 1 + int(name.size()) + 2, row + 1);
    cellui::tLabel* label = (specific & kSpecMainKey) ? new tSuperUnLabel(lr, name, label_target)
                                                      : new cellui::tLabel(lr, name, label_target);
    if (!enabled) label->SetState(cellui::sfDisabled, true);
    dialog->MultiInsert(label, page);
    row += heights[i];
  }
  tView* additional = nullptr;
  if (extra != nullptr) {
    // pages has one entry more than fields here, and its last entry is the additional view's page.
    if (pages.back() != page) {
      page = pages.back();
      row = 2;
    }
    // A view lower than it may be goes one row down, from the label column.
    const int x = extra_low ? 1 : input_col, y = extra_low ? row + 1 : row;
    extra->ChangeBounds(Box(x, y, x + extra->Width, y + extra->Height));
    // Ownership passes to the dialog with the insertion that follows, so extra must not be used
    // after this line.
    additional = extra.release();
    dialog->MultiInsert(additional, page);
    tRect lr = Box(1, row, 1 + int(kAdditionalLabelWidth) + 2, row + 1);
    dialog->MultiInsert(new cellui::tLabel(lr, kAdditionalLabel, additional), page);
  }
  // The widest view sets the right edge; the page indicator does not count.
  for (tView* v : dialog->PageViews) right = std::max<int>(right, v->Left + v->Width);
  // The additional view stays enabled in view mode, so the joined records can still be reached.
  if (view)
    for (tView* v : dialog->PageViews)
      if (v != additional) DisableView(v);
  tRect b;
  dialog->GetBounds(b);
  b.B.X = int16_t(b.A.X + std::min(right, kDialogWidth) + 2);
  dialog->ChangeBounds(b);
  // Centring has to wait until the dialog has its final width: a view of 60 columns in a dialog of
  // 74 goes to column 7.
  if (additional != nullptr && extra_low) {
    const int x = std::max(0, (dialog->Width - additional->Width) / 2);
    additional->ChangeBounds(Box(x, additional->Top, x + additional->Width, additional->Top + additional->Height));
  }

  // The buttons, one column apart, from the right edge less the button row.
  struct Btn {
    const char* caption;
    uint16_t command;
    uint8_t flags;
    bool shown;
  };
  // The order here is the order on screen, and a button not shown leaves no gap.
  const Btn buttons[] = {
      {"Принять", kCmAccept, cellui::bfDefault, !view},
      {"Отказ", kCmCancel, cellui::bfNormal, true},
      {"Удалить", kCmDeleteRec, cellui::bfNormal, with_delete},
      {"П~р~осмотр", kCmShowFile, cellui::bfNormal, files},
      {"Помощь", kCmHelp, cellui::bfNormal, true},
  };
  // With a right edge of 55 and a button row of 52 the first button stands at column 3.
  int x = std::max(1, std::min(right, kDialogWidth) - button_row);
  const int y = page_height + 3;
  for (const Btn& btn : buttons) {
    if (!btn.shown) continue;
    const int w = int(Visible(btn.caption).size()) + 4;
    // Buttons are inserted without a page number, unlike the field views, so they are not tied to
    // one page.
    dialog->Insert(new cellui::tButton(Box(x, y, x + w, y + 2), btn.caption, btn.command, btn.flags));
    x += w + 1;
  }
  // The first selectable view of the first page has the focus.
  for (tView* v : dialog->PageViews)
    if ((v->Options & cellui::ofSelectable) && v->Top >= 0 && v->Top < dialog->Height) {
      // In view mode the field views are no longer selectable, so only the additional view can
      // take the focus here.
      v->Select();
      break;
    }
  return dialog.release();
}

}  // namespace dataentry
