// The help viewer: one topic of a help file in a scroller, with its cross references
// highlighted, a cursor over the text, Tab and Shift+Tab from reference to reference and
// Enter (or a double click) to follow one. Visited topics go on the desktop's help stack, so
// Alt+F1 comes back. The window "Подсказка" holds it.
#ifndef DIALOGS_HELP_VIEWER_H_
#define DIALOGS_HELP_VIEWER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cellui/cellui.h"
#include "dialogs/help_file.h"

namespace dialogs {

enum : uint16_t {
  // Asked of the desktop: is a help window open? The help window clears it, answering.
  cmFindHelpWindow = 54362,
  // Broadcast to the help window's group: close as Esc would.
  cmHelpClose = 53157,
  cmHelpBack = 1127,
  cmHelpIndex = 1128,
  cmHelpNextRef = 1156,
};

// Topics the viewer goes to on its own.
inline constexpr uint16_t kHelpNoPrevious = 2, kHelpIndexTopic = 3, kHelpOnHelp = 4;

// The desktop's help stack of topic numbers; false when empty or missing.
void PushHelpTopic(uint16_t topic);
bool PopHelpTopic(uint16_t& topic);

class THelpViewer : public cellui::tScroller {
  VT_CLASS(THelpViewer)
 public:
  THelpViewer();
  // Takes the file over; a null file or a topic that cannot be read raises the logged EError.
  THelpViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
              THelpFile* file, uint16_t topic);
  ~THelpViewer() override;
  void ChangeBounds(const cellui::tRect& bounds) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  void ScrollTo(int32_t x, int32_t y) override;
  void SetLimit(int32_t x, int32_t y) override;

  // Reads topic n in place of the current one; a failed read keeps the current topic, shows
  // the error and closes the window. The caller sets CurrentTopic.
  void SwitchToTopic(int n);
  THelpTopic* Topic() const { return topic_.get(); }
  // The cursor in the topic: column and line, from 0.
  cellui::tLongPoint CursorPos() const { return pos_; }

  int16_t Selected = 0;  // 1-based cross reference; 0 none
  uint16_t CurrentTopic = 0;
  int16_t DrawSelected = 0;

 private:
  static constexpr int32_t kMaxColumn = 78;
  void GoTopic(uint16_t n, bool push);
  void GoBack();
  void SelectRef(bool forward);
  void FollowSelected();
  void WordLeft();
  void WordRight();
  // Scrolls to keep the cursor visible, places it and redraws.
  void KeepCursor();
  // The 0-based screen table entry i (from 1) in topic coordinates.
  void RefAt(int i, int32_t& x, int32_t& y, int32_t& len) const;

  std::unique_ptr<THelpFile> file_;
  std::unique_ptr<THelpTopic> topic_;
  cellui::tLongPoint pos_;
};

class THelpWindow : public cellui::tWindow {
  VT_CLASS(THelpWindow)
 public:
  THelpWindow();
  // Takes the file over.
  THelpWindow(THelpFile* file, uint16_t topic);
  int16_t StoreID() const override { return 0x3100; }
  // The window without the viewer, then the viewer's topic (2 bytes).
  void Store(core::tStream& s) override;
  // With the help file present a viewer for the stored topic is made again.
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;

  THelpViewer* Viewer = nullptr;

 private:
  void MakeViewer(THelpFile* file, uint16_t topic);
};

// The help file name windows load their file from; set by the application.
std::string& HelpFileName();
// Opens the help file for reading with sharing allowed; null when it cannot be opened.
THelpFile* OpenHelpFile(const std::string& name);

// The unit's start: registers THelpWindow.
void InitHelpViewer();

}  // namespace dialogs

#endif  // DIALOGS_HELP_VIEWER_H_
