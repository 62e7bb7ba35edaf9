// The progress window on the character screen: the application answers the core's request
// for a progress object by building a small dialog (a text, a bar, a cancel button) and
// binding it to a new progress object through adapters that listen to the object's events.
// The window shows as a modal view of the application without a modal loop of its own: its
// waiting events are handled from inside the operation's progress updates. Included by
// cellui/cellui.h; use that header.
#ifndef CELLUI_PROGRESS_WINDOW_H_
#define CELLUI_PROGRESS_WINDOW_H_

#include <cstdint>

#include "cellui/dialog_views.h"
#include "cellui/views.h"
#include "core/named_events.h"
#include "core/progress.h"
#include "core/sobject.h"

namespace cellui {

// Asked of a progress object: the window view (data: tView**).
inline constexpr const char* kEvProgressWindow = "9Y7U4PERL";
// The shortest time between two updates that handle the window's events.
inline constexpr uint32_t kProgressUpdateMillis = 333;

// The percentage centred over the bar; the filled part white on blue, the rest blue on white.
class tProgressBar : public tView {
  VT_CLASS(tProgressBar)
 public:
  tProgressBar() = default;
  explicit tProgressBar(const tRect& bounds) : tView(bounds) {}
  void Draw() override;
  // Redraws only when the percentage or the filled width changes.
  void SetRatio(float ratio);

  float Ratio = 0;
  int32_t Percent = 0;
  int32_t Filled = 0;
};

class tProgressAdapter : public core::tSObject {
  VT_CLASS(tProgressAdapter)
 public:
  tProgressAdapter() = default;
  // Takes the window; it is shown by the progress object's visibility switch.
  tProgressAdapter(core::tProgress* progress, tDialog* window);
  // Hides the window and frees it.
  void Done() override;

  bool Visible() const;
  void Show();
  void Hide();

  core::tProgress* Progress = nullptr;
  tDialog* Window = nullptr;
  tCommandSet SavedCommands;
  uint8_t CancelAllowed = 0;
  uint32_t LastUpdate = 0;

 private:
  void WindowClosing(core::tEventCall& call);
  void Update(core::tEventCall& call);
  void Visibility(core::tEventCall& call);
  void AllowCancel(core::tEventCall& call);
  void AnswerWindow(core::tEventCall& call);
  void ExecView(core::tEventCall& call);
  void ProgressClosing(core::tEventCall& call);
  void Unhook();
  // Frees the adapter now, or when the outermost handler running returns.
  void Finish();
  // Ends a handler's run; true when the adapter was freed.
  bool Leave();
  int32_t busy_ = 0;
  bool dead_ = false;
  bool updated_once_ = false;
  // The groups whose modal runs hide the window for their time.
  tGroup* desktop_ = nullptr;
  tGroup* application_ = nullptr;
};

class tTextAdapter : public core::tSObject {
  VT_CLASS(tTextAdapter)
 public:
  tTextAdapter() = default;
  tTextAdapter(core::tProgress* progress, tStaticText* text);
  tStaticText* Text = nullptr;

 private:
  void TextChanged(core::tEventCall& call);
};

class tProgressBarAdapter : public core::tSObject {
  VT_CLASS(tProgressBarAdapter)
 public:
  tProgressBarAdapter() = default;
  tProgressBarAdapter(core::tProgress* progress, tProgressBar* bar);
  tProgressBar* Bar = nullptr;

 private:
  void RatioChanged(core::tEventCall& call);
  void BarSwitch(core::tEventCall& call);
};

class tCancelButtonAdapter : public core::tSObject {
  VT_CLASS(tCancelButtonAdapter)
 public:
  tCancelButtonAdapter() = default;
  tCancelButtonAdapter(core::tProgress* progress, tButton* button);
  tButton* Button = nullptr;

 private:
  void AllowCancel(core::tEventCall& call);
  void ButtonEvent(core::tEventCall& call);
};

// Whether the view is a progress window being shown: modal, but the work it shows runs the
// events, so a question such as the quit's may be asked over it.
bool IsProgressWindow(const tView* view);

// The application's answer to "FZ5DO9IMR" (data: core::tEvent_CreateProgress): the window
// built and bound to a new progress object, which the caller disposes of.
void hnd_CreateProgress(core::tEventCall& call);
// The window of the parameters, not yet bound; the bounds centred on the application.
tDialog* MakeProgressDialog(const core::tStandardProgressParams& params, tStaticText** text,
                            tProgressBar** bar, tButton** button);

}  // namespace cellui

#endif  // CELLUI_PROGRESS_WINDOW_H_
