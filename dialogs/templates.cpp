/*
 * Turns a tree of template elements into a modal dialog with pages. Running a schema wraps its
 * children in builders, which make and measure the views, then spreads the builders over pages,
 * forms the button row and moves the views into a new dialog. Each element lists its views in
 * Controls; once the dialog has taken them, that list just refers to them and is emptied when the
 * dialog closes. Handlers can step in through events while the views, the buttons and the dialog
 * are made, and a refusal or an exception undoes the whole build.
 */
#include "dialogs/templates.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/object_stream.h"
#include "core/short_strings.h"

namespace dialogs {

VT_DEFINE_CLASS(tMarkCollection, core::tTempCollection, 0)
VT_DEFINE_CLASS(tStringList, core::tSObject, 0)
VT_DEFINE_CLASS(tVTemplate, core::tMaster, 0)
VT_DEFINE_CLASS(tBuild, core::tSObject, 0)
VT_DEFINE_CLASS(tSchemaDialog, tMultiDialog, 0)
VT_DEFINE_CLASS(tVTSchema, tVTemplate, 0)
VT_DEFINE_CLASS(tSimpleFrame, cellui::tFrame, 0)

using cellui::tRect;
using cellui::tView;

// ---- tMarkCollection ------------------------------------------------------------------------

void tMarkCollection::MarkAtInsert(int index, uint32_t mark, tView* view) {
  AtInsert(index, view);
  // The mark is recorded once the view is found at the requested place, so an insertion that did
  // not happen leaves no mark behind.
  if (index < Count() && At(index) == view) Marks.push_back({mark, view});
}

// Marks and views are two separate lists, so each is searched on its own: a view inserted without
// a mark is still removed.
void tMarkCollection::MarkDelete(tView* view) {
  int i = 0;
  if (SearchInfo(1, reinterpret_cast<uintptr_t>(view), i)) Marks.erase(Marks.begin() + i);
  if (IndexOf(view) >= 0) Delete(view);
}

tView* tMarkCollection::ItemOfMark(uint32_t mark) const {
  int i = 0;
  return SearchInfo(0, mark, i) ? Marks[size_t(i)].Item : nullptr;
}

// Linear search, by mark for kind 0 and by view pointer otherwise; the first match wins. The index
// counts in Marks, not in the collection: a frame inserted at place 0 still has its mark appended
// at the end.
bool tMarkCollection::SearchInfo(int kind, uintptr_t key, int& index) const {
  for (size_t i = 0; i < Marks.size(); ++i) {
    const uintptr_t k =
        kind == 0 ? uintptr_t(Marks[i].Mark) : reinterpret_cast<uintptr_t>(Marks[i].Item);
    if (k == key) {
      index = int(i);
      return true;
    }
  }
  // 0xFFFF is no valid place, so a caller must test the result before it uses the index.
  index = 0xFFFF;
  return false;
}

// The views themselves are not destroyed here; FreeViews does that first and then calls this to
// drop the stale pointers.
void tMarkCollection::Clear() {
  DeleteAll();
  Marks.clear();
}

// ---- tStringList ----------------------------------------------------------------------------

tStringList::tStringList() : list_(new core::tStringCollection(5, 5)) {}

tStringList::~tStringList() { core::DisposeObject(list_); }

// A text already in the list is dropped, so entries stay unique. The list keeps its own
// short-string copy, not the caller's view.
void tStringList::Add(std::string_view text) {
  if (Search(text) != 0xFFFF) return;
  list_->Insert(const_cast<uint8_t*>(core::NewShortStr(text)));
}

// The collection compares short strings, so the text is copied into a temporary key and released
// again. A missing text gives 0xFFFF, which Add relies on.
uint16_t tStringList::Search(std::string_view text) {
  core::PString key = core::NewShortStr(text);
  int index = 0;
  const bool found = list_->Search(key, index);
  core::DisposeShortStr(key);
  return found ? uint16_t(index) : 0xFFFF;
}

std::string tStringList::At(int index) const {
  return std::string(core::ShortStrView(static_cast<core::PString>(list_->At(index))));
}

// ---- Boxes and labels -----------------------------------------------------------------------

void boxTB(tRect& r, int x1, int y1, int x2, int y2) {
  core::tRect_Assign(r, int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2));
}
// The far corner lies one past the last cell: x 2 with width 10 gives B.X 12.
void boxWH(tRect& r, int x, int y, int width, int height) {
  boxTB(r, x, y, x + width, y + height);
}
// A box turned inside out counts as zero wide, so callers never get a negative size.
int boxWidth(const tRect& r) { return std::max(r.B.X - r.A.X, 0); }
int boxHeight(const tRect& r) { return std::max(r.B.Y - r.A.Y, 0); }
// Both sizes must be non-zero: a box with columns but no rows counts as unset.
bool boxAssigned(const tRect& r) { return boxWidth(r) != 0 && boxHeight(r) != 0; }

