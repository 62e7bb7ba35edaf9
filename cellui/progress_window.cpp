// The progress window, its adapters and the application's handler that builds them.
#include "cellui/progress_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cellui/cellui.h"
#include "core/clock.h"
#include "core/owned.h"

namespace cellui {

using core::tEventHandler;

// Shows a core::tProgress in a dialog that is modal but has no event loop of its own.
// hnd_CreateProgress builds the dialog and ties it and its views to the progress through adapters,
// which answer the progress's events. While the work runs, its update events drive
// tProgressAdapter::Update, which handles the waiting input and reports a cancel through the
// event's data. The window adapter owns the dialog and may be told to close in the middle of its
// own methods, so it counts them in busy_ and puts off its disposal until the last one leaves.
VT_DEFINE_CLASS(tProgressBar, tView, 0)
VT_DEFINE_CLASS(tProgressAdapter, core::tSObject, 0)
VT_DEFINE_CLASS(tTextAdapter, core::tSObject, 0)
VT_DEFINE_CLASS(tProgressBarAdapter, core::tSObject, 0)
VT_DEFINE_CLASS(tCancelButtonAdapter, core::tSObject, 0)

// ---- The bar --------------------------------------------------------------------------------

void tProgressBar::SetRatio(float ratio) {
  // A ratio outside 0..1 (or not a number) shows as the nearest end.
  const double x = std::isnan(ratio) ? 0.0 : std::fmin(1.0, std::fmax(0.0, double(ratio)));
  // Percent and cells are rounded separately: 0.125 in a bar 30 wide gives 12 percent (12.5 goes
  // to the even number in the default rounding mode) and 4 cells (from 3.75).
  const auto percent = int32_t(std::nearbyint(x * 100));
  const auto filled = int32_t(std::nearbyint(x * Width));
  // Work may report far more often than the picture changes. Ratio is left alone too, so it holds
  // the value of the last redraw.
  if (percent == Percent && filled == Filled) return;
  Percent = percent;
  Filled = filled;
  Ratio = float(x);
  DrawView();
}

void tProgressBar::Draw() {
  if (Width <= 0) return;
  const std::string label = std::to_string(Percent) + "%";
  std::string field(size_t(Width), ' ');
  // Centres the label: "12%" in 30 cells starts at 13. A label wider than the bar starts at 0 and
  // is cut to the width.
  const int at = std::max(0, (Width - int(label.size())) / 2);
  field.replace(size_t(at), std::min(label.size(), size_t(Width - at)), label.substr(0, size_t(Width - at)));
  const size_t filled = size_t(std::clamp<int32_t>(Filled, 0, Width));
  // Tildes switch MoveCStr between the two attributes and take no cell, so the filled part stands
  // out with the label running across the border. The field holds only digits, a percent sign and
  // spaces, so no other tilde can disturb this.
  const std::string marked = "~" + field.substr(0, filled) + "~" + field.substr(filled);
  std::vector<uint16_t> cells(size_t(Width) + 2);
  MoveCStr(cells.data(), marked, 0x1FF1);
  for (int y = 0; y < Height; ++y) WriteLine(0, y, Width, 1, cells.data());
}

// ---- The window adapter ---------------------------------------------------------------------

namespace {
// The progress windows shown, which stand modal without a loop of their own.
std::vector<const tView*>& Shown() {
  static std::vector<const tView*> shown;
  return shown;
}
}  // namespace

// The pointer is only compared, not followed; null answers false.
bool IsProgressWindow(const tView* view) {
  return view != nullptr && std::find(Shown().begin(), Shown().end(), view) != Shown().end();
}

// Hooks both sides, because either the window or the progress may close first. The adapter's life
// is then governed by WindowClosing and ProgressClosing.
tProgressAdapter::tProgressAdapter(core::tProgress* progress, tDialog* window)
    : Progress(progress), Window(window) {
  core::InstallEventHandler(window, core::kEvClose,
                            tEventHandler::Of<&tProgressAdapter::WindowClosing>(this));
  core::InstallEventHandler(progress, core::kEvClose, tEventHandler::Of<&tProgressAdapter::ProgressClosing>(this));
  core::InstallEventHandler(progress, core::kEvProgressUpdate,
                            tEventHandler::Of<&tProgressAdapter::Update>(this));
  core::InstallEventHandler(progress, core::kEvProgressVisible,
                            tEventHandler::Of<&tProgressAdapter::Visibility>(this));
  core::InstallEventHandler(progress, core::kEvProgressCancelAllowed,
                            tEventHandler::Of<&tProgressAdapter::AllowCancel>(this));
  core::InstallEventHandler(progress, kEvProgressWindow,
                            tEventHandler::Of<&tProgressAdapter::AnswerWindow>(this));
  // Message boxes run on the application, other modal views on the desktop: both hide us.
  desktop_ = Desktop();
  application_ = TheApplication();
  for (tGroup* g : {desktop_, application_})
    core::InstallEventHandler(g, kEvExecView, tEventHandler::Of<&tProgressAdapter::ExecView>(this));
}

// Takes the dialog down with the adapter. Window is already null when the dialog closed first, and
// then there is nothing left to destroy.
void tProgressAdapter::Done() {
  if (Window != nullptr) {
    // Must come before DestroyView: the dialog's close event would otherwise reach WindowClosing
    // and start a second disposal of this adapter.
    Unhook();
    tDialog* w = Window;
    Window = nullptr;
    // An owner means the window is still inserted, so it has to leave its group and the saved
    // commands have to return before it is destroyed.
    if (w->Owner != nullptr) {
      w->Hide();
      w->Owner->Delete(w);
      SetCommands(SavedCommands);
    }
    DestroyView(w);
  }
  core::tSObject::Done();
}

void tProgressAdapter::Unhook() {
  core::RemoveEventHandler(Window, core::kEvClose,
                           tEventHandler::Of<&tProgressAdapter::WindowClosing>(this));
}

bool tProgressAdapter::Visible() const {
  return Window != nullptr && Window->Owner != nullptr && (Window->State & sfVisible) != 0;
}

void tProgressAdapter::Show() {
  TApplication* app = TheApplication();
  // A window that already has an owner is shown, so a second call must not insert it again or
  // overwrite SavedCommands.
  if (Window == nullptr || Window->Owner != nullptr || app == nullptr) return;
  Window->SetState(sfModal, true);
  // Saved before the insert, so that Hide and Done give back the command set as it was without the
  // window.
  GetCommands(SavedCommands);
  app->Insert(Window);
  Window->Show();
  Shown().push_back(Window);
}

// Undoes Show but keeps the dialog, so it can be shown again; ExecView relies on that.
void tProgressAdapter::Hide() {
  if (Window == nullptr || Window->Owner == nullptr) return;
  std::erase(Shown(), Window);
  Window->Hide();
  Window->Owner->Delete(Window);
  SetCommands(SavedCommands);
  Window->SetState(sfModal, false);
}

void tProgressAdapter::WindowClosing(core::tEventCall&) {
  Hide();
  // The dialog is already closing by itself; clearing the pointer keeps Done from destroying it a
  // second time.
  Window = nullptr;
  Finish();
}

void tProgressAdapter::ProgressClosing(core::tEventCall&) { Finish(); }

// With busy_ above 0 a method of this object is still on the stack, so disposal is only noted in
// dead_ and Leave carries it out.
void tProgressAdapter::Finish() {
  if (busy_ > 0) {
    dead_ = true;
    return;
  }
  tProgressAdapter* self = this;
  core::DisposeObject(self);
}

// Ends one busy section. True means the adapter has been disposed of and the caller must not touch
// any member; a nested section, busy_ going from 2 to 1, answers false and leaves the disposal to
// the outer one.
bool tProgressAdapter::Leave() {
  if (--busy_ > 0 || !dead_) return false;
  tProgressAdapter* self = this;
  core::DisposeObject(self);
  return true;
}

void tProgressAdapter::Update(core::tEventCall& call) {
  const uint32_t now = core::GetTickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. The first call passes whatever the clock says.
  if (updated_once_ && now - LastUpdate < kProgressUpdateMillis) return;
  updated_once_ = true;
  LastUpdate = now;
  auto* cancelled = static_cast<uint8_t*>(call.Data);
  call.Handled = true;
  // Keeps the adapter alive while events are dispatched, since handling one may close the window
  // or the progress.
  ++busy_;
  try {
    // The window may close while it handles an event: it is looked at anew each time.
    while (!dead_ && Visible() && *cancelled == 0) {
      TEvent e;
      Window->GetEvent(e, 0);
      if (e.What == evNothing) break;
      // Noted before the dispatch, because handling may change the event.
      if (e.What == evCommand && e.Command == cmCancel) *cancelled = 1;
      // Handling the event may set Window to null, so the call goes through a copy, and the
      // comparison below tells whether the dialog is still there.
      tDialog* w = Window;
      w->DoHandleEvent(e);
      // The quit the status line offers (Alt+X) is the application's also while the work
      // runs: the window has no loop of its own that would refuse it.
      if (e.What == evCommand && e.Command == cmQuit && TheApplication() != nullptr)
        TheApplication()->DoHandleEvent(e);
      if (Window == w && w->EndState != 0) {
        // With no modal loop to consume it, EndState counts as a cancel. It is reset so that one
        // closing request is not taken again at the next update.
        w->EndState = 0;
        *cancelled = 1;
      }
    }
  } catch (...) {
    // Without this busy_ would stay above 0 after an exception, and Finish could never dispose of
    // the adapter.
    Leave();
    throw;
  }
  // The result can be dropped because no member is used after it.
  Leave();
}

// Serves both directions of the switch: Set 0 asks for the state, any other value orders it. An
// order that matches the present state does nothing.
void tProgressAdapter::Visibility(core::tEventCall& call) {
  auto* sw = static_cast<core::tEvent_ProgressSwitch*>(call.Data);
  if (sw->Set == 0) {
    sw->On = Visible() ? 1 : 0;
  } else if ((sw->On != 0) != Visible()) {
    if (sw->On != 0) Show();
    else Hide();
  }
  call.Handled = true;
}

// Leaves Handled unset, so tCancelButtonAdapter, which listens to the same event, can also
// respond.
void tProgressAdapter::AllowCancel(core::tEventCall& call) {
  auto* sw = static_cast<core::tEvent_ProgressSwitch*>(call.Data);
  if (sw->Set == 0) {
    sw->On = CancelAllowed;
    return;
  }
  // Switching cancel off unhooks Update, so the window stops handling input during the work. The
  // removal needs a handler equal to the installed one, hence the shared value.
  const auto handler = tEventHandler::Of<&tProgressAdapter::Update>(this);
  if (sw->On != 0) core::InstallEventHandler(Progress, core::kEvProgressUpdate, handler);
  else core::RemoveEventHandler(Progress, core::kEvProgressUpdate, handler);
  CancelAllowed = sw->On != 0 ? 1 : 0;
}

// The answer is null once the dialog has closed.
void tProgressAdapter::AnswerWindow(core::tEventCall& call) {
  *static_cast<tView**>(call.Data) = Window;
  call.Handled = true;
}

// Takes the progress window away while another modal view runs and brings it back afterwards. If
// one such call leads to another, the inner one finds the window hidden and returns at once, so
// only the outer one shows it again.
void tProgressAdapter::ExecView(core::tEventCall& call) {
  if (!Visible()) return;
  Hide();
  ++busy_;
  try {
    // The other view runs inside this call, and the progress may close meanwhile; busy_ holds the
    // adapter until Leave.
    core::PassEvent(call);
  } catch (...) {
    if (!Leave()) Show();
    throw;
  }
  // Show is allowed only if Leave answers false; otherwise this object no longer exists.
  if (!Leave()) Show();
}

// ---- The view adapters ----------------------------------------------------------------------

tTextAdapter::tTextAdapter(core::tProgress* progress, tStaticText* text) : Text(text) {
  // Follows the text view's closing, so the adapter does not go on using a view that is gone.
  core::InstallEventHandler(text, core::kEvClose, tEventHandler::Of<&tTextAdapter::CloseSelf>(this));
  core::InstallEventHandler(progress, core::kEvProgressText,
                            tEventHandler::Of<&tTextAdapter::TextChanged>(this));
}

void tTextAdapter::TextChanged(core::tEventCall& call) {
  auto* payload = static_cast<core::tEvent_ProgressUpdateText*>(call.Data);
  // An unchanged text is not redrawn, which spares flicker when the work repeats it.
  if (payload->Text != Text->Text) {
    Text->Text = payload->Text;
    Text->DrawView();
  }
  call.Handled = true;
}

tProgressBarAdapter::tProgressBarAdapter(core::tProgress* progress, tProgressBar* bar) : Bar(bar) {
  core::InstallEventHandler(bar, core::kEvClose, tEventHandler::Of<&tProgressBarAdapter::CloseSelf>(this));
  core::InstallEventHandler(progress, core::kEvProgressRatio,
                            tEventHandler::Of<&tProgressBarAdapter::RatioChanged>(this));
  core::InstallEventHandler(progress, core::kEvProgressBar,
                            tEventHandler::Of<&tProgressBarAdapter::BarSwitch>(this));
}

void tProgressBarAdapter::RatioChanged(core::tEventCall& call) {
  const float ratio = *static_cast<const float*>(call.Data);
  // Compares with the ratio last drawn. A new value also reveals the bar, which MakeProgressDialog
  // creates hidden; a NaN differs from everything and goes on to SetRatio, which treats it as 0.
  if (ratio != Bar->Ratio) {
    Bar->SetRatio(ratio);
    Bar->Show();
  }
  call.Handled = true;
}

void tProgressBarAdapter::BarSwitch(core::tEventCall& call) {
  auto* sw = static_cast<core::tEvent_ProgressSwitch*>(call.Data);
  if (sw->Set == 0) sw->On = (Bar->State & sfVisible) != 0 ? 1 : 0;
  else if (sw->On != 0) Bar->Show();
  else Bar->Hide();
  call.Handled = true;
}

tCancelButtonAdapter::tCancelButtonAdapter(core::tProgress* progress, tButton* button)
    : Button(button) {
  core::InstallEventHandler(button, core::kEvClose,
                            tEventHandler::Of<&tCancelButtonAdapter::CloseSelf>(this));
  core::InstallEventHandler(button, kEvViewHandleEvent,
                            tEventHandler::Of<&tCancelButtonAdapter::ButtonEvent>(this));
  core::InstallEventHandler(progress, core::kEvProgressCancelAllowed,
                            tEventHandler::Of<&tCancelButtonAdapter::AllowCancel>(this));
}

void tCancelButtonAdapter::AllowCancel(core::tEventCall& call) {
  auto* sw = static_cast<core::tEvent_ProgressSwitch*>(call.Data);
  if (sw->Set == 0) {
    // On means cancelling is allowed, the opposite of sfDisabled, so both branches invert.
    sw->On = (Button->State & sfDisabled) != 0 ? 0 : 1;
  } else {
    Button->SetState(sfDisabled, sw->On == 0);
    Button->DrawView();
  }
  call.Handled = true;
}

void tCancelButtonAdapter::ButtonEvent(core::tEventCall& call) {
  // The saved command set may have 11 off; the button keeps to what the progress says.
  auto* e = static_cast<TEvent*>(call.Data);
  // Marked as handled, the broadcast does not make the button set sfDisabled anew from the command
  // set. Other events pass untouched.
  if (e->What == evBroadcast && e->Command == cmCommandSetChanged) call.Handled = true;
}

// ---- Building -------------------------------------------------------------------------------

tDialog* MakeProgressDialog(const core::tStandardProgressParams& params, tStaticText** text,
                            tProgressBar** bar, tButton** button) {
  *text = nullptr;
  *bar = nullptr;
  *button = nullptr;
  const int margin = params.Margin;
  const int w = params.TextWidth + 2 * margin;
  // Text starts at row 2 and the lower controls at h - 3. With TextWidth 40, Margin 2, two text
  // lines and a button, the window is 44 by 7 and stands at 18, 9 on an 80 by 25 screen.
  const int h = params.TextLines + ((params.Bar != 0 || params.Cancel != 0) ? 5 : 4);
  int app_w = 80, app_h = 25;
  if (TApplication* app = TheApplication()) app_w = app->Width, app_h = app->Height;
  const int x = (app_w - w) / 2, y = (app_h - h) / 2;
  // Owns the dialog and the views inserted so far, in case a later step throws.
  core::Owned<tDialog> d(
      new tDialog(tRect{{int16_t(x), int16_t(y)}, {int16_t(x + w), int16_t(y + h)}}, params.Title));
  // Built hidden; tProgressAdapter::Show makes it visible.
  d->State &= uint16_t(~sfVisible);
  if (params.TextLines > 0) {
    auto* t = new tStaticText(tRect{{0, 2}, {int16_t(params.TextWidth), int16_t(params.TextLines + 2)}}, "");
    t->Options |= ofCenterX;
    d->Insert(t);
    *text = t;
  }
  // The bar runs to the right margin unless a button takes its end. With w 44, margin 2 and a
  // caption length of 6, the button covers columns 32 to 42 and the bar 2 to 32.
  int bar_end = w - margin;
  if (params.Cancel != 0) {
    const std::string caption = "Отмена";
    const int bw = CStrLen(caption) + 4;
    auto* b = new tButton(tRect{{int16_t(w - margin - bw), int16_t(h - 3)}, {int16_t(w - margin), int16_t(h - 1)}},
                          caption, cmCancel, bfDefault);
    d->Insert(b);
    *button = b;
    bar_end = w - margin - bw;
  }
  if (params.Bar != 0) {
    auto* pb = new tProgressBar(tRect{{int16_t(margin), int16_t(h - 3)}, {int16_t(bar_end), int16_t(h - 2)}});
    pb->State &= uint16_t(~sfVisible);
    d->Insert(pb);
    *bar = pb;
  }
  return d.release();
}

// Answers a request for a progress with one that is already tied to its own dialog, still hidden.
// A null Params gives the default layout.
void hnd_CreateProgress(core::tEventCall& call) {
  auto* request = static_cast<core::tEvent_CreateProgress*>(call.Data);
  core::tStandardProgressParams defaults;
  const core::tStandardProgressParams& params = request->Params != nullptr ? *request->Params : defaults;
  // Declared in this order so that the progress goes before its dialog.
  core::Owned<tDialog> d;
  core::Owned<core::tProgress> progress(new core::tProgress);
  tStaticText* text;
  tProgressBar* bar;
  tButton* button;
  d.reset(MakeProgressDialog(params, &text, &bar, &button));
  // The adapters are not kept here: their constructors hook them to the objects they serve. A part
  // the parameters leave out has a null pointer and gets no adapter.
  if (text != nullptr) new tTextAdapter(progress.get(), text);
  if (button != nullptr) new tCancelButtonAdapter(progress.get(), button);
  if (bar != nullptr) new tProgressBarAdapter(progress.get(), bar);
  // From here the adapter destroys the dialog in Done, so d has to let go of it next, or it would
  // be destroyed twice.
  new tProgressAdapter(progress.get(), d.get());
  // The adapter closes the dialog with the progress.
  d.release();
  // Handed over last, when nothing more can fail, so the request does not receive a half-built
  // progress.
  request->Progress = progress.release();
  call.Handled = true;
}

}  // namespace cellui
