// The script runner of headless runs: one command a line against the screen of a program
// whose window system runs on the headless device.
#include "tools/headless_script/headless_script.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/whole_files.h"

namespace headless_script {

using namespace cellui;

namespace {

tScriptRun* g_run = nullptr;

// How long "wait screen contains" waits for its text.
constexpr uint64_t kScreenWaitMillis = 120000;

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

}  // namespace

bool KeyBytes(const std::string& spec, std::string* bytes) {
  int mod = 0;
  std::string name = spec;
  for (;;) {
    std::string up = core::UpperCase(name);
    if (up.rfind("ALT+", 0) == 0) {
      mod |= 2;
      name = name.substr(4);
    } else if (up.rfind("CTRL+", 0) == 0) {
      mod |= 4;
      name = name.substr(5);
    } else if (up.rfind("SHIFT+", 0) == 0) {
      mod |= 1;
      name = name.substr(6);
    } else {
      break;
    }
  }
  std::string up = core::UpperCase(name);
  std::string m = mod != 0 ? ";" + std::to_string(mod + 1) : "";
  static const struct {
    const char* name;
    const char* letter;  // CSI 1;m <letter>
    int tilde;           // CSI n;m ~
  } kSpecial[] = {{"UP", "A", 0},    {"DOWN", "B", 0},   {"RIGHT", "C", 0}, {"LEFT", "D", 0},
                  {"HOME", "H", 0},  {"END", "F", 0},    {"F1", "P", 0},    {"F2", "Q", 0},
                  {"F3", "R", 0},    {"F4", "S", 0},     {"INS", "", 2},    {"DEL", "", 3},
                  {"PGUP", "", 5},   {"PGDN", "", 6},    {"F5", "", 15},    {"F6", "", 17},
                  {"F7", "", 18},    {"F8", "", 19},     {"F9", "", 20},    {"F10", "", 21},
                  {"F11", "", 23},   {"F12", "", 24}};
  for (const auto& k : kSpecial) {
    if (up != k.name) continue;
    if (k.tilde != 0) {
      *bytes = "\x1b[" + std::to_string(k.tilde) + m + "~";
    } else {
      *bytes = std::string("\x1b[") + (m.empty() ? "" : "1") + m + k.letter;
    }
    return true;
  }
  std::string base;
  if (up == "ESC") base = "\x1b";
  else if (up == "ENTER") base = (mod & 4) ? "\n" : "\r";
  else if (up == "TAB") base = (mod & 1) ? "\x1b[Z" : "\t";
  else if (up == "BACKSPACE") base = (mod & 4) ? "\x08" : "\x7f";
  else if (up == "SPACE") base = (mod & 4) ? std::string(1, '\0') : " ";
  else if (name.size() == 1 || core::Utf8ToOem(name).size() == 1) {
    base = name;
    int ctrl_base = name.size() == 1 ? std::toupper(static_cast<unsigned char>(name[0])) : 0;
    if ((mod & 4) != 0 && ctrl_base >= 0x40 && ctrl_base <= 0x5F) {
      base = std::string(1, static_cast<char>(ctrl_base & 0x1F));  // Ctrl+letter, Ctrl+\ ...
    } else if (name.size() == 1) {
      // A letter is typed small unless Shift is named.
      int ch = static_cast<unsigned char>(name[0]);
      base = std::string(1, static_cast<char>((mod & 1) != 0 ? std::toupper(ch) : std::tolower(ch)));
    }
  } else {
    return false;
  }
  *bytes = (mod & 2) != 0 && base != "\x1b[Z" ? "\x1b" + base : base;
  return true;
}

namespace {

// The window, and the headless device it owns, may go whenever the program ends: every
// contact goes through WithMainWindow. False when the program has ended.
bool Feed(const std::string& bytes) {
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  d.Feed(bytes, records);
  d.Flush(records);
  return WithMainWindow([&](tCellWindow& w) {
    for (const tMsgRecord& r : records) w.PostInput(r);
  });
}

std::string ScreenRow(int y) {
  std::string text;
  WithMainWindow([&](tCellWindow&) {
    if (g_run->headless != nullptr) {
      text = g_run->headless->RowText(y);
      return;
    }
    tDriversConsole* c = ActiveConsole();
    if (c == nullptr || y < 0 || y >= c->ScreenHeight()) return;
    for (int x = 0; x < c->ScreenWidth(); ++x) text += static_cast<char>(c->CellAt(x, y) & 0xFF);
    text = core::OemToUtf8(text);
  });
  return text;
}

// The screen as it stands, after a failed look at it: a log from another machine shows what
// the program showed instead.
void SayScreen() {
  for (int y = 0;; ++y) {
    std::string shown = ScreenRow(y);
    if (shown.empty()) return;
    shown.erase(shown.find_last_not_of(' ') + 1);
    Say("| " + shown);
  }
}

bool ScreenContains(const std::string& wanted) {
  for (int y = 0;; ++y) {
    std::string shown = ScreenRow(y);
    if (shown.empty()) return false;
    if (shown.find(wanted) != std::string::npos) return true;
  }
}

// The text of the question box the program waits on (the innermost modal view, holding only
// texts and two buttons or more), or empty. Looked at while the program is at rest.
std::string OpenQuestion() {
  std::string text;
  WithMainWindow([&](tCellWindow&) {
    const std::vector<tView*>& modal = ModalViews();
    auto* box = modal.empty() ? nullptr : dynamic_cast<tGroup*>(modal.back());
    if (box == nullptr || box->Owner == nullptr) return;
    std::string said;
    int buttons = 0;
    for (tView* v = box->First(); v != nullptr; v = v->NextView()) {
      if (dynamic_cast<tButton*>(v) != nullptr) ++buttons;
      else if (auto* t = dynamic_cast<tStaticText*>(v); t != nullptr && dynamic_cast<tLabel*>(v) == nullptr)
        said += (said.empty() ? "" : " ") + t->Text;
      else if (dynamic_cast<tFrame*>(v) == nullptr) return;
    }
    // One button only tells; a question offers a choice.
    if (buttons > 1 && !said.empty()) text = core::OemToUtf8(said);
  });
  return text;
}

// How a modal view is named to the script's reader: a window by its title, else its class.
std::string ViewName(tView* v) {
  if (auto* w = dynamic_cast<tWindow*>(v); w != nullptr && !w->Title.empty())
    return core::OemToUtf8(w->Title);
  return v->ClassName();
}

// The modal views above the application, outermost first. Read while the program is at rest,
// under the screen lock.
std::vector<std::string> OpenModalViews() {
  std::vector<std::string> names;
  WithMainWindow([&](tCellWindow&) {
    for (tView* v : ModalViews())
      if (dynamic_cast<TApplication*>(v) == nullptr) names.push_back(ViewName(v));
  });
  return names;
}

// The program still runs at the end of the script: it is asked to close, without its
// question, and ends whatever modal view is up. A close request that comes while a box is up
// may end only the box (one shown at the start, before the application's own loop runs):
// the request is made again while the program runs, each box closed on the way named.
void EndProgram(tScriptRun& run) {
  constexpr int kCloseRequests = 20;
  std::vector<std::string> said;
  std::string question;
  int seen = 0;
  for (int request = 0; request < kCloseRequests; ++request) {
    if (WaitRunQuiet(200) == tRunQuiet::kEnded) return;
    // A question that outlives the close requests is one the script left unanswered (a close
    // request only ends it to have it asked again): a failure of the script, named. The
    // request takes its time to reach a box open before it: a question counts once five
    // looks found it.
    if (const std::string open = OpenQuestion(); !open.empty()) {
      seen = open == question ? seen + 1 : 1;
      question = open;
    }
    if (seen >= 5) {
      Say(run.program + ": " + run.script + ": the script ended with a question open: " + question);
      platform::GetEnv().ExitProcess(run.status != 0 ? run.status : 1);
    }
    for (const std::string& name : OpenModalViews()) {
      if (std::find(said.begin(), said.end(), name) != said.end()) continue;
      said.push_back(name);
      Say(run.program + ": " + run.script + ": the script ended with a modal view open: closed \"" +
          name + "\"");
    }
    if (run.before_close) run.before_close();
    WithMainWindow([](tCellWindow& w) { w.PostInput(tMsgRecord{WM_CLOSE, 0, 0, 0}); });
  }
  if (WaitRunQuiet() == tRunQuiet::kEnded) return;
  // A program that keeps refusing to end would run for ever with nobody to answer it.
  Say(run.program + ": " + run.script + ": the program did not end when asked " +
      std::to_string(kCloseRequests) + " times; it is ended");
  platform::GetEnv().ExitProcess(1);
}

}  // namespace

bool Dump(const tScriptRun& run) {
  if (run.dump_dir.empty() || run.headless == nullptr) return true;
  std::string text;
  std::string attributes;
  if (!WithMainWindow([&](tCellWindow&) {
        text = run.headless->DumpText();
        attributes = run.headless->DumpAttributes();
      }))
    return false;
  platform::Env& env = platform::GetEnv();
  const bool text_ok = platform::WriteWholeFile(env, run.dump_dir + "/screen.txt", text) == 0;
  const bool attrs_ok =
      platform::WriteWholeFile(env, run.dump_dir + "/attributes.txt", attributes) == 0;
  return text_ok && attrs_ok;
}

void RunScript(tScriptRun& run) {
  g_run = &run;
  int& g_script_status = run.status;
  platform::Env& env = platform::GetEnv();
  // The window comes with the run; a program that ends before it ever shows one ends the wait.
  while (MainWindow() == nullptr && !run.program_ended) env.SleepMillis(1);
  std::string script;
  if (platform::ReadWholeFile(env, run.script, &script) != 0) {
    Say(run.program + ": " + run.script + ": cannot read the script");
    g_script_status = 2;
  }
  std::istringstream in(script);
  std::string line;
  int number = 0;
  bool ended = false;  // the program ended while the script ran
  // The program ended before this line could run.
  auto gone = [&] {
    ended = true;
    Say(run.program + ": " + run.script + ":" + std::to_string(number) +
        ": the program ended before this line: " + line);
    g_script_status = 1;
  };
  while (g_script_status == 0 && std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    auto bad = [&](const std::string& why) {
      Say(run.program + ": " + run.script + ":" + std::to_string(number) + ": " + why + ": " + line);
      g_script_status = 2;
    };
    if (cmd.empty() || cmd[0] == '#') continue;
    if (cmd == "wait" && rest == "idle") {
      // A program that has ended is at rest for good.
      const tRunQuiet quiet = WaitRunQuiet();
      if (quiet == tRunQuiet::kEnded) ended = true;
      else if (quiet == tRunQuiet::kBusy) bad("the program did not come to rest");
      continue;
    }
    if (ended || !WithMainWindow([](tCellWindow&) {})) {
      gone();
      continue;
    }
    if (cmd == "key") {
      std::string bytes;
      if (!KeyBytes(rest, &bytes)) {
        bad("unknown key");
        continue;
      }
      if (!Feed(bytes)) gone();
    } else if (cmd == "text") {
      if (!Feed(rest)) gone();
    } else if (cmd == "mouse") {
      std::istringstream m(rest);
      std::string what;
      std::string button = "left";
      int x = -1;
      int y = -1;
      m >> what >> x >> y >> button;
      int b = button == "left" ? 0 : button == "middle" ? 1 : button == "right" ? 2 : -1;
      if (x < 0 || y < 0 || b < 0 || x > 9999 || y > 9999) {
        bad("bad mouse position or button");
        continue;
      }
      std::string at = std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
      std::string down = "\x1b[<" + at + "M";
      std::string up = "\x1b[<" + at + "m";
      std::string bytes;
      if (what == "down") bytes = down;
      else if (what == "up") bytes = up;
      else if (what == "click") bytes = down + up;
      else if (what == "double") bytes = down + up + down + up;
      if (bytes.empty()) bad("unknown mouse action");
      else if (!Feed(bytes)) gone();
    } else if (cmd == "wait" && rest.rfind("file ", 0) == 0) {
      // Another process says it is done by making a file: up to two minutes.
      const std::string name = rest.substr(5);
      platform::FileInfo info;
      bool found = false;
      for (int round = 0; round < 12000 && !found && !run.program_ended; ++round) {
        found = env.GetFileInfo(name, &info) == 0;
        if (!found) env.SleepMillis(10);
      }
      if (!found) {
        Say(run.program + ": " + run.script + ":" + std::to_string(number) + ": no file " + name);
        g_script_status = 1;
      }
    } else if (cmd == "mark") {
      // Tells a process outside that the script got here, busy program or not: an empty file.
      if (rest.empty() || platform::WriteWholeFile(env, rest, "") != 0) bad("cannot make the file");
    } else if (cmd == "wait" && rest.rfind("screen contains ", 0) == 0) {
      // For what comes after a long step (a packing run): up to two minutes. The screen is
      // looked at as soon as the program comes to rest, and again at least every second
      // while it works; while it rests without the text (something outside it is awaited),
      // every few milliseconds.
      std::string wanted = rest.substr(16);
      bool found = false;
      const uint64_t start = env.MonotonicMillis();
      for (;;) {
        const tRunQuiet quiet = WaitRunQuiet(1000);
        ended = quiet == tRunQuiet::kEnded;
        found = !ended && ScreenContains(wanted);
        if (found || ended || env.MonotonicMillis() - start >= kScreenWaitMillis) break;
        if (quiet == tRunQuiet::kQuiet) env.SleepMillis(10);
      }
      if (ended) {
        gone();
      } else if (!found) {
        Say(run.program + ": " + run.script + ":" + std::to_string(number) +
            ": the screen never showed \"" + wanted + "\"");
        SayScreen();
        g_script_status = 1;
      }
    } else if (cmd == "expect" && rest.rfind("screen contains ", 0) == 0) {
      // Anywhere on the screen: for boxes whose height depends on what they tell.
      std::string wanted = rest.substr(16);
      if (WaitRunQuiet() == tRunQuiet::kEnded) {
        gone();
      } else if (!ScreenContains(wanted)) {
        Say(run.program + ": " + run.script + ":" + std::to_string(number) + ": the screen lacks \"" +
            wanted + "\"");
        SayScreen();
        g_script_status = 1;
      }
    } else if (cmd == "expect") {
      std::istringstream e(rest);
      std::string row_word;
      int row = -1;
      std::string contains;
      e >> row_word >> row >> contains;
      std::string wanted;
      std::getline(e, wanted);
      if (!wanted.empty() && wanted[0] == ' ') wanted.erase(0, 1);
      if (row_word != "row" || contains != "contains" || row < 0) {
        bad("expected: expect row N contains TEXT, or expect screen contains TEXT");
        continue;
      }
      if (WaitRunQuiet() == tRunQuiet::kEnded) {
        gone();
        continue;
      }
      std::string shown = ScreenRow(row);
      if (shown.find(wanted) == std::string::npos) {
        Say(run.program + ": " + run.script + ":" + std::to_string(number) + ": row " +
            std::to_string(row) + " is \"" + shown + "\"");
        g_script_status = 1;
      }
    } else if (cmd == "dump") {
      if (WaitRunQuiet() == tRunQuiet::kEnded) gone();
      else if (!Dump(run)) bad("cannot write the dump");
    } else {
      bad("unknown command");
    }
  }
  EndProgram(run);
}

}  // namespace headless_script
