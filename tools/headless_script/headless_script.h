// Scripted runs of a program on the window system's headless device, one command a line:
//   key Alt+F | text abc | mouse down|up|click|double X Y [left|right|middle]
//   wait idle | wait screen contains TEXT | wait file PATH | expect row N contains TEXT
//   expect screen contains TEXT | dump | mark PATH | command N [INFO]
// The commands are one table (words, help, method); the programs' --help shows it
// (ScriptUsage). A line of a known command with too few or too many words names the command's
// forms: "expected: wait idle, or wait file PATH, or wait screen contains TEXT".
// "wait screen contains" lasts while the program works and fails after two minutes of its rest
// without the text. "mark" makes an empty file PATH at once (a test outside waits for it: the
// script got there while the program may be busy, which "dump" would wait out).
// A failed expect or a bad line ends the run with a non-zero status; at the end the program
// is asked to close, again while it runs (a box of its start may take the first request),
// and each modal view it closed is named; a question box still open after that ends the run
// at once, failing, and names the question. A script may end its program itself (Alt+X and
// "Да"): the run then stops there, failing only when lines other than "wait idle" were left.
#ifndef TOOLS_HEADLESS_SCRIPT_HEADLESS_SCRIPT_H_
#define TOOLS_HEADLESS_SCRIPT_HEADLESS_SCRIPT_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "cellui/cellui.h"
#include "platform/terminal.h"

namespace headless_script {

struct tScriptRun {
  std::string program;   // the name its messages begin with
  std::string script;    // the script file
  std::string dump_dir;  // where "dump" writes screen.txt and attributes.txt; empty: nowhere
  cellui::tHeadlessDevice* headless = nullptr;  // null: the screen is read from the console
  std::function<void()> before_close;
  int status = 0;  // 0 passed, 1 an expectation failed, 2 a bad script
  // Set by the program's thread when its window system has returned.
  std::atomic<bool> program_ended{false};
};

// The terminal bytes of a key name: "Alt+F", "Ctrl+Left", "Shift+F1", "Esc", "a".
bool KeyBytes(const std::string& spec, std::string* bytes);
// The lines of --help that name the script's commands.
std::string ScriptUsage();
// Writes the screen's text and attributes when the run has a dump folder.
bool Dump(const tScriptRun& run);
// Runs the script against the main window once it exists; on its own thread.
void RunScript(tScriptRun& run);

// The screen of a window program: the process's terminal or, when a script drives the run or
// the program asks for it, an 80x25 screen in memory.
struct tProgramScreen {
  bool headless = false;
  std::unique_ptr<platform::Terminal> terminal;
  // The run's signals when the program took them before its threads started; null: a
  // terminal watches its own.
  std::unique_ptr<platform::SignalChannel> signals;
};

// Opens the process's terminal unless the screen is headless; false when there is none.
bool OpenProgramScreen(tProgramScreen& screen);

// Runs the application on the screen and, when `run` names a script, the script on a thread
// of its own meanwhile; the screen is the window system's no longer afterwards. Returns the
// application's status.
int ExecuteOnScreen(tProgramScreen& screen, tScriptRun& run);

}  // namespace headless_script

#endif  // TOOLS_HEADLESS_SCRIPT_HEADLESS_SCRIPT_H_
