// The script runner of headless runs: one command a line against the screen of a program
// whose window system runs on the headless device.
#include "tools/headless_script/headless_script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/whole_files.h"
#include "tools/help_entry.h"

namespace headless_script {

using namespace cellui;

namespace {

tScriptRun* g_run = nullptr;

// The in-memory screen of a scripted run. It is painted on the window's thread outside the
// window's screen lock and read on the script's: its cells are painted and read under a lock of
// their own. Every paint is watched for the text a script waits for, as a step's message may
// show only for a moment (a short run's table).
class tScriptScreen : public tHeadlessDevice {
 public:
  using tHeadlessDevice::tHeadlessDevice;

  void Paint(const std::vector<tPaintCell>& cells, int width, int height, bool full) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int before = PaintCount();
    tHeadlessDevice::Paint(cells, width, height, full);
    if (!watched_.empty() && !seen_ && PaintCount() != before) seen_ = ShowsLocked(watched_);
  }
  std::string Row(int y) const {
    std::lock_guard<std::mutex> guard(lock_);
    return RowText(y);
  }
  void Dump(std::string* text, std::string* attributes) const {
    std::lock_guard<std::mutex> guard(lock_);
    *text = DumpText();
    *attributes = DumpAttributes();
  }
  // Watches the paints from now on, the screen as it stands included; empty: no more.
  void WatchFor(const std::string& utf8) {
    std::lock_guard<std::mutex> guard(lock_);
    watched_ = utf8;
    seen_ = !utf8.empty() && ShowsLocked(utf8);
  }
  bool WatchedTextSeen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  bool ShowsLocked(const std::string& utf8) const {
    for (int y = 0;; ++y) {
      const std::string row = RowText(y);
      if (row.empty()) return false;
      if (row.find(utf8) != std::string::npos) return true;
    }
  }

  mutable std::mutex lock_;
  std::string watched_;
  bool seen_ = false;
};

// The run's in-memory screen while it lasts; read only through WithMainWindow.
tScriptScreen* g_screen = nullptr;

// How long "wait screen contains" waits for its text while the program rests.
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
  else if (up == "BREAK" && mod == 4) base = "\x1c";  // the byte of Ctrl+Break (and of a plain Ctrl+\ key)
  else if (name.size() == 1 || core::Utf8ToOem(name).size() == 1) {
    base = name;
    int ctrl_base = name.size() == 1 ? std::toupper(static_cast<unsigned char>(name[0])) : 0;
    if ((mod & 4) != 0 && (ctrl_base == 'I' || ctrl_base == 'J' || ctrl_base == '\\')) {
      // Their control bytes are Tab, Ctrl+Enter and Ctrl+Break: sent as a terminal that tells
      // them apart.
      base = "\x1b[" + std::to_string(std::tolower(ctrl_base)) + ";5u";
    } else if ((mod & 4) != 0 && ctrl_base >= 0x40 && ctrl_base <= 0x5F) {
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
    if (g_screen != nullptr) {
      text = g_screen->Row(y);
      return;
    }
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
        if (g_screen != nullptr) {
          g_screen->Dump(&text, &attributes);
        } else {
          text = run.headless->DumpText();
          attributes = run.headless->DumpAttributes();
        }
      }))
    return false;
  platform::Env& env = platform::GetEnv();
  const bool text_ok = platform::WriteWholeFile(env, run.dump_dir + "/screen.txt", text) == 0;
  const bool attrs_ok =
      platform::WriteWholeFile(env, run.dump_dir + "/attributes.txt", attributes) == 0;
  return text_ok && attrs_ok;
}

namespace {

using Args = std::vector<std::string>;
constexpr size_t kAny = SIZE_MAX;

class Runner;

// One form of a script line: its leading words ("wait screen contains"), the words it takes
// after them, whether it still runs once the program has ended, the help of --help, and the
// method that carries it out. A method gets the words after the form's own and the text after
// them as written (one blank after the form's last word taken away).
struct Verb {
  const char* name;
  size_t min_words, max_words;
  bool after_end;
  const char* syntax;
  const char* text;  // lines separated by '\n'
  void (Runner::*run)(const Args& words, const std::string& text);
};

// The lines of one script against the running program.
class Runner {
 public:
  explicit Runner(tScriptRun& run) : run_(run), env_(platform::GetEnv()) {}