// Measures the longest line in columns and counts the lines. Character 13 ends a line; the hot-key
// mark '~' and characters 3 and 10 take no column. "~A~b", 13, "cde" gives width 3 and height 2;
// an empty title gives 0 and 1.
void TextInfo(std::string_view title, int& width, int& height) {
  width = 0;
  height = 1;
  int line = 0;
  for (char c : title) {
    if (c == '~' || c == 3 || c == 10) continue;
    if (c == 13) {
      width = std::max(width, line);
      line = 0;
      ++height;
      continue;
    }
    ++line;
  }
  // The last line has no closing 13, so it is compared here.
  width = std::max(width, line);
}

std::string LabelText(std::string_view title) { return std::string(title); }

// Two cells wider than the text: "~N~ame" has 4 visible characters and takes 6.
int LabelWidth(std::string_view title) {
  int w = 0, h = 0;
  TextInfo(title, w, h);
  return w + 2;
}

int LabelHeight(std::string_view title) {
  int w = 0, h = 0;
  TextInfo(title, w, h);
  return h;
}

namespace {

bool HasVisible(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c != '~'; });
}

// Frees the views of a list, each leaving any group it was put in.
void FreeViews(tMarkCollection& list) {
  // The list is emptied after the loop because it still holds pointers to the views just
  // destroyed.
  for (int i = list.Count() - 1; i >= 0; --i) {
    tView* v = list.ViewAt(i);
    cellui::DestroyView(v);
  }
  list.Clear();
}

}  // namespace

// ---- tVTemplate -----------------------------------------------------------------------------

tVTemplate::tVTemplate() : core::tMaster(kTemplateClass), Controls(new tMarkCollection(5, 2)) {
  // During construction this runs the base version even for a derived element, so a class with its
  // own defaults has to call them from its own constructor.
  Defaults();
}

tVTemplate::~tVTemplate() {
  if (Controls != nullptr) {
    // Emptying the list leaves its views alive. Views that no dialog has taken must be destroyed
    // through FreeControls before the element goes.
    Controls->Clear();
    core::DisposeObject(Controls);
  }
}

void tVTemplate::Done() {
  if (Controls != nullptr) {
    Controls->Clear();
    core::DisposeObject(Controls);
  }
  tMaster::Done();
}

// Order and widths form the stream format, and Load must read them in the same sequence. The views
// and MainView are not stored, since they are made anew for each dialog.
void tVTemplate::Store(core::tStream& s) {
  tMaster::Store(s);
  s.WriteStr(std::string_view(ID));
  s.WriteU16(Opt);
  s.WriteI16(Box.A.X);
  s.WriteI16(Box.A.Y);
  s.WriteI16(Box.B.X);
  s.WriteI16(Box.B.Y);
  s.WriteU16(HelpCtx);
  s.WriteU8(LabelPos);
  s.WriteStr(std::string_view(Title));
}

void tVTemplate::Load(core::tStream& s) {
  tMaster::Load(s);
  s.ReadShortStr(ID);
  Opt = s.ReadU16();
  Box.A.X = s.ReadI16();
  Box.A.Y = s.ReadI16();
  Box.B.X = s.ReadI16();
  Box.B.Y = s.ReadI16();
  HelpCtx = s.ReadU16();
  LabelPos = s.ReadU8();
  s.ReadShortStr(Title);
  MainView = -1;
  Controls->Clear();
}

// A tmSetup message carries a callback that is run on this element in place of DefaultHandler.
// With an empty callback the message ends here; without a record it takes the normal way.
void tVTemplate::DispatchById(core::tMessage& message) {
  if (message.MessageId == tmSetup && message.Extra != nullptr) {
    auto* rec = static_cast<tSetupRec*>(message.Extra);
    if (rec->Proc) rec->Proc(message, this);
    return;
  }
  DefaultHandler(message);
}

// Insert makes the child a subject first; it is then moved within the list. An index outside the
// list, which by now counts the new child, leaves it where Insert put it.
void tVTemplate::AtInsert(int index, tVTemplate* child) {
  if (child == nullptr) return;
  Insert(child);
  core::tCollection& list = Subjects();
  const int at = list.IndexOf(child);
  if (at >= 0 && index >= 0 && index < list.Count() && index != at) {
    list.AtDelete(at);
    list.AtInsert(index, child);
  }
}

