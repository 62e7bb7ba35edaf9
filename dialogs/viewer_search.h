// The text viewer's search (forward and backward, in the whole text or the block), go to
// line, and the entry points that open a file, a stream or a report in a viewer window.
#ifndef DIALOGS_VIEWER_SEARCH_H_
#define DIALOGS_VIEWER_SEARCH_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cellui/cellui.h"
#include "dialogs/text_viewer.h"

namespace dialogs {

// The search record's words (TTextBrowser::Search*).
enum : uint16_t {
  sfCaseSensitive = 0x0001,
  sfWholeWord = 0x0002,
  sdForward = 0,
  sdBackward = 1,
  ssWholeText = 0,
  ssBlock = 1,
  soFromCursor = 0,
  soFromStart = 1,
};

inline constexpr const char* kMsgNotFound = "Запись не найдена.";
inline constexpr const char* kMsgNoBlock = "Нет выделенного блока.";
inline constexpr const char* kMsgNoSuchFile = " Нет файла с таким именем: ";

// Application events that make viewer windows; handlers fill in the window.
inline constexpr const char* kEvCreateFileViewWin = "RG7D0C6P";
inline constexpr const char* kEvCreateStreamViewWin = "5TF7CD4FL";
struct tEvent_CreateFileViewWin {
  cellui::tWindow* Window = nullptr;
  std::string FileName;
};
// The handler that makes a window takes the stream over; without a window it is freed.
struct tEvent_CreateStreamViewWin {
  cellui::tWindow* Window = nullptr;
  core::tStream* Stream = nullptr;
};

// A place in the text: the offset of a line's start and a column of its shown form, from 1.
struct tViewPos {
  int64_t Line = 0;
  int32_t Col = 1;
};

// The search dialog's data.
#pragma pack(push, 1)
struct tViewerFindRec {
  uint8_t Text[81];
  uint16_t Options;
  uint16_t Direction;
  uint16_t Scope;
  uint16_t Origin;
};
#pragma pack(pop)

// Command 82: asks for the search and runs it.
void DoSearch(TTextBrowser& b);
// Command 84: the same search again, from the last match.
void SearchAgain(TTextBrowser& b);
// Go to line (the "GoToNumDialog" through GoToLineDialog()).
void GotoLineNum(TTextBrowser& b);
// The next and previous column; past a line's end the next line's first, before column 1
// the previous line's end.
tViewPos NextPosInData(TTextBrowser& b, tViewPos p);
tViewPos PrevPosInData(TTextBrowser& b, tViewPos p);

// Viewer windows.
cellui::tWindow* CreateTextWindow(const std::string& name);
// Takes the stream over.
cellui::tWindow* CreateTextWindowStm(core::tStream* stream);
void default_CreateFileViewWin(core::tEventCall& call);
void default_CreateStreamViewWin(core::tEventCall& call);
using tViewReportCallback = std::function<void(const std::string& name, cellui::tWindow* w,
                                               void* context)>;
void ViewReportEx(const std::string& name, const tViewReportCallback& callback, void* context);
void ViewReport(const std::string& name);
// A temporary report in the viewer: the file is deleted when the viewer's window goes, at
// once when it cannot be shown.
void ViewTemporaryReport(const std::string& name);
// Null for a missing file and after a modal run.
cellui::tWindow* FileBrowseEx(const std::string& name, bool to_end, bool modal);
cellui::tWindow* FileBrowse(const std::string& name, bool to_end);
cellui::tWindow* FileBrowseAutoEx(const std::string& name, bool modal);
cellui::tWindow* FileBrowseAuto(const std::string& name);
// Whether the innermost current group under the desktop runs modally.
bool IsModalWindow();
// Modal: runs the window on the desktop and frees it; else inserts it.
void ShowWindow(cellui::tWindow* w, bool modal);

// Registers the "FindDialog" resource.
void RegisterViewerDialogs();

}  // namespace dialogs

#endif  // DIALOGS_VIEWER_SEARCH_H_