  // One line of the script: carried out, or the run ends with its message.
  void Line(std::string line);
  // The forms of the lines that begin with `word`, as a wrong one is told: "wait idle, or ...".
  static std::string Forms(const std::string& word);

  static const Verb kVerbs[];

 private:
  static bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
  static Args Words(const std::string& text) {
    std::istringstream in(text);
    Args words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }

  // A line the script should not have: the run ends, a bad script.
  void Bad(const std::string& why) {
    Say(Where() + why + ": " + line_);
    run_.status = 2;
  }
  // What the program showed is not what the script expects: the run ends, failed.
  void Failed(const std::string& what) {
    Say(Where() + what);
    run_.status = 1;
  }
  // The program ended before this line could run.
  void Gone() {
    ended_ = true;
    Failed("the program ended before this line: " + line_);
  }
  std::string Where() const {
    return run_.program + ": " + run_.script + ":" + std::to_string(number_) + ": ";
  }

  void Key(const Args&, const std::string& text) {
    std::string bytes;
    if (!KeyBytes(text, &bytes)) return Bad("unknown key");
    if (!Feed(bytes)) Gone();
  }

  void Text(const Args&, const std::string& text) {
    if (!Feed(text)) Gone();
  }

  void Mouse(const Args&, const std::string& text) {
    std::istringstream m(text);
    std::string what;
    std::string button = "left";
    int x = -1;
    int y = -1;
    m >> what >> x >> y >> button;
    int b = button == "left" ? 0 : button == "middle" ? 1 : button == "right" ? 2 : -1;
    if (x < 0 || y < 0 || b < 0 || x > 9999 || y > 9999) return Bad("bad mouse position or button");
    std::string at = std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
    std::string down = "\x1b[<" + at + "M";
    std::string up = "\x1b[<" + at + "m";
    std::string bytes;
    if (what == "down") bytes = down;
    else if (what == "up") bytes = up;
    else if (what == "click") bytes = down + up;
    else if (what == "double") bytes = down + up + down + up;
    if (bytes.empty()) Bad("unknown mouse action");
    else if (!Feed(bytes)) Gone();
  }

  void WaitIdle(const Args&, const std::string&) {
    // A program that has ended is at rest for good.
    const tRunQuiet quiet = WaitRunQuiet();
    if (quiet == tRunQuiet::kEnded) ended_ = true;
    else if (quiet == tRunQuiet::kBusy) Bad("the program did not come to rest");
  }

  void WaitScreen(const Args&, const std::string& wanted) {
    // For what comes after a long step (a packing run): as long as the program works, and up to
    // two minutes of its rest without the text (something outside it is awaited, or the text
    // will not come), so that a pack of a large database is waited out however long it takes.
    // A text may show only for a moment (a step of a short run): the in-memory screen is
    // watched at every paint. A terminal's screen is looked at as soon as the program comes to
    // rest, and again at least every second while it works; while it rests without the text,
    // every few milliseconds.
    bool watched = false;
    WithMainWindow([&](tCellWindow&) {
      if (g_screen == nullptr) return;
      g_screen->WatchFor(wanted);
      watched = true;
    });
    bool found = false;
    uint64_t rested = 0;
    uint64_t last = env_.MonotonicMillis();
    for (;;) {
      const tRunQuiet quiet = WaitRunQuiet(watched ? 20 : 1000);
      const uint64_t now = env_.MonotonicMillis();
      if (quiet == tRunQuiet::kQuiet) rested += now - last;
      last = now;
      ended_ = quiet == tRunQuiet::kEnded;
      if (!ended_ && watched) {
        WithMainWindow([&](tCellWindow&) { found = g_screen->WatchedTextSeen(); });
      } else if (!ended_) {
        found = ScreenContains(wanted);
      }
      if (found || ended_ || rested >= kScreenWaitMillis) break;
      if (quiet == tRunQuiet::kQuiet) env_.SleepMillis(10);
    }
    if (watched) WithMainWindow([&](tCellWindow&) { g_screen->WatchFor(""); });
    if (ended_) {
      Gone();
    } else if (!found) {
      Failed("the screen never showed \"" + wanted + "\"");
      SayScreen();
    }
  }