void tVTemplate::SetBox(const tRect& r) {
  Box = r;
  // An explicit box takes the element out of the flow, so Place puts it at fixed page coordinates
  // instead of below the previous element.
  Opt &= uint16_t(~toFlow);
}

// Kind 0 is the whole box, 1 the input area, 2 the label and any other the frame. The kinds build
// on each other through virtual calls, so an override that changes one also shifts those derived
// from it.
void tVTemplate::GetBox(int kind, tRect& r) {
  tRect b = Box;
  // A flowing element without a box of its own takes one row of 78 columns.
  if ((Opt & toFlow) && !boxAssigned(Box)) boxTB(b, 0, 0, 78, 1);
  switch (kind) {
    case 0:
      r = b;
      return;
    case 2: {
      // Flowing elements share a fixed label width of 32, so with labels on the left their inputs
      // begin in the same column whatever the titles are.
      const int width = (Opt & toFlow) ? 32 : LabelWidth(Title);
      const int bottom = b.A.Y + ((Opt & toMultiLabel) ? LabelHeight(Title) : 1);
      tRect frame;
      bool framed = false;
      if (Opt & toFramed) {
        GetBox(3, frame);
        framed = boxAssigned(frame);
      }
      switch (LabelPos) {
        case 0:
          boxTB(r, b.A.X, b.A.Y, b.A.X + width, bottom);
          // The label lies on the frame's top line, moved one cell in to leave the corner visible.
          if (framed) core::tRect_Move(r, 1, 0);
          return;
        case 1:
          boxTB(r, b.B.X - width - 1, b.A.Y, b.B.X - 1, bottom);
          if (framed) core::tRect_Move(r, -1, 0);
          return;
        case 2: {
          // In a box from 0 to 78 a label 12 wide starts at (78 - 12) / 2 = 33.
          const int x = b.A.X + (b.B.X - b.A.X - width) / 2;
          boxTB(r, x, b.A.Y, x + width, bottom);
          return;
        }
        default:
          // With no label the box is empty at the top left corner, so the input area computed from
          // it in kind 1 covers the whole element.
          boxTB(r, b.A.X, b.A.Y, b.A.X, b.A.Y);
          return;
      }
    }
    case 1: {
      if (Opt & toFramed) {
        tRect f;
        GetBox(3, f);
        if (boxAssigned(f)) {
          // Inside a frame the input loses one cell on each side, and the label, being on the
          // frame line, takes no further room.
          core::tRect_Grow(f, -1, -1);
          r = f;
          return;
        }
      }
      tRect e, l;
      GetBox(0, e);
      GetBox(2, l);
      // A box of several rows puts the input under the label at full width; a single row puts it
      // to the label's right. The box 0,0 to 78,1 with a label of 32 gives 32,0 to 78,1, while 0,0
      // to 40,5 with a one-line label gives 0,1 to 40,5.
      if (e.B.Y - e.A.Y - 1 > 0) boxTB(r, e.A.X, l.B.Y, e.B.X, e.B.Y);
      else boxTB(r, l.B.X, l.A.Y, e.B.X, e.B.Y);
      return;
    }
    default:
      // A frame needs at least 3 columns and 2 rows; the empty box tells callers, through
      // boxAssigned, to do without one.
      if (b.B.X - b.A.X < 3 || b.B.Y - b.A.Y < 2) boxTB(r, 0, 0, 0, 0);
      else GetBox(0, r);
      return;
  }
}

// A title made up of '~' alone is kept as empty, and a longer one is cut to the 255 characters a
// short string can hold.
void tVTemplate::SetTitle(std::string_view text) {
  Title.clear();
  if (HasVisible(text)) Title = std::string(text.substr(0, 255));
}

void tVTemplate::MakeViews() { MainView = -1; }

// Works on views that already exist, so it must follow DoMakeViews. An element that carries
// toViewMode itself is left as it is.
void tVTemplate::SetViewMode() {
  if (Opt & toViewMode) return;
  for (int i = 0; i < Controls->Count(); ++i) {
    tView* v = Controls->ViewAt(i);
    v->Options &= ~uint32_t(cellui::ofSelectable);
    v->SetState(cellui::sfDisabled, true);
  }
}

void tVTemplate::SetOpt(uint16_t bits, bool on) {
  if (on) Opt |= bits;
  else Opt &= uint16_t(~bits);
}

void tVTemplate::Defaults() {
  Opt |= toFlow;
  LabelPos = 0;
}

// The element comes before its children, in list order. A subject that is no template is skipped
// together with whatever hangs below it.
void tVTemplate::ForBranch(const std::function<void(tVTemplate*)>& proc) {
  proc(this);
  for (int i = 0; i < Count(); ++i)
    if (auto* child = dynamic_cast<tVTemplate*>(At(i))) child->ForBranch(proc);
}

