// Message boxes and the input box on the character screen, and the local popup menu.
#include <algorithm>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/log_hook.h"
#include "core/owned.h"
#include "core/static_text.h"

namespace cellui {

namespace {

// Builds and runs modal boxes for messages and for one line of text, and runs a popup menu whose
// chosen command is sent back to a view as an event. Boxes are centred on the desktop, with the
// application's size or a fixed one as the fallback. A message passes from MessageBoxSt through
// MessageBoxStRect to MakeMessageBox, which takes its buttons from one table. Without an
// application, or in an unattended run, message and input boxes return an answer at once and show
// no dialog.
struct ButtonSpec {
  uint16_t flag;
  const char* caption;
  uint16_t command;
  uint16_t help_ctx;
};
// Table order is the left-to-right order on screen and also decides which button is selected
// first: with mfYesButton and mfNoButton both set, the cmYes button comes first and gets the
// selection.
constexpr ButtonSpec kButtons[] = {{mfYesButton, "~Д~а", cmYes, 969},
                                   {mfNoButton, "~Н~ет", cmNo, 907},
                                   {mfOKButton, "Продолжить", cmOK, 905},
                                   {mfCancelButton, "Отказ", cmCancel, 906}};

// An error box shows at most this much of a message.
constexpr size_t kShownErrorLength = 1024;

// Only the low four bits choose the title, so button flags in higher bits do not disturb it; 0, 1
// and values above 4 share the default title.
const char* KindTitle(uint16_t flags) {
  switch (flags & 0x0F) {
    case 2: return "Ошибка";
    case 3: return "Информация";
    case 4: return "Подтверждение";
    default: return "Внимание";
  }
}

tPoint DesktopSize() {
  if (TDeskTop* d = Desktop()) return {d->Width, d->Height};
  if (TApplication* a = TheApplication()) return {a->Width, a->Height};
  return {80, 23};
}

}  // namespace

// Takes the message of a core::Exception, or what() for other exceptions, and falls back to the
// class name when that text is empty, so that the user does not get a blank box. The cut comes
// last and therefore covers the class name too.
std::string ShownErrorText(const std::exception& e) {
  auto* x = dynamic_cast<const core::Exception*>(&e);
  std::string text = x != nullptr ? x->Message() : e.what();
  if (text.empty()) text = core::ExceptionClassName(&e);
  if (text.size() > kShownErrorLength) text.resize(kShownErrorLength);
  return text;
}

// The width is the larger of the text width and 15 columns a button, plus 6. Text of 20 columns
// with two buttons gives 30 + 6 = 36; the button row takes 2 * 14 + 2 = 30, so the buttons start
// at columns 3 and 19. The caller owns the returned dialog and has to destroy it.
tDialog* MakeMessageBox(const std::string& text, uint16_t flags) {
  uint16_t widest = 0, lines = 0;
  core::GetStaticTextInfo(text, 60, widest, lines);
  int buttons = 0;
  for (const ButtonSpec& b : kButtons) buttons += (flags & b.flag) ? 1 : 0;
  int w = std::max<int>(widest, 15 * buttons) + 6;
  int h = lines + 6;
  tPoint desk = DesktopSize();
  int16_t x = int16_t((desk.X - w) / 2), y = int16_t((desk.Y - h) / 2);
  auto* d = new tDialog(tRect{{x, y}, {int16_t(x + w), int16_t(y + h)}}, KindTitle(flags));
  auto* st = new tStaticText(tRect{{3, 2}, {int16_t(w - 3), int16_t(h - 3)}}, text);
  st->Options |= ofCenterX;
  d->Insert(st);
  int row_width = buttons * 14 + std::max(buttons - 1, 0) * 2;
  int bx = (w - row_width) / 2;
  tButton* first = nullptr;
  for (const ButtonSpec& spec : kButtons) {
    if (!(flags & spec.flag)) continue;
    auto* b = new tButton(tRect{{int16_t(bx), int16_t(h - 3)}, {int16_t(bx + 14), int16_t(h - 1)}},
                          spec.caption, spec.command, bfNormal);
    b->HelpCtx = spec.help_ctx;
    d->Insert(b);
    if (first == nullptr) first = b;
    bx += 16;
  }
  if (first != nullptr) first->Select();
  return d;
}

// The rectangle is ignored, as MakeMessageBox works out its own. Callers must be ready for
// cmEndAllModal when there is no application and for cmCancel in an unattended run.
uint16_t MessageBoxStRect(const tRect&, const std::string& text, uint16_t flags) {
  TApplication* app = TheApplication();
  if (app == nullptr) return cmEndAllModal;
  if (RunUnattended()) {
    // Nobody sees the box: its text is kept, the answer is that of Esc.
    core::LogPrintLn(std::string(KindTitle(flags)) + " (без ответа): " + text);
    return cmCancel;
  }
  // Keys typed before the box appeared must not answer it.
  FlushTypeAhead();
  core::Owned<tDialog> d(MakeMessageBox(text, flags));
  const uint16_t result = app->ExecView(d.get());
  DestroyView(d.release());
  return result;
}

uint16_t MessageBoxSt(const std::string& text, uint16_t flags) {
  if (TheApplication() == nullptr) return cmEndAllModal;
  return MessageBoxStRect(tRect(), text, flags);
}

tRect InputBoxBounds(const std::string& label, uint8_t max_len) {
  int l = CStrLen(label), m = max_len;
  int wide = std::max(l + m + 9, 30);
  int w = std::max(30, std::min(l + m + 9, std::max(l, m) + 4));
  tPoint desk = DesktopSize();
  w = std::min(w, desk.X - 16);
  int h = w < wide ? 8 : 7;
  int16_t x = int16_t((desk.X - w) / 2), y = int16_t((desk.Y - h) / 2);
  return tRect{{x, y}, {int16_t(x + w), int16_t(y + h)}};
}

uint16_t InputBox(const std::string& title, const std::string& label, std::string& text,
                  uint16_t help_ctx, uint8_t max_len) {
  return InputBoxRect(InputBoxBounds(label, max_len), title, label, help_ctx, max_len, text);
}

// `text` is both the initial value and the result. It stays untouched when the function returns
// cmCancel, which is also the answer without an application or in an unattended run.
uint16_t InputBoxRect(const tRect& r, const std::string& title, const std::string& label,
                      uint16_t help_ctx, uint8_t max_len, std::string& text) {
  TApplication* app = TheApplication();
  if (app == nullptr || RunUnattended()) return cmCancel;
  auto* d = new tDialog(r, title);
  int w = d->Width, h = d->Height, l = CStrLen(label);
  tPoint desk = DesktopSize();
  tRect line_r;
  // The field goes on the row below the label when both would be too wide for the desktop,
  // otherwise to the right of the label. On 80 columns the limit is 80 - 21 = 59: a label of 10
  // with max_len 50 makes 60 and moves the field down.
  if (desk.X - 21 < l + max_len) {
    line_r = tRect{{2, 3}, {int16_t(std::min(w - 4, int(max_len))), 4}};
  } else {
    line_r = tRect{{int16_t(l + 5), 2}, {int16_t(std::min(l + max_len + 7, w - 2)), 3}};
  }
  auto* line = new tInputLine(line_r, max_len);
  line->HelpCtx = help_ctx;
  d->Insert(new tLabel(tRect{{2, 2}, {int16_t(2 + l + 1), 3}}, label, line));
  d->Insert(line);
  auto* ok = new tButton(tRect{{int16_t(w - 28), int16_t(h - 3)}, {int16_t(w - 18), int16_t(h - 1)}},
                         "Принять", cmOK, bfDefault);
  ok->HelpCtx = 903;
  d->Insert(ok);
  // Wide enough for its whole text: 10 letters, a blank each side and the shadow.
  auto* cancel = new tButton(tRect{{int16_t(w - 16), int16_t(h - 3)}, {int16_t(w - 3), int16_t(h - 1)}},
                             "Отказаться", cmCancel, bfNormal);
  cancel->HelpCtx = 906;
  d->Insert(cancel);
  line->Select();
  line->fSetData(text);
  line->SelectAll(true);
  core::Owned<tDialog> shown(d);
  const uint16_t result = app->ExecView(d);
  // The field must be read before DestroyView, which takes the input line away with the dialog.
  if (result != cmCancel) text = line->fGetData();
  DestroyView(shown.release());
  return result;
}

// Takes over `items` in every case: they are disposed of here when there is nothing to run them
// on, and otherwise go with the popup. The caller must not use them afterwards.
void ExecLocalMenu(tView* view, TMenuItem* items) {
  TDeskTop* desk = Desktop();
  if (view == nullptr || desk == nullptr || items == nullptr) {
    TMenu* unused = NewMenu(items);
    DisposeMenu(unused);
    return;
  }
  TMenu* menu = NewMenu(items);
  DeleteMenuItems(menu, [](TMenuItem*, void*) { return false; }, nullptr);
  auto* popup = new TMenuPopup(tRect{{0, 0}, {0, 0}}, menu);
  tRect owner;
  if (view->Owner != nullptr) view->Owner->GetBounds(owner);
  tRect r{owner.A, {int16_t(owner.A.X + popup->Width + 1), int16_t(owner.A.Y + popup->Height + 1)}};
  r.A.X++, r.A.Y++, r.B.X++, r.B.Y++;
  int dh = desk->Height, dw = desk->Width;
  // A popup that reaches past the bottom is moved up by the excess: rows 18 to 26 on a desktop of
  // 23 become 15 to 23. If that puts the top above row 0, the next step moves it down again and
  // limits the bottom to the desktop height. Columns are then shifted the same way.
  if (r.B.Y > dh) r.A.Y = int16_t(r.A.Y - (r.B.Y - dh)), r.B.Y = int16_t(dh);
  if (r.A.Y < 0) r.B.Y = int16_t(std::min<int>(r.B.Y - r.A.Y, dh)), r.A.Y = 0;
  if (r.B.X > dw) r.A.X = int16_t(r.A.X - (r.B.X - dw)), r.B.X = int16_t(dw);
  if (r.A.X < 0) r.B.X = int16_t(r.B.X - r.A.X), r.A.X = 0;
  popup->Locate(r);
  Message(popup, evBroadcast, cmCommandSetChanged, 0);
  uint16_t command = desk->ExecView(popup);
  DestroyView(popup);  // frees the menu with it
  // 0 and 0xFFFF put no event; another command is queued through the view only after the popup is
  // gone.
  if (command != 0 && command != 0xFFFF) {
    TEvent e;
    e.What = evCommand;
    e.Command = command;
    view->PutEvent(e);
  }
}

}  // namespace cellui
