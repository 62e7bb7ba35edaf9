// The demo's editor entry (mode editor).
#ifndef TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_
#define TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_

#include <cstdint>
#include <string>

namespace demo {

// Runs a window with an editor over a short text modally; what the text became, for the
// status line.
std::string RunEditorEntry();
// Runs a window with the text viewer over a long text, or over a file SPARSE.TXT of `sparse`
// bytes (zeros, then a last line "конец") made afresh; where its top ended, for the status line.
std::string RunViewerEntry(int64_t sparse);
// A memo over a data block; the block's text after the window closes.
std::string RunMemoEntry();
// A file editor over DEMO.TXT in the current directory, written afresh beside an old backup
// DEMO.BAK; both files whole (line ends as "/") and their sizes after the window closes. A
// fault ("full", "readonly", "viewer") makes every save fail.
std::string RunFileEditEntry(const std::string& fault);

}  // namespace demo

#endif  // TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_