void tVTemplate::DoMakeViews() {
  // MakeViews is handed over as the event's default handler, which lets a handler on the element
  // take part in making the views.
  core::SendEventEx(this, kEvMakeViews, nullptr,
                    core::tEventHandler::Of<&tVTemplate::hnd_MakeViews>(this));
}

void tVTemplate::hnd_MakeViews(core::tEventCall&) { MakeViews(); }

void tVTemplate::FreeControls() {
  FreeViews(*Controls);
  MainView = -1;
}

// The closing dialog owns the views by now, so they are forgotten here and not destroyed, unlike
// in FreeControls.
void tVTemplate::hnd_CloseDialog(core::tEventCall&) {
  Controls->Clear();
  MainView = -1;
}

tView* tVTemplate::MainControl() const {
  if (MainView < 0 || MainView >= Controls->Count()) return nullptr;
  return Controls->ViewAt(MainView);
}

// Gives nullptr for a subject that is no template; tBuild raises on that, so such a child makes
// the whole dialog fail.
tVTemplate* tVTemplate::ChildAt(int index) const { return dynamic_cast<tVTemplate*>(At(index)); }

// ---- tBuild ---------------------------------------------------------------------------------

tBuild::tBuild(tVTemplate* element) : Template(element) {
  if (element == nullptr) core::Raise(core::ELog(core::EError(kMsgBadTemplate), 1));
  try {
    element->DoMakeViews();
    tMarkCollection& controls = *element->Controls;
    // An element without controls gets a frame or label just when it has toMultiLabel, as the
    // texts from MakeStatic do.
    if (controls.Count() > 0 || (element->Opt & toMultiLabel)) {
      tView* main = element->MainControl();
      if (main != nullptr && element->HelpCtx != 0) main->HelpCtx = element->HelpCtx;
      tRect frame;
      element->GetBox(3, frame);
      if ((element->Opt & toFramed) && boxAssigned(frame)) {
        // The frame takes the first place, so InsertInDialog puts it into the dialog before the
        // views it surrounds.
        controls.MarkAtInsert(0, mkFrame, new tSimpleFrame(frame, main));
        // The main control moved one place on.
        if (element->MainView >= 0) ++element->MainView;
      }
      if (HasVisible(element->Title) && element->LabelPos != 3) {
        tRect box;
        element->GetBox(2, box);
        auto* label = new cellui::tLabel(box, element->Title, main);
        // Without this bit the label does not see keys ahead of the focused view, so typing into
        // an input is not taken for the label's hot key.
        label->Options &= ~uint32_t(cellui::ofPreProcess);
        controls.MarkInsert(mkLabel, label);
      }
    }
    // Sent before measuring, so views that a handler adds or moves still count in the size.
    core::SendEvent(element, kEvViewsMade, nullptr);
    tRect u;
    // Starts inside out at the extremes, so the first view's bounds replace it entirely. With no
    // views it would give a meaningless size, hence the count test below.
    boxTB(u, 32767, 32767, -32767, -32767);
    for (int i = 0; i < controls.Count(); ++i) {
      tRect b;
      controls.ViewAt(i)->GetBounds(b);
      core::tRect_Union(u, b);
    }
    if (controls.Count() > 0) {
      // The size is kept in one byte each, so the views together must span fewer than 256 cells
      // either way.
      Width = uint8_t(u.B.X - u.A.X);
      Height = uint8_t(u.B.Y - u.A.Y);
    }
    if (element->Opt & toDisabled) {
      for (int i = 0; i < controls.Count(); ++i) {
        tView* v = controls.ViewAt(i);
        v->Options &= ~uint32_t(cellui::ofSelectable);
        v->SetState(cellui::sfDisabled, true);
      }
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the views made so far have to be freed
    // here.
    element->FreeControls();
    throw;
  }
}

void tBuild::FreeControls() {
  if (Template != nullptr) Template->FreeControls();
}

void tBuild::Rectangle(tRect& r) const { boxTB(r, X, Y, X + Width, Y + Height); }

// A flowing element goes directly under what the page holds, indented 1 column, or 2 when it has
// several rows. Any other is shifted by 2,2 from its own coordinates. On a fresh page ending at
// row 2 the default box lands at 1,2 to 79,3, so the next flows in at row 3. The page grows even
// if the caller then rejects the place.
void tBuild::Place(tRect& page, tRect& r) {
  Template->GetBox(0, r);
  if (Template->Opt & toFlow) core::tRect_Move(r, r.B.Y - r.A.Y - 1 > 0 ? 2 : 1, page.B.Y);
  else core::tRect_Move(r, 2, 2);
  core::tRect_Union(page, r);
}

void tBuild::MoveTo(cellui::tPoint p, uint8_t page) {
  X = p.X;
  Y = p.Y;
  Page = page;
}

void tBuild::InsertInDialog(tSchemaDialog* dialog) {
  tMarkCollection& controls = *Template->Controls;
  // Page 0 means AssignPages found no page for the element; unless it belongs on all pages its
  // views are freed and not shown.
  if (Page == 0 && !(Template->Opt & toAllPages)) {
    Template->FreeControls();
    return;
  }
  tRect box;
  Template->GetBox(0, box);
  // All views move by one offset, which keeps their arrangement: with the box at 0,0 and the
  // element placed at 1,5, a view at 32,0 goes to 33,5.
  const int dx = X - box.A.X, dy = Y - box.A.Y;
  core::InstallEventHandler(dialog, core::kEvClose,
                            core::tEventHandler::Of<&tVTemplate::hnd_CloseDialog>(Template));
  for (int i = 0; i < controls.Count(); ++i) {
    tView* v = controls.ViewAt(i);
    v->MoveTo(int16_t(v->Left + dx), int16_t(v->Top + dy));
    // Elements for all pages are inserted without a page number; the others are tied to the page
    // they were given.
    if (Template->Opt & toAllPages) dialog->Insert(v);
    else dialog->MultiInsert(v, Page);
  }
}

// ---- Pages and buttons ----------------------------------------------------------------------

namespace {

// The lowest edge an element may reach on a page; the button row and the border come below it.
constexpr int kPageBottom = 19;

struct tLayout {
  int width = 0;
  int height = 0;
};

// Fills pages greedily in list order and returns their number. One-row flowing elements start at
// row 2, so 17 of them end exactly at 19 and stay; the eighteenth would end at 20 and opens the
// next page.
int AssignPages(std::vector<tBuild*>& builds, tLayout& size) {
  int pages = 0;
  size_t next = 0;
  while (next < builds.size()) {
    ++pages;
    tRect page;
    boxTB(page, 2, 2, 2, 2);
    bool page_break = false;
    size_t placed_end = next;
    while (page.B.Y <= kPageBottom && placed_end < builds.size() && !page_break) {
      tBuild* b = builds[placed_end];
      tRect r;
      b->Place(page, r);
      // Leaves before MoveTo, so the element keeps no position here and is tried again on the next
      // page.
      if (page.B.Y > kPageBottom) break;
      b->MoveTo(r.A, uint8_t(pages));
      if (b->Template->Opt & toPageBreak) {
        // The element that carries the break is still on this page; what follows it goes to a new
        // one.
        page.B.Y = kPageBottom;
        page_break = true;
      }
      ++placed_end;
    }
    for (size_t i = next; i < placed_end; ++i) {
      tRect r;
      builds[i]->Rectangle(r);
      // The dialog's size comes from the measured views, not from the template boxes that decided
      // the paging.
      size.width = std::max<int>(size.width, r.B.X);
      size.height = std::max<int>(size.height, r.B.Y);
    }
    // An element too tall for an empty page stays on no page.
    next = placed_end == next ? next + 1 : placed_end;
  }
  return pages;
}

// Sizes and spaces the captioned buttons on one row, widening the dialog if they need more.
// Captions of 7, 5 and 6 made equal are 11 wide each, so the width is at least 33 + 3 + 3 = 39. In
// a width of 80 the gap is capped at 4, giving columns 1, 16 and 31, and centring adds 18.
void PlaceButtons(tMarkCollection& list, int& width, bool equal) {
  std::vector<cellui::tButton*> buttons;
  for (int i = 0; i < list.Count(); ++i)
    if (auto* b = dynamic_cast<cellui::tButton*>(list.ViewAt(i)); b != nullptr && !b->Caption.empty())
      buttons.push_back(b);
  const int count = int(buttons.size());
  if (count == 0) return;
  int sum = 0, longest = 0;
  for (auto* b : buttons) {
    const int len = cellui::CStrLen(b->Caption);
    b->GrowTo(int16_t(len + 4), 2);
    sum += len + 4;
    longest = std::max(longest, len);
  }
  const int uniform = (longest + 4) * count;
  // Equal widths are used while the row stays below 78 columns; otherwise each button keeps the
  // width of its own caption.
  if (equal && uniform + count + 3 < 78) {
    sum = uniform;
    for (auto* b : buttons) b->GrowTo(int16_t(longest + 4), 2);
  }
  width = std::max(width, sum + count + 3);
  const int gap = count < 2 ? 4 : std::min(4, std::max(1, (width - sum - 2) / (count - 1)));
  int x = 1;
  for (auto* b : buttons) {
    b->MoveTo(int16_t(x), 0);
    x += b->Width + gap;
  }
  const int row = buttons.back()->Left + buttons.back()->Width;
  if (row < width) {
    const int shift = (width - row - 1) / 2;
    for (auto* b : buttons) b->MoveTo(int16_t(b->Left + shift), 0);
  }
  bool any_default = false;
  for (auto* b : buttons) any_default = any_default || (b->ButtonFlags & cellui::bfDefault);
  // Some button must answer the default key. The flag is set after construction, so IsDefault is
  // set along with it.
  if (!any_default) {
    buttons.front()->ButtonFlags |= cellui::bfDefault;
    buttons.front()->IsDefault = 1;
  }
}

}  // namespace

// ---- tSchemaDialog --------------------------------------------------------------------------

tSchemaDialog::tSchemaDialog(tVTSchema* schema, std::string_view title, const tRect& bounds)
    : tMultiDialog(bounds, title), Schema(schema) {}

void tSchemaDialog::SelectView(tView* view) {
  if (view == nullptr) return;
  // The view's page is brought up first, since the view to be selected may lie on another one.
  if (PageCount > 0) GetNextPage(PageOf(view), false);
  view->Select();
}

// ---- tVTSchema ------------------------------------------------------------------------------

tVTSchema::tVTSchema() {
  // The kind bit is what GetMaskOwner looks for when a nested schema searches for the one around
  // it.
  SetKind(uint16_t(Kind() | kSchemaKind));
  Opt |= toCentred;
}

void tVTSchema::DefaultHandler(core::tMessage& message) {
  // The message is cleared after the dialog has run, which marks it as answered; the dialog's
  // result is not passed back.
  if (message.MessageId == tmExecute && (message.Addressee & kTemplateClass)) {
    Exec();
    ClearMessage(message);
    return;
  }
  tVTemplate::DefaultHandler(message);
}

void tVTSchema::DispatchById(core::tMessage& message) {
  // Passed on to the enclosing schema, if there is one; at the outermost schema it ends without
  // reaching DefaultHandler.
  if (message.MessageId == tmInstallOverride) {
    if (tMaster* outer = GetMaskOwner(kSchemaKind)) outer->Dispatch(message);
    return;
  }
  tVTemplate::DispatchById(message);
}

bool tVTSchema::send_FormButtons(tMarkCollection* buttons) {
  tEvent_FormButtons p{buttons, 0};
  core::SendEvent(this, kEvFormButtons, &p);
  return p.Refused == 0;
}

bool tVTSchema::send_FormCreated(tSchemaDialog* dialog) {
  tEvent_FormCreated p{dialog, 0};
  // Sent before any view is inserted, so a handler sees the bare dialog and can still refuse it.
  core::SendEvent(this, kEvFormCreated, &p);
  return p.Refused == 0;
}

void tVTSchema::hnd_DialogClosed(core::tEventCall&) { Dialog = nullptr; }

// Gives false with the buttons freed when a handler refuses. The width goes in as the elements
// need it and may come out larger; the buttons lie on row 0 until Build moves them down.
bool tVTSchema::MkButtons(int& width, tMarkCollection*& buttons) {
  buttons = new tMarkCollection(3, 2);
  auto add = [&](const char* caption, uint16_t command, uint32_t mark) {
    buttons->MarkInsert(mark, new cellui::tButton(tRect{{0, 0}, {10, 2}}, caption, command,
                                                  cellui::bfNormal));
  };
  try {
    if (!(Opt & toViewMode)) add("Принять", cellui::cmOK, mkAccept);
    // On a schema toRight asks for the delete button, whereas on an element Build reads it as
    // alignment to the right edge.
    if ((Opt & toRight) && !(Opt & toViewMode)) add("Удалить", 13, mkDelete);
    add("Отказ", cellui::cmCancel, mkCancel);
    add("Помощь", cellui::cmHelp, mkHelp);
    if (!send_FormButtons(buttons)) {
      FreeViews(*buttons);
      core::DisposeObject(buttons);
      return false;
    }
    PlaceButtons(*buttons, width, (Opt & toCentred) != 0);
  } catch (...) {
    FreeViews(*buttons);
    core::DisposeObject(buttons);
    throw;
  }
  return true;
}

bool tVTSchema::Build(tSchemaDialog*& dialog) {
  dialog = nullptr;
  Dialog = nullptr;
  std::vector<tBuild*> builds;
  tMarkCollection* buttons = nullptr;
  bool ok = false;
  // The override is on while the views are made, and each way out below sends the matching 0.
  SendInstallOverride(this, 1);
  try {
    for (int i = 0; i < Count(); ++i) builds.push_back(new tBuild(ChildAt(i)));
    tLayout size;
    const int pages = AssignPages(builds, size);
    // At most 78 + 2 = 80 columns by 19 + 4 = 23 rows, which leaves room for the border and the
    // buttons.
    int width = std::min(size.width, 78) + 2;
    const int height = std::min(size.height, kPageBottom) + 4;
    if (MkButtons(width, buttons)) {
      tRect bounds;
      boxTB(bounds, 0, 0, width, height);
      for (tBuild* b : builds) {
        // Must follow MkButtons, which may widen the dialog. At width 80 an element 40 wide is
        // centred at 20, or starts at 38 when set to the right.
        if (b->Template->Opt & toCentred) b->X = int16_t((width - b->Width) / 2);
        else if (b->Template->Opt & toRight) b->X = int16_t(width - b->Width - 2);
      }
      if (Opt & toViewMode)
        for (int i = 0; i < Count(); ++i)
          if (tVTemplate* child = ChildAt(i)) child->SetViewMode();
      dialog = new tSchemaDialog(this, cellui::ConvertCStr(Title), bounds);
      Dialog = dialog;
      core::InstallEventHandler(dialog, core::kEvClose,
                                core::tEventHandler::Of<&tVTSchema::hnd_DialogClosed>(this));
      // Passes the dialog's own events on to the schema, so a handler can be installed on the
      // template before any dialog exists.
      core::InstallEventRouter(dialog, this, cellui::kEvViewHandleEvent, kEvSchemaDialogEvent);
      dialog->Options |= cellui::ofCenterX | cellui::ofCenterY;
      dialog->EventMask |= cellui::evBroadcast | cellui::evIdle | 0x8000;
      if (HelpCtx != 0) dialog->HelpCtx = HelpCtx;
      if (send_FormCreated(dialog)) {
        for (tBuild* b : builds) b->InsertInDialog(dialog);
        for (int i = 0; i < buttons->Count(); ++i) {
          tView* v = buttons->ViewAt(i);
          tRect r;
          // The two rows just above the bottom border: at height 23 they are rows 20 and 21.
          boxTB(r, v->Left, height - 3, v->Left + v->Width, height - 1);
          v->Locate(r);
          dialog->Insert(v);
        }
        // The dialog owns the buttons now; emptying the list keeps later cleanup from destroying
        // them a second time.
        buttons->Clear();
        if (dialog->Current != nullptr) dialog->SelectNextInPage(false);
        if (pages == 1) cellui::Message(dialog, cellui::evBroadcast, cmSinglePage, 0);
        ok = true;
      }
    }
  } catch (...) {
    // The elements' views go first, leaving the dialog if they were already inserted, so that
    // destroying the dialog does not meet them again.
    for (tBuild* b : builds) b->FreeControls();
    for (tBuild* b : builds) core::DisposeObject(b);
    if (buttons != nullptr) {
      FreeViews(*buttons);
      core::DisposeObject(buttons);
    }
    if (dialog != nullptr) cellui::DestroyView(dialog);
    dialog = nullptr;
    Dialog = nullptr;
    SendInstallOverride(this, 0);
    throw;
  }
  if (!ok) {
    // A refusal undoes the build in the same order as an exception, but is reported by the result.
    for (tBuild* b : builds) b->FreeControls();
    if (buttons != nullptr) FreeViews(*buttons);
    if (dialog != nullptr) cellui::DestroyView(dialog);
    dialog = nullptr;
    Dialog = nullptr;
  }
  // The builders are needed just for the layout; on success the views live on in the dialog.
  for (tBuild* b : builds) core::DisposeObject(b);
  if (buttons != nullptr) core::DisposeObject(buttons);
  SendInstallOverride(this, 0);
  return ok;
}

// A refused build gives cmCancel, so the caller cannot tell it from a user's cancel. The dialog is
// destroyed after the modal run, so its views must not be used afterwards.
uint16_t tVTSchema::Exec() {
  tSchemaDialog* dialog = nullptr;
  if (!Build(dialog) || dialog == nullptr) return cellui::cmCancel;
  const uint16_t result = cellui::Desktop()->ExecView(dialog);
  cellui::DestroyView(dialog);
  return result;
}

// ---- tSimpleFrame ---------------------------------------------------------------------------

tSimpleFrame::tSimpleFrame(const tRect& bounds, tView* link) : tFrame(bounds), Link(link) {
  Options |= cellui::ofPreProcess | cellui::ofPostProcess;
  // The frame never takes the focus from its control, so it learns of focus changes through
  // broadcasts.
  EventMask |= cellui::evBroadcast;
}

void tSimpleFrame::Draw() {
  // The active look follows the linked control's focus and not the frame's own state.
  const bool active = Link != nullptr && (Link->State & cellui::sfFocused);
  if (active) State |= cellui::sfActive;
  else State &= uint16_t(~cellui::sfActive);
  auto* window = dynamic_cast<cellui::tWindow*>(Owner);
  if (window == nullptr) {
    tFrame::Draw();
    return;
  }
  // Drawn as a plain frame: the window's title, number and icons are not ours.
  std::string title;
  // The base drawing reads these from the owner window, so they are blanked for the call and put
  // back on both ways out.
  title.swap(window->Title);
  const uint8_t flags = window->Flags;
  const int16_t number = window->Number;
  window->Flags = 0;
  window->Number = 0;
  try {
    tFrame::Draw();
  } catch (...) {
    window->Title.swap(title);
    window->Flags = flags;
    window->Number = number;
    throw;
  }
  window->Title.swap(title);
  window->Flags = flags;
  window->Number = number;
}

void tSimpleFrame::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evBroadcast &&
      (e.Command == cellui::cmReceivedFocus || e.Command == cellui::cmReleasedFocus)) {
    // The broadcast is not cleared, so other frames can redraw as well.
    DrawView();
    return;
  }
  // Goes straight to tView, so tFrame's own event handling is left out.
  tView::HandleEvent(e);
}

