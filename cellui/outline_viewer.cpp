// The outline viewer and the outline over a tree of texts.
//
// Stored form: the scroller's, then FocusedPos (2 bytes, little-endian).
#include <algorithm>

#include "cellui/cellui.h"

namespace cellui {

// Shows a tree as rows of text and lets keys and the mouse move the focus and open or close nodes.
// FirstThat is the one walk over the visible nodes, and drawing, counting, lookup and hit testing
// all run through it, so they agree on which node has which row number. The tree is reached only
// through virtual methods, which tOutline implements over nodes that hold texts. After nodes are
// added, opened or closed, Refresh has to run, because the scroll limits and the range of the
// focus depend on the count it makes.
VT_DEFINE_CLASS(tOutlineViewer, tScroller, 0)
VT_DEFINE_CLASS(tOutline, tOutlineViewer, 0)

namespace {
constexpr uint8_t kOutlineDialogPalette[] = {8, 0x1A, 0x1B, 0x06, 0x06, 0x06, 0x06, 0x1C, 0x1D};
constexpr uint8_t kOutlinePalette[] = {8, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x07, 0x07};
constexpr char kTreeChars[] = " \xB3\xC3\xC0\xC4\xC4+\xC4";
// While the mouse is held above or below the view, the focus moves one row on each third
// auto-repeat event.
constexpr int kAutoRepeatsPerStep = 3;
}  // namespace

tOutlineViewer::tOutlineViewer(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar)
    : tScroller(bounds, h_bar, v_bar) {
  GrowMode = gfGrowHiX | gfGrowHiY;
}

core::PString tOutlineViewer::GetPalette() const {
  return dynamic_cast<const tDialog*>(Owner) ? kOutlineDialogPalette : kOutlinePalette;
}

void tOutlineViewer::Store(core::tStream& s) {
  tScroller::Store(s);
  s.WriteI16(FocusedPos);
}

// Reads in the order Store writes. A negative position is refused as a read error; one that is too
// large is not caught here but is cut to the last row by the next AdjustFocus.
void tOutlineViewer::Load(core::tStream& s) {
  tScroller::Load(s);
  FocusedPos = s.ReadI16();
  if (FocusedPos < 0) s.RaiseException(core::stReadError, 0);
}

// A parent is visited before its children, and the root has position 0. A test that always returns
// false therefore sees all the visible nodes, which is how Refresh and Draw use the walk. A leaf
// gets ovExpanded alone, an open parent ovExpanded and ovChildren, and a collapsed parent neither.
tOutlineViewer::tNodePtr tOutlineViewer::FirstThat(const tNodeTest& test) {
  tNodePtr root = GetRoot();
  if (root == nullptr) return nullptr;
  int position = -1;
  // Depth-first; collapsed subtrees are not entered.
  std::function<tNodePtr(tNodePtr, int, uint32_t, bool)> visit =
      [&](tNodePtr node, int level, uint32_t lines, bool last) -> tNodePtr {
    const bool children = HasChildren(node);
    const bool expanded = children && IsExpanded(node);
    uint8_t flags = last ? ovLast : 0;
    if (expanded) flags |= ovChildren;
    if (!children || expanded) flags |= ovExpanded;
    ++position;
    if (test(node, level, position, lines, flags)) return node;
    if (!expanded) return nullptr;
    const int n = GetNumChildren(node);
    // A node that is not a last child sets the bit of its own level for its descendants, so a line
    // runs past them to its next sibling. A first child at level 1 with a sibling passes on bit 1,
    // value 2. From level 32 on no bit is added, since shifting a 32-bit value that far is
    // undefined.
    const uint32_t child_lines = last || level >= 32 ? lines : lines | (uint32_t(1) << level);
    for (int i = 0; i < n; ++i) {
      tNodePtr child = GetChild(node, i);
      if (child == nullptr) continue;
      if (tNodePtr found = visit(child, level + 1, child_lines, i == n - 1)) return found;
    }
    return nullptr;
  };
  return visit(root, 0, 0, true);
}

// Walks from the root on each call, so the cost grows with the position; null when no visible row
// has that number.
tOutlineViewer::tNodePtr tOutlineViewer::GetNode(int pos) {
  return FirstThat([pos](tNodePtr, int, int p, uint32_t, uint8_t) { return p == pos; });
}

// 0 is also the position of the root, so this result alone does not tell a hidden node from the
// root.
int tOutlineViewer::GetIndex(tNodePtr node) {
  int index = 0;
  FirstThat([&](tNodePtr n, int, int p, uint32_t, uint8_t) {
    if (n != node) return false;
    index = p;
    return true;
  });
  return index;
}

// Changes the nodes only; the caller has to call Refresh afterwards, as HandleKey does.
void tOutlineViewer::ExpandAll(tNodePtr node) {
  if (node == nullptr || !HasChildren(node)) return;
  Adjust(node, true);
  const int n = GetNumChildren(node);
  for (int i = 0; i < n; ++i) ExpandAll(GetChild(node, i));
}

// Each level takes one bit off the low end of `lines`, so bit 0 belongs to the leftmost column. An
// end_width of 1 gives only the open or closed mark, 2 puts the branch before it, and 3 or more
// adds one dash between them.
std::string tOutlineViewer::CreateGraph(int level, uint32_t lines, uint8_t flags, int lev_width,
                                        int end_width, const char* chars) {
  std::string out;
  for (int i = 0; i < level; ++i, lines >>= 1) {
    out += (lines & 1) ? chars[1] : chars[0];
    out.append(size_t(std::max(lev_width - 1, 0)), ' ');
  }
  if (end_width > 1) out += (flags & ovLast) ? chars[3] : chars[2];
  if (end_width > 2) out += (flags & ovChildren) ? chars[5] : chars[4];
  out += (flags & ovExpanded) ? chars[7] : chars[6];
  return out;
}

// Dropping the first two characters leaves 3 * level + 1 columns: only the mark for the root, four
// columns at level 1. The graph is never shorter than three characters, so the cut stays within
// the string.
std::string tOutlineViewer::GetGraph(int level, uint32_t lines, uint8_t flags) {
  return CreateGraph(level, lines, flags, 3, 3, kTreeChars).substr(2);
}

void tOutlineViewer::Refresh() {
  int count = 0;
  int widest = 0;
  FirstThat([&](tNodePtr node, int level, int, uint32_t lines, uint8_t flags) {
    ++count;
    widest = std::max<int>(widest, int(GetGraph(level, lines, flags).size() + GetText(node).size()));
    return false;
  });
  // The limit has to be set first, because AdjustFocus clamps against Limit.Y.
  SetLimit(widest, count);
  AdjustFocus(FocusedPos);
}

// The lower bound is applied last so that an empty tree, where Limit.Y - 1 is -1, still gives
// position 0. Callers may therefore pass positions out of range.
void tOutlineViewer::AdjustFocus(int pos) {
  pos = std::min(pos, Limit.Y - 1);
  pos = std::max(pos, 0);
  if (pos != FocusedPos) Focused(pos);
  ScrollTo(Delta.X, pos);
}

void tOutlineViewer::ScrollTo(int32_t x, int32_t y) {
  tScroller::ScrollTo(x, y);
  // The focus is the row under the cursor: with Delta.Y 10 and Cursor.Y 3 it becomes 13. Scrolling
  // by other means than AdjustFocus thus moves the focus too.
  FocusedPos = int16_t(Delta.Y + Cursor.Y);
}

void tOutlineViewer::DoSetState(uint16_t flag, bool enable) {
  const bool was = GetState(sfFocused);
  tScroller::DoSetState(flag, enable);
  // Draw colours the focused row by sfFocused, so a repaint is needed only when that state really
  // changed.
  if ((flag & sfFocused) && was != GetState(sfFocused)) DrawView();
}

void tOutlineViewer::Draw() {
  if (Width <= 0 || Height <= 0) return;
  const uint16_t normal = GetColor(0x0101);
  const int skip = std::max<int32_t>(Delta.X, 0);
  // A row is built from column 0 and written from `skip`, so the buffer must reach at least skip +
  // Width cells. With Delta.X 5 and Width 40, cells 5 to 44 are shown.
  std::vector<uint16_t> line(size_t(skip) + size_t(Width) + 512 + kMaxCells);
  int drawn = 0;
  FirstThat([&](tNodePtr node, int level, int p, uint32_t lines, uint8_t flags) {
    // Returning true past the bottom row ends the walk; rows above the view are still walked, as
    // only that gives their successors a position.
    if (p >= Delta.Y + Height) return true;
    if (p < Delta.Y) return false;
    uint16_t color;
    if (p == FocusedPos && GetState(sfFocused)) color = GetColor(0x0202);
    else if (IsDisabled(p)) color = GetColor(0x0808);
    else if (IsSelected(p)) color = GetColor(0x0707);
    else color = normal;
    std::string text = GetText(node);
    // The tildes make MoveCStr use the other colour of the pair for the text of a collapsed node.
    // The graph is put in front afterwards and so keeps the first colour.
    if (!(flags & ovExpanded)) text = "~" + text + "~";
    text = GetGraph(level, lines, flags) + text;
    std::fill(line.begin(), line.end(), uint16_t(uint8_t(color) << 8 | ' '));
    const size_t room = line.size() - kMaxCells;
    if (size_t(CStrLen(text)) > room) text.resize(room);
    MoveCStr(line.data(), text, color);
    WriteLine(0, p - Delta.Y, Width, 1, line.data() + skip);
    drawn = p - Delta.Y + 1;
    return false;
  });
  std::vector<uint16_t> blank(size_t(Width) + kMaxCells);
  MoveChar(blank.data(), ' ', uint8_t(normal), Width);
  for (int y = drawn; y < Height; ++y) WriteLine(0, y, Width, 1, blank.data());
}

// Follows the mouse until the button is released. The double-click mark is saved first because the
// loop refills the event. Only a press without later move or repeat events counts as a click that
// can toggle a node.
void tOutlineViewer::TrackMouse(TEvent& e) {
  const bool dbl = e.Double != 0;
  int events = 0;
  int autos = 0;
  tPoint local;
  SetCapture();
  // The destructor gives the capture back even if an exception leaves the loop.
  struct Release {
    tView* v;
    ~Release() { v->ReleaseCapture(); }
  } release{this};
  do {
    ++events;
    tPoint at{int16_t(e.X), int16_t(e.Y)};
    MakeLocal(at, local);
    int pos = FocusedPos;
    if (MouseInView(at)) {
      pos = Delta.Y + local.Y;
    } else if (e.What == evMouseAuto && ++autos % kAutoRepeatsPerStep == 0) {
      if (local.Y < 0) pos = FocusedPos - 1;
      else if (local.Y >= Height) pos = FocusedPos + 1;
    }
    if (pos != FocusedPos) {
      AdjustFocus(pos);
      DrawView();
    }
  } while (MouseEvent(e, evMouseMove | evMouseAuto));
  if (dbl) {
    Selected(FocusedPos);
  } else if (events == 1) {
    // A click on the tree lines of the focused row opens or closes the node.
    int graph = 0;
    tNodePtr node = FirstThat([&](tNodePtr, int level, int p, uint32_t lines, uint8_t flags) {
      if (p != FocusedPos) return false;
      graph = int(GetGraph(level, lines, flags).size());
      return true;
    });
    if (node != nullptr && local.X + Delta.X < graph) {
      Adjust(node, !IsExpanded(node));
      Refresh();
      DrawView();
    }
  }
  ClearEvent(e);
}

// Home and End go to the first and last row of the view, Ctrl-PgUp and Ctrl-PgDn to the ends of
// the tree. `pos` may leave the valid range here, since AdjustFocus clamps it at the end. An
// unknown key returns false with the event uncleared, so that others can still handle it.
bool tOutlineViewer::HandleKey(TEvent& e) {
  int pos = FocusedPos;
  const char ch = char(e.KeyCode & 0xFF);
  switch (e.KeyCode) {
    case kbHome: pos = Delta.Y; break;
    case kbEnd: pos = Delta.Y + Height - 1; break;
    case kbUp: --pos; break;
    case kbDown: ++pos; break;
    case kbPgUp: pos -= Height - 1; break;
    case kbPgDn: pos += Height - 1; break;
    case kbCtrlPgUp: pos = 0; break;
    case kbCtrlPgDn: pos = Limit.Y - 1; break;
    case kbLeft:
    case kbRight: {
      const int32_t x =
          std::clamp<int32_t>(Delta.X + (e.KeyCode == kbLeft ? -1 : 1), 0, std::max(Limit.X, 0));
      if (HScrollBar) HScrollBar->SetValue(x);
      else Delta.X = x;
      break;
    }
    case kbDel: DeleteNode(FocusedPos); break;
    default:
      if (ch == ' ') {
        Selected(FocusedPos);
      } else if (ch == '*' || ch == '+' || ch == '-') {
        tNodePtr node = GetNode(FocusedPos);
        if (node != nullptr) {
          if (ch == '*') ExpandAll(node);
          else Adjust(node, ch == '+');
        }
        Refresh();
      } else {
        return false;
      }
  }
  ClearEvent(e);
  AdjustFocus(pos);
  DrawView();
  return true;
}

// The scroller goes first, and e.What is tested after it, so an event it has cleared is not
// handled twice.
void tOutlineViewer::HandleEvent(TEvent& e) {
  tScroller::HandleEvent(e);
  if (e.What == evMouseDown) {
    TrackMouse(e);
  } else if (e.What == evKeyDown) {
    HandleKey(e);
  } else if (e.What == evBroadcast && e.Command == cmGetSelection && e.Info != 0) {
    // For cmGetSelection the sender must pass the address of a std::string in Info; it receives up
    // to 255 bytes of the focused node's text, or an empty string when there is no node.
    tNodePtr node = GetNode(Delta.Y + Cursor.Y);
    *reinterpret_cast<std::string*>(e.Info) = node ? GetText(node).substr(0, 255) : std::string();
    ClearEvent(e);
  }
}

// ---- Outline over a tree of texts -----------------------------------------------------------

tOutlineNode* tOutlineNode::Add(std::string_view text, bool expanded) {
  // Nodes live on the heap, so the returned pointer stays valid when later additions make the
  // vector grow.
  Children.push_back(std::make_unique<tOutlineNode>());
  tOutlineNode* child = Children.back().get();
  child->Text = text;
  child->Expanded = expanded;
  return child;
}

tOutline::tOutline(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar,
                   std::unique_ptr<tOutlineNode> root)
    : tOutlineViewer(bounds, h_bar, v_bar), Root(std::move(root)) {
  // Refresh calls virtual methods of this class and needs Root, so it can run only here and not in
  // the base constructor.
  Refresh();
}

namespace {
tOutlineNode* AsNode(void* node) { return static_cast<tOutlineNode*>(node); }
}  // namespace

void tOutline::Adjust(tNodePtr node, bool expand) {
  if (node) AsNode(node)->Expanded = expand;
}

// A bad index or a null node gives null, which FirstThat skips and ExpandAll ignores.
tOutlineViewer::tNodePtr tOutline::GetChild(tNodePtr node, int i) {
  if (node == nullptr || i < 0 || size_t(i) >= AsNode(node)->Children.size()) return nullptr;
  return AsNode(node)->Children[size_t(i)].get();
}

int tOutline::GetNumChildren(tNodePtr node) {
  return node ? int(AsNode(node)->Children.size()) : 0;
}

std::string tOutline::GetText(tNodePtr node) { return node ? AsNode(node)->Text : std::string(); }

// Expanded may be true for a node without children, so FirstThat asks HasChildren before it asks
// this.
bool tOutline::IsExpanded(tNodePtr node) { return node && AsNode(node)->Expanded; }

}  // namespace cellui
