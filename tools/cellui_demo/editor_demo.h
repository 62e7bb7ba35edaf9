// The demo's editor entry (mode editor).
#ifndef TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_
#define TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_

#include <string>

namespace demo {

// Runs a window with an editor over a short text modally; what the text became, for the
// status line.
std::string RunEditorEntry();
// Runs a window with the text viewer over a long text; where its top ended, for the status line.
std::string RunViewerEntry();
// A memo over a data block; the block's text after the window closes.
std::string RunMemoEntry();
// A file editor over DEMO.TXT in the current directory, written afresh; the first lines of the
// file and of its backup after the window closes.
std::string RunFileEditEntry();

}  // namespace demo

#endif  // TOOLS_CELLUI_DEMO_EDITOR_DEMO_H_
