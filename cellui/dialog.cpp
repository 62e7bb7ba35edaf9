// The modal dialog window, the push button and the static, formatted and label texts.
#include <algorithm>
#include <cstdio>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/object_stream.h"
#include "core/object_stream_format.h"
#include "core/static_text.h"
#include "core/stream_registry.h"
#include "platform/env.h"

namespace cellui {

// Runs dialogs and their simplest controls. A pressed tButton queues its command or broadcasts it
// to its owner; tDialog turns Esc into a cancel command and Enter into a broadcast that the
// current default button answers, and it ends its modal run on a closing command. The text views
// share LayOutText for line breaking, and tParamText fills its format with parameters before
// drawing. A tLabel follows the state of its linked view through event handlers, which must be
// taken off before either of the two goes away.
VT_DEFINE_CLASS(tDialog, tWindow, 10)
VT_DEFINE_CLASS(tButton, tView, 12)
VT_DEFINE_CLASS(tStaticText, tView, 17)
VT_DEFINE_CLASS(tLabel, tStaticText, 18)
VT_DEFINE_CLASS(tParamText, tStaticText, 20)

namespace {

// Entries above the application palette's 94 stay as they are and show in the error colour.
constexpr uint8_t kDialogPalette0[] = {32, 8,  9,  10, 11, 12, 13, 14, 15, 73, 74, 75,
                                       76, 85, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
                                       87, 88, 89, 90, 91, 92, 92, 94, 95};
// Byte 0 is the palette's length, so p[1] is colour 1. Colours 1 to 32 map to 96 to 127.
constexpr auto kDialogPalette1 = [] {
  std::array<uint8_t, 33> p{};
  p[0] = 32;
  for (int i = 0; i < 32; ++i) p[size_t(i) + 1] = uint8_t(96 + i);
  return p;
}();
// Colours 1 to 32 map to 32 to 63, and colours 33 to 39 to 88 to 94.
constexpr auto kDialogPalette2 = [] {
  std::array<uint8_t, 40> p{};
  p[0] = 39;
  for (int i = 0; i < 32; ++i) p[size_t(i) + 1] = uint8_t(32 + i);
  for (int i = 0; i < 7; ++i) p[size_t(i) + 33] = uint8_t(88 + i);
  return p;
}();
constexpr uint8_t kButtonPalette[] = {8, 10, 11, 12, 13, 14, 14, 14, 15};
constexpr uint8_t kStaticTextPalette[] = {1, 6};
constexpr uint8_t kLabelPalette[] = {5, 7, 8, 9, 9, 13};
constexpr uint8_t kPostProcess = 2;

uint16_t MakeCell(uint8_t c, uint8_t attr) { return uint16_t(c | (attr << 8)); }
void PaintAttr(uint16_t& cell, uint8_t attr) { cell = uint16_t((cell & 0xFF) | (attr << 8)); }

// The lines of a static text at a width, as the rows show them.
void LayOutText(std::string_view text, int width, bool hot_keys, std::vector<std::string>& lines,
                std::vector<int>& offsets, int rows) {
  // The same record goes back into GetLineInfo for each line and carries the position in the text
  // from one to the next.
  core::tStaticLineInfo info;
  info.Width = std::max(width, 1);
  info.HotKeys = hot_keys ? 1 : 0;
  for (int y = 0; y < rows && core::GetLineInfo(text, info); ++y) {
    // Start counts from 1, the string view from 0.
    std::string line(text.substr(size_t(info.Start - 1), size_t(info.Length)));
    lines.push_back(line);
    // Centring uses the visible length, which can differ from the byte length when hot key marks
    // are present. A visible length of 5 in a width of 20 is indented by 7; a line wider than the
    // view starts at 0.
    offsets.push_back(info.Centred ? std::max(0, (width - info.VisibleLength) / 2) : 0);
  }
}

// The Alt combination matches in whatever phase the owner is. The plain letter counts only in the
// post-process phase or when focused, so a focused input line gets the typed letter first. The
// typed character is upper-cased before the comparison, so hot has to be upper case already.
bool KeyIsHot(const TEvent& e, char hot, const tGroup* owner, bool focused) {
  if (hot == 0) return false;
  if (e.KeyCode == GetAltCode(hot)) return true;
  char c = char(e.KeyCode & 0xFF);
  // Keys without a character have a zero low byte.
  if (c == 0) return false;
  return ((owner != nullptr && owner->Phase == kPostProcess) || focused) &&
         core::UpCase(c) == hot;
}

}  // namespace

// ---- Dialog ---------------------------------------------------------------------------------

tDialog::tDialog() = default;

tDialog::tDialog(const tRect& bounds, std::string_view title) : tWindow(bounds, title, 0) {
  Flags = wfMove | wfClose;
  Palette = 2;
  GrowMode = 0;
  HelpCtx = 900;
}

tDialog* tDialog::tCreate() {
  auto* d = new tDialog(tRect{{0, 0}, {20, 10}}, "Диалог");
  d->AfterConstruction();
  return d;
}

core::PString tDialog::GetPalette() const { return DialogPalette(Palette); }

// Values other than 0 and 1 get the last palette, so an odd number still yields usable colours.
core::PString DialogPalette(int16_t palette) {
  switch (palette) {
    case 0: return kDialogPalette0;
    case 1: return kDialogPalette1.data();
    default: return kDialogPalette2.data();
  }
}

void tDialog::HandleEvent(TEvent& e) {
  // The window and its controls go first: a control that uses Enter or Esc itself clears the
  // event, and the test below then fails.
  tWindow::HandleEvent(e);
  if (e.What == evKeyDown && (e.KeyCode == kbEsc || e.KeyCode == kbEnter)) {
    TEvent put;
    put.What = e.KeyCode == kbEsc ? uint16_t(evCommand) : uint16_t(evBroadcast);
    put.Command = e.KeyCode == kbEsc ? uint16_t(cmCancel) : uint16_t(cmDefault);
    // Queued rather than acted on here, so the new event takes the normal path through the views.
    PutEvent(put);
    ClearEvent(e);
  } else if (e.What == evCommand && e.Command >= cmOK && e.Command <= cmNo &&
             (State & sfModal)) {
    // The test relies on the closing commands being numbered without a gap from cmOK to cmNo. A
    // dialog that is not modal leaves them for others.
    EndModal(e.Command);
    ClearEvent(e);
  }
}

void tDialog::DoSetState(uint16_t flag, bool enable) {
  tWindow::DoSetState(flag, enable);
  if ((flag & sfExposed) && enable) SetComeBackgroundTime();
}

// ---- Button ---------------------------------------------------------------------------------

tButton::tButton() = default;

tButton::tButton(const tRect& bounds, std::string_view caption, uint16_t command,
                 uint8_t flags)
    : tView(bounds), Caption(caption), Command(command), ButtonFlags(flags) {
  Options |= ofSelectable | ofFirstClick | ofPreProcess | ofPostProcess;
  EventMask |= evBroadcast;
  // Set directly, without SetState, since the button has no owner and is not on screen yet.
  if (!CommandEnabled(command)) State |= sfDisabled;
  IsDefault = (flags & bfDefault) ? 1 : 0;
}

tButton* tButton::tCreate() {
  auto* b = new tButton(tRect{{0, 0}, {10, 2}}, "Кнопка", 0, bfNormal);
  b->AfterConstruction();
  return b;
}

core::PString tButton::GetPalette() const { return kButtonPalette; }

void tButton::Draw() { DrawState(Pressed != 0); }

// The right column and the bottom row belong to the shadow, as does column 0. A 10 by 2 button has
// one face row with its face in columns 1 to 8. When down, the face moves one column right and
// covers the right shadow.
void tButton::DrawState(bool down) {
  const bool markers = ViewSettings().ShowMarkers;
  const int w = Width, h = Height, s = w - 1;
  if (w <= 0 || h <= 0) return;
  uint16_t color;
  if (State & sfDisabled) {
    color = GetColor(0x0404);
  } else {
    // A colour pair: the low byte picks the face and caption colour, the high byte the colour of
    // the marked letter.
    color = GetColor(0x0501);
    if (State & sfActive) {
      // Selection outranks being the default, and both show only while the button is active.
      if (State & sfSelected) color = GetColor(0x0703);
      else if (IsDefault) color = GetColor(0x0602);
    }
  }
  uint8_t shadow = uint8_t(GetColor(8));
  std::vector<uint16_t> b(size_t(w) + kMaxCells);
  for (int y = 0; y + 1 < h; ++y) {
    MoveChar(b.data(), ' ', uint8_t(color), w);
    PaintAttr(b[0], shadow);
    int face;
    if (down) {
      PaintAttr(b[1], shadow);
      face = 2;
    } else {
      b[size_t(s)] = MakeCell(markers ? ' ' : (y == 0 ? 220 : 219), shadow);
      face = 1;
    }
    // Picks the middle face row: row 0 for heights 2 and 3, row 1 for height 4.
    if (y == h / 2 - 1 && !Caption.empty()) {
      // For width 10 s is 9, so a caption of 6 cells gives (9 - 6 - 1) / 2 = 1 and starts at
      // column 2 of a raised button. A long caption starts at offset 1.
      int at = (ButtonFlags & bfLeftJust) ? 1 : std::max(1, (s - CStrLen(Caption) - 1) / 2);
      if (face + at < w) {
        // Composed in a buffer of its own and then cut, so a caption longer than the button can't
        // run past the row.
        std::vector<uint16_t> cap(Caption.size() + kMaxCells);
        MoveCStr(cap.data(), Caption, color);
        int n = std::min(CStrLen(Caption), w - face - at);
        std::copy_n(cap.begin(), std::max(n, 0), b.begin() + face + at);
      }
      if (markers && !down) {
        // Index of a marker pair, left then right: 0 for selected, 2 for default, 4 for the rest.
        int m = (State & sfSelected) ? 0 : IsDefault ? 2 : 4;
        b[0] = MakeCell(uint8_t(kMarkers[m]), uint8_t(b[0] >> 8));
        b[size_t(s)] = MakeCell(uint8_t(kMarkers[m + 1]), uint8_t(b[size_t(s)] >> 8));
      }
    }
    if (markers && !down && w > 2) {
      b[1] = MakeCell('[', uint8_t(b[1] >> 8));
      b[size_t(s - 1)] = MakeCell(']', uint8_t(b[size_t(s - 1)] >> 8));
    }
    WriteLine(0, y, w, 1, b.data());
  }
  MoveChar(b.data(), ' ', shadow, 2);
  // Two blanks and s - 1 further cells make up the full width w.
  MoveChar(b.data() + 2, (markers || down) ? ' ' : char(223), shadow, std::max(s - 1, 0));
  WriteLine(0, h - 1, w, 1, b.data());
}

void tButton::PressVisually(TEvent& e) {
  DrawState(true);
  // Long enough for the eye to see the button go down; nobody sees a headless screen.
  if (ScreenWatched()) platform::GetEnv().SleepMillis(75);
  try {
    Press();
  } catch (...) {
    // Raised again even when the command's handling throws, or the button would stay drawn as
    // pressed.
    DrawState(false);
    throw;
  }
  DrawState(false);
  // Cleared so that the key or broadcast that pressed this button presses no other.
  ClearEvent(e);
}

void tButton::HandleEvent(TEvent& e) {
  // The face without its shadow; the B edges are exclusive.
  tRect click{{1, 0}, {int16_t(Width - 1), int16_t(Height - 1)}};
  if (e.What == evMouseDown) {
    tPoint local;
    MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
    // A click on the shadow is swallowed before the base class sees it, so it neither presses nor
    // focuses the button.
    if (!core::tRect_Contains(click, local)) ClearEvent(e);
  }
  // Without bfGrabFocus the base class does not get the event, so a click presses the button but
  // leaves the focus where it was.
  if (ButtonFlags & bfGrabFocus) tView::HandleEvent(e);
  switch (e.What) {
    case evMouseDown: {
      if (!(State & sfDisabled)) {
        // One column more while tracking, because the pressed face sits one column further right.
        ++click.B.X;
        bool down = false;
        SetCapture();
        do {
          tPoint local;
          MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
          bool in = core::tRect_Contains(click, local);
          // Redraws only when the mouse crosses the edge. Since down starts as false, the first
          // pass draws the button pressed.
          if (in != down) {
            down = in;
            DrawState(down);
          }
        } while (MouseEvent(e, evMouseMove));
        // Released before Press, so whatever the press sets off does not run with the mouse still
        // captured.
        ReleaseCapture();
        // Letting go outside the face cancels the press.
        if (down) {
          Press();
          DrawState(false);
        }
      }
      ClearEvent(e);
      break;
    }
    case evKeyDown: {
      if (!(State & sfVisible)) break;
      char hot = HotKey(Caption);
      bool space = (State & sfFocused) && char(e.KeyCode & 0xFF) == ' ';
      // Focus is passed as false: a focused button answers to the space bar, while its plain
      // letter still waits for the post-process phase.
      if (KeyIsHot(e, hot, Owner, false) || space) PressVisually(e);
      break;
    }
    case evBroadcast:
      switch (e.Command) {
        case cmDefault:
          if (IsDefault) PressVisually(e);
          break;
        case cmCommandSetChanged:
          SetState(sfDisabled, !CommandEnabled(Command));
          DrawView();
          break;
        case cmGrabDefault:
        case cmReleaseDefault:
          if (ButtonFlags & bfDefault) {
            // A button built as the default steps back while another one holds the role, and takes
            // it again on release.
            IsDefault = e.Command == cmReleaseDefault;
            DrawView();
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// Lends the default role to a focused button: the broadcast makes the built-in default give way,
// so Enter presses the focused one. Losing the focus sends the release. A button built with
// bfDefault returns at once, as it follows these broadcasts instead.
void tButton::MakeDefault(bool enable) {
  if (ButtonFlags & bfDefault) return;
  Message(Owner, evBroadcast, enable ? cmGrabDefault : cmReleaseDefault,
          reinterpret_cast<uintptr_t>(this));
  IsDefault = enable;
  DrawView();
}

void tButton::DoSetState(uint16_t flag, bool enable) {
  tView::DoSetState(flag, enable);
  if (flag & (sfSelected | sfActive)) DrawView();
  if (flag & sfFocused) MakeDefault(enable);
}

void tButton::Press() {
  // Sent first, so that input lines can record their history before the command acts.
  Message(Owner, evBroadcast, cmRecordHistory, 0);
  if (ButtonFlags & bfBroadcast) {
    Message(Owner, evBroadcast, Command, reinterpret_cast<uintptr_t>(this));
  } else {
    TEvent e;
    e.What = evCommand;
    e.Command = Command;
    // The queued event carries this button's address, so the button has to outlive the handling of
    // a command whose receiver uses Info.
    e.Info = reinterpret_cast<uintptr_t>(this);
    PutEvent(e);
  }
}

// Stored form: the view, Caption (short string), Command (2), ButtonFlags (1), IsDefault (1).
void tButton::Store(core::tStream& s) {
  tView::Store(s);
  s.WriteStr(std::string_view(Caption));
  s.WriteU16(Command);
  s.WriteU8(ButtonFlags);
  s.WriteU8(IsDefault);
}

void tButton::Load(core::tStream& s) {
  tView::Load(s);
  s.ReadShortStr(Caption);
  Command = s.ReadU16();
  ButtonFlags = s.ReadU8();
  IsDefault = s.ReadU8();
  // The stored disabled bit is overruled by the command set in force now, which may differ from
  // the one at the time of storing.
  if (CommandEnabled(Command)) State &= uint16_t(~sfDisabled);
  else State |= sfDisabled;
}

// ---- Static text ----------------------------------------------------------------------------

tStaticText::tStaticText() = default;
tStaticText::tStaticText(const tRect& bounds, std::string_view text)
    : tView(bounds), Text(text) {}

core::PString tStaticText::GetPalette() const { return kStaticTextPalette; }

void tStaticText::Draw() {
  uint8_t color = uint8_t(GetColor(1));
  std::string text;
  // Fetched through GetText instead of read from Text, so that tParamText can supply its filled-in
  // format.
  GetText(text);
  std::vector<std::string> lines;
  std::vector<int> offsets;
  LayOutText(text, Width, false, lines, offsets, Height);
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  for (int y = 0; y < Height; ++y) {
    // Rows below the last line are blanked too, which wipes a longer earlier text.
    MoveChar(b.data(), ' ', color, Width);
    if (size_t(y) < lines.size()) {
      std::string line = lines[size_t(y)].substr(0, size_t(std::max(0, Width - offsets[size_t(y)])));
      MoveStr(b.data() + offsets[size_t(y)], line, color);
    }
    WriteLine(0, y, Width, 1, b.data());
  }
}

// Stored form: the view, then a block of version 1 holding Text as a long string; the older
// form holds a short string without a block.
void tStaticText::Store(core::tStream& s) {
  tView::Store(s);
  // Start marks the block's beginning; CommitDataWrite needs it to complete the block once the
  // text is written.
  int32_t start = core::PrepareDataWrite(s);
  s.WriteAnsiStr(Text);
  core::CommitDataWrite(s, start, 1);
}

void tStaticText::Load(core::tStream& s) {
  tView::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  if (v.Version == core::stream_format::kNoVersion) {
    s.ReadShortStr(Text);
    return;
  }
  if (v.Version == 1) s.ReadAnsiStr(Text);
  // Moves to the block's end whatever the version, so an unknown block is skipped and the fields
  // stored after it, such as ParamCount, are read from the right place.
  s.Seek(v.End);
}

// ---- Formatted text -------------------------------------------------------------------------

tParamText::tParamText() = default;
tParamText::tParamText(const tRect& bounds, std::string_view format, uint16_t param_count)
    : tStaticText(bounds, format), ParamCount(param_count) {}

// Keeps the pointer and copies nothing: the array must hold ParamCount entries and stay alive as
// long as the view may draw.
void tParamText::SetData(const void* rec) {
  Params = static_cast<const tParam*>(rec);
  DrawView();
}

void tParamText::GetText(std::string& out) {
  out = FormatParams(Text, Params, Params ? ParamCount : 0);
}

// Expands %d, %x, %c and %s with optional '-', width and precision. The format "%-5d|%3s" with 42
// and "ab" gives "42   | ab". Types are checked through the variant, so a mismatch yields a
// substitute value instead of misread memory.
std::string FormatParams(std::string_view format, const tParam* params, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool left = false;
    if (format[j] == '-') left = true, ++j;
    int width = 0, prec = -1;
    // The bound keeps the number from overflowing. In "%12345d" the width stops at 1234, the 5 is
    // then taken for the conversion letter, and the whole is copied as written.
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 1000)
      width = width * 10 + (format[j++] - '0');
    if (j < format.size() && format[j] == '.') {
      // A point without digits means precision 0, so "%.s" gives an empty field.
      prec = 0;
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && prec < 1000)
        prec = prec * 10 + (format[j++] - '0');
    }
    if (j >= format.size()) {  // an unfinished conversion stays as written
      out += format.substr(i);
      break;
    }
    // Folds the letter to lower case; the original is looked at again below to tell X from x.
    char kind = char(format[j] | 0x20);
    if (kind != 'd' && kind != 'x' && kind != 'c' && kind != 's') {
      // An unknown conversion is copied as it stands and uses up no parameter.
      out += format.substr(i, j - i + 1);
      i = j;
      continue;
    }
    std::string field;
    // A missing parameter leaves the field empty, yet it is still padded: "%5d" becomes five
    // blanks.
    if (next < count) {
      const tParam& p = params[next];
      const int64_t* n = std::get_if<int64_t>(&p);
      const std::string* t = std::get_if<std::string>(&p);
      char buf[64];
      switch (kind) {
        case 'd':
          // The precision is at least 1 because printf prints nothing for the value 0 at precision
          // 0. A string parameter counts as 0 here.
          std::snprintf(buf, sizeof buf, "%.*lld", std::max(prec, 1), (long long)(n ? *n : 0));
          field = buf;
          break;
        case 'x':
          std::snprintf(buf, sizeof buf, (format[j] == 'X') ? "%.*llX" : "%.*llx",
                        std::max(prec, 1), (unsigned long long)(n ? *n : 0));
          field = buf;
          break;
        case 'c':
          // Takes an integer as a character code, or the first character of a string, or else a
          // blank.
          field = std::string(1, n ? char(*n) : (t && !t->empty() ? (*t)[0] : ' '));
          break;
        case 's':
          field = t ? *t : std::string();
          if (prec >= 0 && size_t(prec) < field.size()) field.resize(size_t(prec));
          break;
      }
    }
    ++next;
    if (int(field.size()) < width) {
      std::string pad(size_t(width) - field.size(), ' ');
      field = left ? field + pad : pad + field;
    }
    out += field;
    i = j;
  }
  return out;
}

// Stored form: the static text, then ParamCount (2). The parameters are not stored.
void tParamText::Store(core::tStream& s) {
  tStaticText::Store(s);
  s.WriteU16(ParamCount);
}

void tParamText::Load(core::tStream& s) {
  tStaticText::Load(s);
  ParamCount = s.ReadU16();
}

// ---- Label ----------------------------------------------------------------------------------

tLabel::tLabel() = default;

tLabel::tLabel(const tRect& bounds, std::string_view text, tView* link)
    : tStaticText(bounds, text) {
  // Both phases are needed for KeyIsHot: Alt with the letter before the focused view, the plain
  // letter after it.
  Options |= ofPreProcess | ofPostProcess;
  EventMask |= evBroadcast;
  SetLink(link);
}

tLabel* tLabel::tCreate() {
  auto* l = new tLabel(tRect{{0, 0}, {10, 2}}, "Метка", nullptr);
  l->AfterConstruction();
  return l;
}

// Otherwise the linked view would keep calling handlers on a deleted label.
tLabel::~tLabel() { Unhook(); }

core::PString tLabel::GetPalette() const { return kLabelPalette; }

// Works from hooked_, not Link, since loading can change Link without installing handlers. The
// removed handlers must name the same methods and object as those SetLink installed.
void tLabel::Unhook() {
  if (hooked_ == nullptr) return;
  core::RemoveEventHandler(hooked_, core::kEvClose,
                           core::tEventHandler::Of<&tLabel::LinkClosed>(this));
  core::RemoveEventHandler(hooked_, kEvViewSetState,
                           core::tEventHandler::Of<&tLabel::LinkState>(this));
  hooked_ = nullptr;
}

void tLabel::SetLink(tView* view) {
  // Both are compared: after loading, Link is set while hooked_ is still null, and the handlers
  // have yet to be installed.
  if (view == Link && view == hooked_) return;
  Unhook();
  Link = view;
  if (view != nullptr) {
    core::InstallEventHandler(view, core::kEvClose,
                              core::tEventHandler::Of<&tLabel::LinkClosed>(this));
    core::InstallEventHandler(view, kEvViewSetState,
                              core::tEventHandler::Of<&tLabel::LinkState>(this));
    hooked_ = view;
    // Takes over the link's present state; LinkState handles later changes.
    if (bool(view->State & sfDisabled) != bool(State & sfDisabled))
      SetState(sfDisabled, (view->State & sfDisabled) != 0);
  }
  DrawView();
}

void tLabel::Awaken() {
  tStaticText::Awaken();
  // Loading restores Link alone, so the handlers are installed here, once the views have been
  // read.
  if (Link != hooked_) SetLink(Link);
}

void tLabel::LinkClosed(core::tEventCall& call) {
  core::PassEvent(call);
  // Forgotten without removing the handlers, since the view itself is closing. Later Unhook calls
  // then return at once.
  hooked_ = nullptr;
  Link = nullptr;
}

void tLabel::LinkState(core::tEventCall& call) {
  // The view's own handling runs first, so the State read below is already the new one.
  core::PassEvent(call);
  auto* p = static_cast<tEvent_SetState*>(call.Data);
  if (Link != nullptr && (p->Flag & sfDisabled)) {
    SetState(sfDisabled, (Link->State & sfDisabled) != 0);
    DrawView();
  }
}

void tLabel::Draw() {
  uint16_t color;
  // A label whose link can't be selected is drawn like a disabled one.
  if ((State & sfDisabled) || (Link != nullptr && !(Link->Options & ofSelectable)))
    color = GetColor(0x0505);
  else if (Highlighted)
    color = GetColor(0x0402);
  else
    color = GetColor(0x0301);
  std::vector<std::string> lines;
  std::vector<int> offsets;
  // One column less than the view, because column 0 is kept for the marker and the text starts in
  // column 1.
  LayOutText(Text, Width - 1, true, lines, offsets, Height);
  std::vector<uint16_t> b(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  for (int y = 0; y < Height; ++y) {
    MoveChar(b.data(), ' ', uint8_t(color), Width);
    if (size_t(y) < lines.size()) MoveCStr(b.data() + 1 + offsets[size_t(y)], lines[size_t(y)], color);
    if (y == 0 && ViewSettings().ShowMarkers)
      b[0] = MakeCell(uint8_t(kMarkers[Highlighted ? 0 : 4]), uint8_t(b[0] >> 8));
    WriteLine(0, y, Width, 1, b.data());
  }
}

void tLabel::FocusLink(TEvent& e) {
  if (Link != nullptr && (Link->Options & ofSelectable)) Link->Focus();
  // The event is used up even when there is no link to focus.
  ClearEvent(e);
}

void tLabel::HandleEvent(TEvent& e) {
  tStaticText::HandleEvent(e);
  char hot = HotKey(Text);
  bool alt = e.What == evKeyDown && hot != 0 && e.KeyCode == GetAltCode(hot);
  if (alt || e.What == evMouseDown) {
    // The current view is asked before the focus may leave it. If it refuses, the event is dropped
    // and the focus stays.
    if (Owner != nullptr && Owner->Current != nullptr && !Owner->Current->Valid(521)) {
      ClearEvent(e);
      return;
    }
  }
  if (e.What == evMouseDown) {
    FocusLink(e);
  } else if (e.What == evKeyDown) {
    if (KeyIsHot(e, hot, Owner, false)) FocusLink(e);
  } else if (e.What == evBroadcast && Link != nullptr &&
             (e.Command == cmReceivedFocus || e.Command == cmReleasedFocus)) {
    // The broadcast may concern another view, so the link's own state is read again instead of
    // trusting the command.
    Highlighted = (Link->State & sfFocused) ? 1 : 0;
    DrawView();
  }
}

// Stored form: the static text, then Link as a peer reference.
void tLabel::Store(core::tStream& s) {
  tStaticText::Store(s);
  PutPeerViewPtr(s, Link);
}

void tLabel::Load(core::tStream& s) {
  tStaticText::Load(s);
  GetPeerViewPtr(s, Link);
}

}  // namespace cellui