  void WaitFile(const Args&, const std::string& name) {
    // Another process says it is done by making a file: up to two minutes.
    platform::FileInfo info;
    bool found = false;
    for (int round = 0; round < 12000 && !found && !run_.program_ended; ++round) {
      found = env_.GetFileInfo(name, &info) == 0;
      if (!found) env_.SleepMillis(10);
    }
    if (!found) Failed("no file " + name);
  }

  void ExpectRow(const Args&, const std::string& text) {
    std::istringstream e(text);
    int row = -1;
    std::string contains;
    e >> row >> contains;
    std::string wanted;
    std::getline(e, wanted);
    if (!wanted.empty() && wanted[0] == ' ') wanted.erase(0, 1);
    if (contains != "contains" || row < 0) return Bad("expected: " + Forms("expect"));
    if (WaitRunQuiet() == tRunQuiet::kEnded) return Gone();
    std::string shown = ScreenRow(row);
    if (shown.find(wanted) == std::string::npos)
      Failed("row " + std::to_string(row) + " is \"" + shown + "\"");
  }

  void ExpectScreen(const Args&, const std::string& wanted) {
    // Anywhere on the screen: for boxes whose height depends on what they tell.
    if (WaitRunQuiet() == tRunQuiet::kEnded) {
      Gone();
    } else if (!ScreenContains(wanted)) {
      Failed("the screen lacks \"" + wanted + "\"");
      SayScreen();
    }
  }

  void DumpScreen(const Args&, const std::string&) {
    if (WaitRunQuiet() == tRunQuiet::kEnded) Gone();
    else if (!Dump(run_)) Bad("cannot write the dump");
  }

  void Command(const Args& words, const std::string&) {
    // As a menu item posts it: a command the application has switched off is not offered,
    // and the script that asks for one fails, naming it.
    uint32_t number[2] = {0, 0};
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.empty() || w.size() > 10 || w.find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(w) > (i == 0 ? 0xFFFFull : 0xFFFFFFFFull))
        return Bad("expected: " + Forms("command"));
      number[i] = static_cast<uint32_t>(std::stoull(w));
    }
    if (WaitRunQuiet() == tRunQuiet::kEnded) return Gone();
    bool enabled = false;
    const bool posted = WithMainWindow([&](tCellWindow& w) {
      enabled = CommandEnabled(static_cast<uint16_t>(number[0]));
      if (enabled) w.PostInput(tMsgRecord{kMsgCommand, number[0], number[1], 0});
    });
    if (!posted) Gone();
    else if (!enabled) Failed("command " + words[0] + " is switched off");
  }

  void Mark(const Args&, const std::string& path) {
    // Tells a process outside that the script got here, busy program or not: an empty file.
    if (platform::WriteWholeFile(env_, path, "") != 0) Bad("cannot make the file");
  }

  tScriptRun& run_;
  platform::Env& env_;
  int number_ = 0;
  std::string line_;
  bool ended_ = false;  // the program ended while the script ran
};

const Verb Runner::kVerbs[] = {
    {"key", 1, 1, false, "KEY",
     "types a key: a letter, a digit, Enter, Esc, Tab,\nSpace, Backspace, Ins, Del, Home, End, "
     "PgUp,\nPgDn, Up, Down, Left, Right, F1...F12; Alt+,\nCtrl+ or Shift+ before it; Ctrl+Break",
     &Runner::Key},
    {"text", 0, kAny, false, "TEXT", "types the text as it stands", &Runner::Text},
    {"mouse", 3, 4, false, "down|up|click|double X Y [left|right|middle]",
     "a mouse action at column X, row Y (from 0);\nthe left button unless another is named",
     &Runner::Mouse},
    {"wait idle", 0, 0, true, "", "waits until the program comes to rest", &Runner::WaitIdle},
    {"wait file", 1, kAny, false, "PATH", "waits up to two minutes for the file to be made",
     &Runner::WaitFile},
    {"wait screen contains", 1, kAny, false, "TEXT", "waits up to two minutes for the text to show",
     &Runner::WaitScreen},
    {"expect row", 3, kAny, false, "N contains TEXT",
     "fails the run unless row N (from 0) holds TEXT", &Runner::ExpectRow},
    {"expect screen contains", 1, kAny, false, "TEXT",
     "fails the run unless the screen holds TEXT", &Runner::ExpectScreen},
    {"dump", 0, 0, false, "", "writes the screen's text and attributes to\nthe dump folder",
     &Runner::DumpScreen},
    {"command", 1, 2, false, "N [INFO]",
     "posts command N as a menu item would, with\nINFO as its information (0 unless given); fails\n"
     "when the program has switched it off",
     &Runner::Command},
    {"mark", 1, kAny, false, "PATH",
     "makes the empty file at once, busy program or\nnot (a test outside waits for it)",
     &Runner::Mark},
};