// ---- Free routines --------------------------------------------------------------------------

void OptimizeCluster(const int* widths, int count, int& width, int& rows) {
  width = 0;
  rows = 0;
  if (count <= 0) return;
  for (int r = 1; r <= count; ++r) {
    int total = 0;
    for (int start = 0; start < count; start += r) {
      int column = 0;
      for (int i = start; i < std::min(count, start + r); ++i) column = std::max(column, widths[i]);
      total += column + 6;
    }
    width = total;
    rows = r;
    if (total <= 78) return;
  }
}

// The walk does not stop at a match, so among elements with the same ID the last one visited is
// returned.
tVTemplate* TemplateById(tVTemplate* root, std::string_view id) {
  if (root == nullptr) return nullptr;
  tVTemplate* found = nullptr;
  const std::string_view key = id.substr(0, 255);
  root->ForBranch([&](tVTemplate* t) {
    if (t->ID == key) found = t;
  });
  return found;
}

// Marks the last child present, so the next one added starts a new page; an empty schema is left
// unchanged.
void PageBreak(tVTemplate* schema) {
  if (schema != nullptr && schema->Count() > 0)
    if (tVTemplate* last = schema->ChildAt(schema->Count() - 1)) last->Opt |= toPageBreak;
}

bool SendTemplateMessage(tVTemplate* target, uint16_t id, void* data) {
  return core::SendMess(target, target, kTemplateClass, data, 0, id) != nullptr;
}

