// Progress objects, wait windows and the status line. A long operation reports through a
// tProgress that talks to whatever shows it only through named events sent to itself; the
// window system answers "FZ5DO9IMR" by creating the object with its window and attaching its
// adapters. Without a window system nobody answers and the operation runs without a window.
// The status line: texts shown in place of it through application events, and a stack of
// locked texts that ordinary status messages do not replace.
#ifndef CORE_PROGRESS_H_
#define CORE_PROGRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace core {

// Sent to the progress object.
inline constexpr const char* kEvProgressUpdate = "2LK0C11S1";         // one byte: 1 back to cancel
inline constexpr const char* kEvProgressText = "3B2SOE2BL";           // tEvent_ProgressUpdateText
inline constexpr const char* kEvProgressRatio = "2YBEI7K1T";          // float, 0..1
inline constexpr const char* kEvProgressVisible = "16IFNB0OX";        // tEvent_ProgressSwitch
inline constexpr const char* kEvProgressCancelAllowed = "2BHBG430H";  // tEvent_ProgressSwitch
inline constexpr const char* kEvProgressBar = "BCMJ4TFWH";            // tEvent_ProgressSwitch
// Sent to the application event object.
inline constexpr const char* kEvCreateProgress = "FZ5DO9IMR";  // tEvent_CreateProgress
inline constexpr const char* kEvSetStatusText = "3Q0NDO4Z";    // tEvent_SetStatusText
inline constexpr const char* kEvHideStatusText = "GHETK6ER";   // no data

// A progress window as the window system is to build it.
struct tStandardProgressParams {
  uint16_t Margin = 2;      // cells on each side of the text
  uint16_t TextWidth = 45;  // cells
  uint16_t TextLines = 2;
  uint8_t Bar = 1;
  uint8_t Cancel = 1;
  std::string Title = "Подождите...";
};

class tProgress;

struct tEvent_CreateProgress {
  const tStandardProgressParams* Params = nullptr;  // null: the standard values
  tProgress* Progress = nullptr;                    // out
};
struct tEvent_ProgressUpdateText {
  std::string Text;
};
struct tEvent_SetStatusText {
  std::string Text;
};
// Set = 1 sets On; Set = 0 asks, and the window side writes the state into On.
struct tEvent_ProgressSwitch {
  uint8_t Set = 1;
  uint8_t On = 0;
};

class tProgress : public tSObject {
  VT_CLASS(tProgress)
 public:
  // Range 0..100 at 0, no text; follows its own event list to keep the three event infos.
  tProgress();
  // Stops answering its own list's changes before it stops being a progress: a handler that
  // goes while the object is freed must not reach it.
  ~tProgress() override;

  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Current() const { return current_; }
  const std::string& Text() const { return text_; }
  // The range is the caller's to set; nothing is sent.
  void SetMin(int32_t min) { min_ = min; }
  void SetMax(int32_t max) { max_ = max; }

  // (current - min) / (max - min); 0 for an empty or inverted range.
  float GetRatio() const;
  // Stores the value and sends the ratio.
  void SetCurrent(int32_t value);
  // Outside 0..1 (or not a number) ignored; else the value at that ratio, halves to even.
  void SetRatio(float ratio);
  void SetText(std::string_view text);
  // Sends the update event; false when the window side answered that the user cancels.
  bool UpDate();
  bool UpdateText(std::string_view text);
  bool UpdateCurrent(int32_t value);
  // What long operations call in their loops: false tells them to stop.
  bool UpdateRatio(float ratio);
  // 1: visible, 2: cancel allowed, 3: bar shown; other indices do nothing.
  void SetSwitch(int index, bool on);
  void Show(bool on) { SetSwitch(1, on); }

 private:
  void ListChanged(tEventCall& call);

  tEventInfo* update_event_ = nullptr;
  tEventInfo* text_event_ = nullptr;
  tEventInfo* ratio_event_ = nullptr;
  std::string text_;
  int32_t min_ = 0;
  int32_t max_ = 100;
  int32_t current_ = 0;
};

void StandardProgressParams(tStandardProgressParams& params);
// The object the window system made, or null; the caller disposes of it.
tProgress* CreateProgressWindow(const tStandardProgressParams* params);
// A window sized for the text (wrapped at 74 cells), shown with its bar and the text.
tProgress* CreateProgressWindowDef(std::string_view title, std::string_view text);
// A window without bar and Cancel button; null also when showing it fails.
tProgress* MakeWaitWindow(std::string_view text);

// The status message line ----------------------------------------------------------------------

void SetStatusText(std::string_view text);
void HideStatusText();

// The locked status-line texts: heap short strings ordered by text, each held once.
class tMessageCollection : public tSortedCollection {
  VT_CLASS(tMessageCollection)
 public:
  tMessageCollection() : tSortedCollection(1, 1) {}
  int Compare(const void* key1, const void* key2) override;
  void FreeItem(void* item) override;
};

// What LockStatusLine hands out: the text locked. Unlocking goes by the text, so a handle
// never points at a string someone else may have freed.
using tStatusLineHandle = std::string;
// Shows " " + text and keeps it locked until unlocked.
void LockStatusLine(std::string_view text, tStatusLineHandle& handle);
// Frees the locked text equal to the handle's; then shows the last remaining text in order,
// or hides the message line when none is left. An unknown handle does nothing.
void UnLockStatusLine(const tStatusLineHandle& handle);
// The locked texts, null before the first lock.
tMessageCollection* LockedStatusTexts();

// The core's status hooks: while no text is locked, a status message shows " " + text and
// the enable call hides the message line.
void* LibStatusMessage(void* sender, const std::string& text, int flag);
int32_t LibEnableStatus(void* object, int32_t a, int32_t b);

// Installs the two status hooks, keeping those found; the end puts them back and frees the
// locked texts. Done by the application-hooks unit.
void InitProgress();
void DoneProgress();

}  // namespace core

#endif  // CORE_PROGRESS_H_