void Runner::Line(std::string line) {
  ++number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line_ = line;
  // The words of the line and where each ends.
  std::vector<size_t> ends;
  Args words;
  for (size_t at = 0;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.push_back(line.substr(at, end - at));
    ends.push_back(end);
    at = end;
  }
  if (words.empty() || words[0][0] == '#') return;
  const Verb* verb = nullptr;
  size_t taken = 0;
  for (const Verb& v : kVerbs) {
    const Args name = Words(v.name);
    if (name.size() <= words.size() && std::equal(name.begin(), name.end(), words.begin())) {
      verb = &v;
      taken = name.size();
      break;
    }
  }
  const Args after(words.begin() + static_cast<std::ptrdiff_t>(taken), words.end());
  std::string text = verb != nullptr ? line.substr(ends[taken - 1]) : std::string();
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  const bool fits = verb != nullptr && after.size() >= verb->min_words && after.size() <= verb->max_words;
  if (fits && verb->after_end) return (this->*verb->run)(after, text);
  if (ended_ || !WithMainWindow([](tCellWindow&) {})) return Gone();
  if (!fits) {
    const std::string forms = Forms(words[0]);
    return Bad(forms.empty() ? "unknown command" : "expected: " + forms);
  }
  (this->*verb->run)(after, text);
}

std::string Runner::Forms(const std::string& word) {
  std::string forms;
  for (const Verb& v : kVerbs) {
    if (Words(v.name)[0] != word) continue;
    if (!forms.empty()) forms += ", or ";
    forms += v.name + std::string(*v.syntax != 0 ? " " : "") + v.syntax;
  }
  return forms;
}

}  // namespace

std::string ScriptUsage() {
  std::string text;
  for (const Verb& v : Runner::kVerbs) text += tools::HelpEntry(2, 28, v.name, v.syntax, v.text);
  return text;
}

void RunScript(tScriptRun& run) {
  g_run = &run;
  platform::Env& env = platform::GetEnv();
  // The window comes with the run; a program that ends before it ever shows one ends the wait.
  while (MainWindow() == nullptr && !run.program_ended) env.SleepMillis(1);
  std::string script;
  if (platform::ReadWholeFile(env, run.script, &script) != 0) {
    Say(run.program + ": " + run.script + ": cannot read the script");
    run.status = 2;
  }
  std::istringstream in(script);
  Runner runner(run);
  for (std::string line; run.status == 0 && std::getline(in, line);) runner.Line(line);
  EndProgram(run);
}

bool OpenProgramScreen(tProgramScreen& screen) {
  if (screen.headless) return true;
  screen.terminal = platform::OpenProcessTerminal();
  return screen.terminal != nullptr;
}

int ExecuteOnScreen(tProgramScreen& screen, tScriptRun& run) {
  // The factory is called on the window system's thread; the device is made here.
  auto device = std::make_shared<std::unique_ptr<tScreenDevice>>();
  if (!screen.headless) {
    *device = screen.signals != nullptr
                  ? std::make_unique<tTerminalDevice>(std::move(screen.terminal),
                                                      std::move(screen.signals))
                  : std::make_unique<tTerminalDevice>(std::move(screen.terminal), true);
  } else {
    auto d = std::make_unique<tScriptScreen>(80, 25, std::move(screen.signals));
    run.headless = d.get();
    g_screen = d.get();
    *device = std::move(d);
  }
  SetDeviceFactory([device] { return std::move(*device); });
  std::thread script;
  if (!run.script.empty()) script = std::thread([&run] { RunScript(run); });
  const int status = ApplicationExecute();
  run.program_ended = true;
  if (script.joinable()) script.join();
  g_screen = nullptr;
  SetDeviceFactory(nullptr);
  return status;
}

}  // namespace headless_script