void SetupData(tVTemplate* element, void* table, uint32_t mask) {
  // The record lives on the stack for this call, so a receiver must copy its values and not keep
  // its address.
  tBindRec rec{table, mask};
  SendTemplateMessage(element, tmBind, &rec);
}

tVTemplate* MakeStatic(std::string_view text) {
  auto* t = new tVTemplate();
  t->SetTitle(text);
  // Makes tBuild create the label although the element has no controls, and gives it as many rows
  // as the text has lines.
  t->Opt |= toMultiLabel;
  return t;
}

// Goes backwards to the nearest page break. The element with the break closes the page before, so
// it does not count; if it is the last child the result is 0.
int LastPageHeight(tVTemplate* schema) {
  int bottom = 0;
  for (int i = schema->Count() - 1; i >= 0; --i) {
    tVTemplate* t = schema->ChildAt(i);
    if (t == nullptr) continue;
    if (t->Opt & toPageBreak) break;
    bottom = std::max<int>(bottom, t->Box.B.Y);
  }
  return bottom;
}

int AbsInsBottom(tVTemplate* schema) {
  int bottom = 0;
  for (int i = 0; i < schema->Count(); ++i)
    if (tVTemplate* t = schema->ChildAt(i); t != nullptr && (t->Opt & toAllPages))
      bottom = std::max<int>(bottom, t->Box.B.Y);
  return bottom;
}

// The receiver gets the address of a local flag, which is valid just while the message is handled.
void SendInstallOverride(tVTemplate* element, uint8_t flag) {
  core::SendMess(element, element, kTemplateClass, &flag, 0, tmInstallOverride);
}

}  // namespace dialogs
