// A small program on the console layer, for scripts and terminal tests.
//   cellui_demo [/CONSOLE:TERM|HEADLESS]
//               [/MODE:echo|paint|views|windows|menu|app|progress|wait|input|multipage]
//               [/MODE:lookup|filedlg|deskmenu]
//               [/MODE:list|history|outline|calc|calendar|editor|viewer]
//               [/MODE:memo|fileedit|template|message] [/SCRIPT:file] [/DUMP:dir]
//               [/REFUSE] [/FAULT:full|readonly|viewer] [/SPARSE:bytes]
// echo shows every event (What, Key, Shift, Info) a line each; paint draws a fixed screen;
// views shows overlapping views with shadows; windows two windows to move, resize, zoom and
// close (F5 zoom, Ctrl+F5 move and resize by keys, Alt+F3 close, mouse on the frame); menu a
// menu bar (F10 or Alt+letter) whose chosen command is shown on the last row; app the
// application object (F2 message box, F3 input box, F4 dialog, F5 numbered window, F6 or the
// menu tile and cascade, F7 an error shown in a box, F8 two commands put back, a clock);
// progress a long operation in a progress window; wait the waits for a table another station
// holds; list, history, outline, calc and calendar run the application with that one dialog or
// tool window open, and show what was chosen in it on the status row when it ends; input a
// data dialog of typed inputs over a record (F2), multipage the same on three pages; both show
// the bound values on the last row after the dialog; editor a window with a text editor
// (Ctrl+Q F finds "Вторая"), its text's size on the last row when it closes; lookup a town
// looked up by its typed code and a drop-down list (F2); filedlg the save dialog in the
// current directory (F2); viewer a window paging through a thousand lines, its top on the
// last row when it closes (with /SPARSE a file SPARSE.TXT of that many bytes, zeros but for its
// last line, made in the current directory); memo a memo over a data block, the block's text after; fileedit a
// file editor over DEMO.TXT in the current directory (F2 saves, keeping DEMO.BAK; Esc asks
// about unsaved changes), the file's first line and the backup's on the last row after;
// fileedit's /FAULT makes every save fail: the device full after a few bytes, a read-only
// device, or DEMO.TXT held open by a viewer; the last row then shows both files unchanged;
// template a dialog built from a template tree on two pages, message a long message with
// Yes, No and Cancel, each with its result on the last row.
// Alt+X ends the run. With /REFUSE close requests are answered "no".
// A script runs against the screen, one command a line:
//   key Alt+F | text abc | mouse down|up|click|double X Y [left|right|middle]
//   wait idle | expect row N contains TEXT | expect screen contains TEXT | dump
// A failed expect or a bad line ends the run with a non-zero status.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellui/cellui.h"
#include "tools/cellui_demo/editor_demo.h"
#include "tools/cellui_demo/lists_demo.h"
#include "tools/headless_script/headless_script.h"
#include "tools/cellui_demo/template_demo.h"
#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/code_pages.h"
#include "core/named_events.h"
#include "core/program_log.h"
#include "core/project_info.h"
#include "core/res_strings.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "tools/cellui_demo/deskmenu_demo.h"
#include "platform/whole_files.h"

namespace {

using namespace cellui;

enum class Mode { kEcho, kPaint, kViews, kWindows, kMenu, kApp, kProgress, kWait, kLists, kInput,
                  kMultipage, kEditor, kLookup, kFiledlg, kViewer, kMemo, kFileedit, kTemplate,
                  kMessage, kDeskmenu };

struct Options {
  bool terminal = false;
  bool paint = false;
  Mode mode = Mode::kEcho;
  demo::ListsEntry lists_entry = demo::ListsEntry::kList;
  bool refuse = false;
  std::string script;
  std::string dump_dir;
  std::string fault;  // fileedit: how saving fails (full, readonly, viewer)
  int64_t sparse = 0;  // viewer: the size of the file of zeros with a last line to view
};
Options g_opt;
bool IsDataMode();
tHeadlessDevice* g_headless = nullptr;
std::atomic<bool> g_quit_asked{false};

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }

void RunViews();
void RunApplication();

// ---- The application ------------------------------------------------------------------------

class DemoApp : public tAppObject {
 public:
  void Run() override {
    InitConsole();
    tDriversConsole* c = Console();
    c->EventHook = core::tConsoleEventHook::FromProc(&DemoApp::OnConsole);
    c->Activate();
    if (g_opt.mode == Mode::kApp || g_opt.mode == Mode::kProgress || g_opt.mode == Mode::kWait ||
        g_opt.mode == Mode::kLists || g_opt.mode == Mode::kEditor ||
        g_opt.mode == Mode::kViewer || g_opt.mode == Mode::kMemo ||
        g_opt.mode == Mode::kFileedit || g_opt.mode == Mode::kTemplate ||
        g_opt.mode == Mode::kMessage || IsDataMode()) {
      RunApplication();
      DoneConsole();
      return;
    }
    if (g_opt.mode == Mode::kViews || g_opt.mode == Mode::kWindows || g_opt.mode == Mode::kMenu) {
      RunViews();
      DoneConsole();
      return;
    }
    if (g_opt.paint) Paint();
    int row = 0;
    for (;;) {
      TEvent e;
      GetWindowsEvent(e, true);
      if (e.What == evCommand && e.Command == cmQuit) break;
      if (e.What == evKeyDown && e.KeyCode == kbAltX) break;
      if (g_opt.paint || e.What == evNothing) continue;
      Echo(e, row);
    }
    DoneConsole();
  }

 private:
  static void OnConsole(void* data) {
    tMsgRecord& r = *static_cast<tMsgRecord*>(data);
    if (r.Msg != WM_CLOSE && r.Msg != WM_QUERYENDSESSION && r.Msg != WM_ENDSESSION) return;
    if (g_opt.refuse && !g_quit_asked) {
      SendCloseAnswer(0);
      return;
    }
    SendCloseAnswer(1);
    Console()->SetAppPending(r);
  }

  static void Line(int row, const std::string& text, uint8_t attr) {
    tDriversConsole* c = Console();
    std::vector<uint16_t> cells(static_cast<size_t>(c->ScreenWidth()), attr << 8 | ' ');
    for (size_t i = 0; i < text.size() && i < cells.size(); ++i) {
      cells[i] = static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(text[i]));
    }
    c->WriteLine(0, row, cells.data(), static_cast<int>(cells.size()));
  }

  static void Echo(const TEvent& e, int& row) {
    char text[96];
    if (e.What == evKeyDown) {
      std::snprintf(text, sizeof text, "What=%04X Key=%04X Shift=%04X Info=0", e.What, e.KeyCode,
                    e.ShiftState);
    } else if ((e.What & evMouse) != 0) {
      std::snprintf(text, sizeof text, "What=%04X Buttons=%d X=%d Y=%d Double=%d", e.What,
                    e.Buttons, e.X, e.Y, e.Double);
    } else {
      std::snprintf(text, sizeof text, "What=%04X Command=%04X Info=%lu", e.What, e.Command,
                    static_cast<unsigned long>(e.Info));
    }
    tDriversConsole* c = Console();
    tDrawBatch batch;
    if (row >= c->ScreenHeight()) {
      // Scroll up by one row.
      for (int y = 1; y < c->ScreenHeight(); ++y) {
        std::vector<uint16_t> cells(static_cast<size_t>(c->ScreenWidth()));
        for (int x = 0; x < c->ScreenWidth(); ++x) cells[x] = c->CellAt(x, y);
        c->WriteLine(0, y - 1, cells.data(), c->ScreenWidth());
      }
      row = c->ScreenHeight() - 1;
    }
    Line(row++, text, 0x07);
    c->SetCursor(0, row < c->ScreenHeight() ? row : row - 1, 1);
  }

  static void Paint() {
    tDriversConsole* c = Console();
    tDrawBatch batch;
    for (int y = 0; y < c->ScreenHeight(); ++y) Line(y, "", 0x17);
    std::string top = "\xC9" + std::string(30, '\xCD') + "\xBB";
    std::string mid = "\xBA" + std::string(30, ' ') + "\xBA";
    std::string bottom = "\xC8" + std::string(30, '\xCD') + "\xBC";
    uint16_t cells[132];
    MoveStr(cells, top, 0x1E);
    c->WriteLine(2, 1, cells, static_cast<int>(top.size()));
    MoveStr(cells, mid, 0x1E);
    c->WriteLine(2, 2, cells, static_cast<int>(mid.size()));
    MoveCStr(cells, "~Д~емонстрация ~к~онсоли", 0x1F1E);
    c->WriteLine(4, 2, cells, CStrLen("~Д~емонстрация ~к~онсоли"));
    MoveStr(cells, bottom, 0x1E);
    c->WriteLine(2, 3, cells, static_cast<int>(bottom.size()));
    for (int a = 0; a < 16; ++a) {
      MoveChar(cells, static_cast<char>('0' + (a < 10 ? a : a + 7)), static_cast<uint8_t>(a << 4 | (15 - a)), 2);
      c->WriteLine(2 + 2 * a, 5, cells, 2);
    }
    for (int ch = 1; ch < 32; ++ch) cells[ch - 1] = static_cast<uint16_t>(0x7000 | ch);
    c->WriteLine(2, 7, cells, 31);
    c->SetCursor(0, 0, 0x2000);
  }
};

// ---- The view modes -------------------------------------------------------------------------

// The ownerless group of the view modes: events from the console, finished rows to it.
class DemoDesk : public tGroup {
 public:
  DemoDesk() : tGroup(tRect{{0, 0}, {int16_t(Console()->ScreenWidth()), int16_t(Console()->ScreenHeight())}}) {
    Options |= ofConsoleOutput;
    State |= sfExposed | sfSelected | sfFocused | sfActive;
  }
  void GetEvent(TEvent& e, uint8_t wait) override {
    if (pending_.What != evNothing) {
      e = pending_;
      pending_ = TEvent();
      return;
    }
    GetWindowsEvent(e, wait != 0);
  }
  void PutEvent(TEvent& e) override { pending_ = e; }
  void WriteConsoleLine(int x, int y, const uint16_t* cells, int count) override {
    Console()->WriteLine(x, y, cells, count);
  }
  void RealSetCursor(int x, int y, int shape) override { Console()->SetCursor(x, y, shape); }

 private:
  TEvent pending_;
};

// Fills its extent with one character.
class Pattern : public tView {
 public:
  Pattern(const tRect& r, char c, uint8_t attr) : tView(r), c_(c), attr_(attr) {}
  void Draw() override {
    for (int y = 0; y < Height; ++y) WriteStr(0, y, std::string(size_t(Width), c_), attr_);
  }

 private:
  char c_;
  uint8_t attr_;
};

// The last row: a line of text.
class TextRow : public tView {
 public:
  explicit TextRow(const tRect& r) : tView(r) {}
  void Draw() override {
    std::string row = text;
    row.resize(size_t(Width), ' ');
    WriteStr(0, 0, row, 0x70);
  }
  std::string text;
};

void ShowLastRow(TextRow* row, const std::string& text) {
  row->text = text;
  row->DrawView();
}

void RunViews() {
  core::InitObjectStreams();
  InitViews();
  SetDrawNotifyHook(&RedrawNotify);
  auto* desk = new DemoDesk;
  desk->Insert(new Pattern(tRect{{0, 0}, {desk->Width, desk->Height}}, '\xB1', 0x17));
  if (g_opt.mode == Mode::kViews) {
    for (int i = 0; i < 3; ++i) {
      auto* v = new Pattern(tRect{{int16_t(5 + 8 * i), int16_t(3 + 3 * i)}, {int16_t(25 + 8 * i), int16_t(9 + 3 * i)}},
                            char('A' + i), uint8_t(0x2F + 0x10 * i));
      v->State |= sfShadow;
      desk->Insert(v);
    }
  } else if (g_opt.mode == Mode::kWindows) {
    auto* one = new tWindow(tRect{{3, 2}, {40, 14}}, "Первое", 1);
    one->StandardScrollBar(sbVertical | sbHandleKeyboard)->SetParams(0, 0, 100, 10, 1);
    auto* ind = new tIndicator(tRect{{2, 11}, {16, 12}});
    one->Insert(ind);
    ind->SetValue({4, 11}, false);
    desk->Insert(one);
    desk->Insert(new tWindow(tRect{{30, 8}, {70, 20}}, "Второе", 2));
  } else {
    desk->Insert(new TMenuBar(
        tRect{{0, 0}, {desk->Width, 1}},
        NewMenu(NewSubMenu("~Ф~айл", 0,
                           NewMenu(NewItem("~О~ткрыть", "F3", kbF3, 100, 0,
                                           NewLine(NewItem("~В~ыход", "Alt+X", kbAltX, 101, 0, nullptr)))),
                           NewSubMenu("~П~равка", 0,
                                      NewMenu(NewItem("~К~опировать", "", 0, 102, 0, nullptr)),
                                      nullptr)))));
  }
  auto* last_row = new TextRow(tRect{{0, int16_t(desk->Height - 1)}, {desk->Width, desk->Height}});
  desk->Insert(last_row);
  desk->DrawView();
  ShowLastRow(last_row, "Alt+X - выход");
  for (;;) {
    TEvent e;
    desk->GetEvent(e, 1);
    if (e.What == evCommand && e.Command == cmQuit) break;
    if (e.What == evKeyDown && e.KeyCode == kbAltX) break;
    if (e.What == evKeyDown) {
      // The window keys of the demo.
      if (e.KeyCode == kbF5) e = TEvent{evCommand, 0, 0, 0, 0, 0, 0, cmZoom, 0};
      else if (e.KeyCode == kbCtrlF5) e = TEvent{evCommand, 0, 0, 0, 0, 0, 0, cmResize, 0};
      else if (e.KeyCode == kbAltF3) e = TEvent{evCommand, 0, 0, 0, 0, 0, 0, cmClose, 0};
      else if (e.KeyCode == kbF10) e = TEvent{evCommand, 0, 0, 0, 0, 0, 0, cmMenu, 0};
    }
    if (e.What == evNothing) continue;
    desk->DoHandleEvent(e);
    if (e.What == evCommand) {
      if (e.Command == 101) break;
      ShowLastRow(last_row, "Command " + std::to_string(e.Command));
    }
  }
  DestroyView(desk);
  SetDrawNotifyHook(nullptr);
  DoneViews();
  core::DoneObjectStreams();
}

// ---- The application mode -------------------------------------------------------------------

// The demo's own key lists, as the project's resources would answer them.
void DemoStatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_StatusKeys*>(call.Data);
  if (rec->ID == "DEMOMAIN")
    rec->Items = NewStatusKeys({{"~F2~ Сообщение", kbF2, 200},
                                {"~F3~ Ввод", kbF3, 201},
                                {"~F4~ Диалог", kbF4, 202},
                                {"~F5~ Окно", kbF5, 203},
                                {"~F7~ Сбой", kbF7, 206},
                                {"", kbF8, 207},
                                {"~Alt+X~ Выход", kbAltX, cmQuit},
                                {"", kbF6, cmTile},
                                {"", kbF10, cmMenu}});
  else if (rec->ID == "DEMOFILE")
    rec->Items = NewStatusKeys({{"~F2~ Сохранить", kbF2, dialogs::cmSave},
                                {"~Esc~ Закрыть", 0, 0},
                                {"~Alt+X~ Выход", kbAltX, cmQuit}});
  else if (rec->ID == kDraggingStatusId)
    rec->Items = NewStatusKeys({{"Перемещение", 0, 0}});
}

// Opens the list entry of the run.
constexpr uint16_t kCmListsEntry = 210;
constexpr uint16_t kCmEditorEntry = 211;
constexpr uint16_t kCmViewerEntry = 212;
constexpr uint16_t kCmMemoEntry = 213;
constexpr uint16_t kCmFileEditEntry = 214;
constexpr uint16_t kCmTemplateEntry = 215;
constexpr uint16_t kCmMessageEntry = 216;

// Every program's application base: help, the window list, macros, the set-up panels.
class DemoApplication : public dialogs::tAdvancedApp {
 public:
  TMenuView* InitMenuBar() override {
    return new TMenuBar(
        tRect{{0, 0}, {Width, 1}},
        NewMenu(NewSubMenu("~О~кна", 0,
                           NewMenu(NewItem("~М~озаика", "", 0, cmTile, 0,
                                           NewItem("~К~аскад", "", 0, cmCascade, 0, nullptr))),
                           // The application base's commands, each reaching its action.
                           NewSubMenu("~С~ервис", 0,
                                      NewMenu(NewItem("Список окон", "", 0, cmCloseAll, 0,
                                      NewItem("О программе", "", 0, dialogs::cmAbout, 0,
                                      NewItem("Календарь", "", 0, dialogs::cmCalendar, 0,
                                      NewItem("Калькулятор", "", 0, dialogs::cmCalculator, 0,
                                      NewItem("Цвета", "", 0, dialogs::cmColors, 0,
                                      NewItem("Состояние", "", 0, dialogs::cmStatusPanel, 0,
                                      NewItem("Страница", "", 0, dialogs::cmPagePanel, 0,
                                      NewItem("Просмотр", "", 0, dialogs::cmBrowseFile, 0,
                                      NewItem("Каталог", "", 0, dialogs::cmChangeDir, 0,
                                      NewItem("Макросы", "", 0, dialogs::cmLoadMacros, 0,
                                      NewItem("Новый файл", "", 0, dialogs::cmNewFile, 0,
                                      NewItem("Открыть файл", "", 0, dialogs::cmOpenFile, 0,
                                      NewItem("Приоритеты", "", 0, dialogs::cmPriority, 0,
                                      NewItem("Принтер", "", 0, dialogs::cmPrinterPanel, 0,
                                              nullptr))))))))))))))),
                                      nullptr))));
  }
  void PreInit(uintptr_t& param) override {
    // The file editor's keys: F2 is its save, not the application's message.
    param = reinterpret_cast<uintptr_t>(NewStatusDef(
        0, 0xFFFF, g_opt.mode == Mode::kFileedit ? "DEMOFILE" : "DEMOMAIN", nullptr));
  }
  void HandleEvent(TEvent& e) override {
    dialogs::tAdvancedApp::HandleEvent(e);
    if (e.What != evCommand) return;
    tRect r;
    Desktop()->GetExtent(r);
    switch (e.Command) {
      case cmQuit: {
        SendCloseAnswer(1);
        // Whatever runs modally over the application ends too, so a close request (the end
        // of a script) is never left waiting on an open box.
        TEvent end = e;
        end.Command = cmEndAllModal;
        for (tView* v : ModalViews())
          if (v != this) PutEvent(end);
        EndModal(cmQuit);
        break;
      }
      case 200: {
        uint16_t answer = MessageBoxSt("Сохранить изменения?", 0x0304);
        SetStatus("Ответ " + std::to_string(answer));
        break;
      }
      case 201: {
        std::string text = "текст";
        uint16_t answer = InputBox("Ввод", "~И~мя", text, 0, 20);
        SetStatus("Ввод " + std::to_string(answer) + " " + text);
        break;
      }
      case 202: RunDialog(); break;
      case kCmListsEntry:
        SetStatus(demo::RunListsEntry(g_opt.lists_entry));
        break;
      case kCmEditorEntry:
        SetStatus(demo::RunEditorEntry());
        break;
      case kCmViewerEntry:
        SetStatus(demo::RunViewerEntry(g_opt.sparse));
        break;
      case kCmMemoEntry:
        SetStatus(demo::RunMemoEntry());
        break;
      case kCmFileEditEntry:
        SetStatus(demo::RunFileEditEntry(g_opt.fault));
        break;
      case kCmTemplateEntry:
        SetStatus(demo::RunTemplateEntry());
        break;
      case kCmMessageEntry:
        SetStatus(demo::RunMessageEntry());
        break;
      case 203: {
        auto* w = new tWindow(tRect{{2, 2}, {40, 12}}, "Окно", 0);
        w->Options |= ofTileable;
        Desktop()->InsertDesktop(w, true);
        break;
      }
      case 206: core::Raise(core::EError("Сбой по просьбе"));
      case 207: {
        // Put back two commands: they come back newest first, before any key.
        order_.clear();
        TEvent later = e;
        later.Command = 204;
        PutEvent(later);
        later.Command = 205;
        PutEvent(later);
        break;
      }
      case 204:
      case 205:
        order_ += " " + std::to_string(e.Command);
        SetStatus("Отложенные" + order_);
        break;
      case cmTile: Desktop()->Tile(r); break;
      case cmCascade: Desktop()->Cascade(r); break;
      default: return;
    }
    ClearEvent(e);
  }

 private:
  std::string order_;
  void SetStatus(const std::string& text) {
    std::string t = text;
    core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &t);
  }
  void RunDialog() {
    auto* d = new tDialog(tRect{{10, 3}, {60, 16}}, "Диалог");
    auto* line = new tInputLine(tRect{{12, 2}, {40, 3}}, 30);
    d->Insert(new tLabel(tRect{{2, 2}, {11, 3}}, "~Т~екст", line));
    d->Insert(line);
    d->Insert(new tRadioButtons(tRect{{2, 4}, {24, 7}},
                                NewSItem("~П~ервый", NewSItem("~В~торой", NewSItem("~Т~ретий", nullptr)))));
    d->Insert(new tCheckBoxes(tRect{{26, 4}, {46, 6}}, NewSItem("~Ж~ирный", NewSItem("~К~урсив", nullptr))));
    d->Insert(new tButton(tRect{{10, 9}, {22, 11}}, "~O~K", cmOK, bfDefault));
    d->Insert(new tButton(tRect{{26, 9}, {38, 11}}, "Отказ", cmCancel, bfNormal));
    line->Select();
    uint8_t rec[31 + 2 + 2] = {};
    uint16_t answer = ExecView(d);
    d->GetData(rec);
    DestroyView(d);
    SetStatus("Диалог " + std::to_string(answer) + " " +
              std::string(reinterpret_cast<char*>(rec) + 1, rec[0]));
  }
};

// ---- The progress and wait modes -------------------------------------------------------------

// F2 runs an operation of 40 steps of 50 ms in a progress window (Esc or the button cancels);
// F3 does the same with a message box over the window half-way.
// In the wait mode F2 opens a table that another station never frees (three retries, 500 ms
// apart, then the wait gives up), F3 one that is free at the second try; Esc during the wait
// asks whether to stop waiting.
class WorkApplication : public DemoApplication {
 public:
  void PreInit(uintptr_t& param) override {
    param = reinterpret_cast<uintptr_t>(NewStatusDef(0, 0xFFFF, "DEMOWORK", nullptr));
  }
  void HandleEvent(TEvent& e) override {
    if (e.What == evCommand && (e.Command == 200 || e.Command == 201)) {
      if (g_opt.mode == Mode::kProgress) Operate(e.Command == 201);
      else OpenTable(e.Command == 201 ? 2 : 0);
      ClearEvent(e);
      return;
    }
    DemoApplication::HandleEvent(e);
  }

 private:
  void Say(const std::string& text) {
    std::string t = text;
    core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &t);
  }
  void Operate(bool with_box) {
    core::tProgress* p = core::CreateProgressWindowDef("Подождите...", "Обработка записей");
    int step = 0;
    bool cancelled = false;
    for (; step <= 40 && !cancelled; ++step) {
      if (with_box && step == 20) MessageBoxSt("Половина сделана", mfInformation | mfOKButton);
      cancelled = p != nullptr && !p->UpdateRatio(float(step) / 40);
      platform::GetEnv().SleepMillis(50);
    }
    core::DisposeObject(p);
    Say(cancelled ? "Прервано на шаге " + std::to_string(step - 1) : "Готово");
  }
  void OpenTable(int free_at) {
    WaitSettings().HoldCount = 3;
    WaitSettings().HoldDelay = 500;
    SetAccessWaitReason(" (znTableOpen)");
    int tries = 0;
    bool opened = false;
    for (;;) {
      ++tries;
      if (tries == free_at) {
        opened = true;
        break;
      }
      if (!RepeatAccess(true)) break;
    }
    RepeatAccess(false);
    Say((opened ? "Открыто, попыток: " : "Не открыто, попыток: ") + std::to_string(tries));
  }
};

// ---- The data dialog modes ---------------------------------------------------------------------

// The record the data dialogs edit.
struct DemoRecord {
  DemoRecord() {
    const std::string first = "Иван";
    name[0] = uint8_t(first.size());
    std::memcpy(name + 1, first.data(), first.size());
  }
  uint8_t name[21] = {};
  int16_t count = 5;
  double price = 12.5;
  uint16_t date = 0;
  int32_t time = 9 * 3600;
  uint8_t code[3] = {1, 2, 0};
  uint8_t paid = 1;
};

class DataApplication : public DemoApplication {
 public:
  // The pages start with a count out of its range, which only the acceptance finds.
  DataApplication() {
    if (g_opt.mode == Mode::kMultipage) rec_.count = 0;
  }
  void PreInit(uintptr_t& param) override {
    param = reinterpret_cast<uintptr_t>(NewStatusDef(0, 0xFFFF, "DEMODATA", nullptr));
  }
  void HandleEvent(TEvent& e) override {
    if (e.What == evCommand && e.Command == demo::kCmDeskMenuChoice) {
      std::string text = "Выбрана запись " + std::to_string(e.Info);
      ClearEvent(e);
      core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
      return;
    }
    if (e.What == evCommand && e.Command == 200) {
      ClearEvent(e);
      if (g_opt.mode == Mode::kLookup) {
        RunLookup();
        return;
      }
      if (g_opt.mode == Mode::kFiledlg) {
        RunFileDialog();
        return;
      }
      if (g_opt.mode == Mode::kDeskmenu) {
        std::string text = demo::RunDeskMenu();
        if (!text.empty()) core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
        return;
      }
      uint16_t answer = g_opt.mode == Mode::kInput ? RunInput() : RunPages();
      Show(answer);
      return;
    }
    DemoApplication::HandleEvent(e);
  }

 private:
  // Puts a label and its control on a row of the dialog (on a page when one is given).
  static void Row(dialogs::tMultiDialog* pages, tDialog* d, int page, int y, const char* label,
                  tView* control) {
    auto* l = new tLabel(tRect{{2, int16_t(y)}, {16, int16_t(y + 1)}}, label, control);
    if (pages != nullptr) {
      pages->MultiInsert(control, page);
      pages->MultiInsert(l, page);
    } else {
      d->Insert(control);
      d->Insert(l);
    }
  }
  void Fill(dialogs::tMultiDialog* pages, tDialog* d) {
    using namespace dialogs;
    auto at = [](int y, int w) { return tRect{{17, int16_t(y)}, {int16_t(17 + w), int16_t(y + 1)}}; };
    const bool paged = pages != nullptr;
    auto* name = new TInputString(rec_.name, at(2, 22), 20);
    name->SetFlags(ifRequired);
    auto* count = new TInputInteger(&rec_.count, at(paged ? 4 : 3, 8), 6, 1, 100);
    auto* price = new TInputDouble(&rec_.price, at(paged ? 2 : 4, 12), 10, 2);
    auto* date = new TInputDate(&rec_.date, at(paged ? 4 : 5, 12), "##/##/####");
    auto* time = new tInputTime(&rec_.time, at(paged ? 2 : 6, 7), "##:##");
    auto* code = new tInputCode(at(paged ? 4 : 7, 10), 3, 2, rec_.code);
    Row(pages, d, 1, 2, "~И~мя", name);
    Row(pages, d, 1, paged ? 4 : 3, "~К~оличество", count);
    Row(pages, d, 2, paged ? 2 : 4, "~Ц~ена", price);
    Row(pages, d, 2, paged ? 4 : 5, "~Д~ата", date);
    Row(pages, d, 3, paged ? 2 : 6, "~В~ремя", time);
    Row(pages, d, 3, paged ? 4 : 7, "~Р~убрика", code);
    auto* paid = new TInputBoolean(&rec_.paid, tRect{{40, 2}, {52, 4}},
                                   NewSItem("~Н~ет", NewSItem("~О~плачено", nullptr)));
    d->Insert(paid);
    const int16_t by = int16_t(d->Height - 3);
    d->Insert(new tButton(tRect{{30, by}, {42, int16_t(by + 2)}}, "~O~K", cmOK, bfDefault));
    d->Insert(new tButton(tRect{{44, by}, {56, int16_t(by + 2)}}, "Отказ", cmCancel, bfNormal));
    name->Select();
  }
  uint16_t RunInput() {
    auto* d = new dialogs::tDialogCont(tRect{{5, 3}, {65, 15}}, "Ввод данных");
    Fill(nullptr, d);
    uint16_t answer = Desktop()->ExecView(d);
    DestroyView(d);
    return answer;
  }
  uint16_t RunPages() {
    auto* d = new dialogs::tMultiDialog(tRect{{5, 3}, {65, 11}}, "Страницы");
    Fill(d, d);
    uint16_t answer = Desktop()->ExecView(d);
    DestroyView(d);
    return answer;
  }
  // A lookup keyed by a typed code with a small table of towns, and a drop-down list of
  // string-table entries.
  void RunLookup() {
    static const char* const kTowns[] = {"", "Москва", "Тула", "Орёл"};
    static const char* const kKinds[] = {"первый", "второй", "третий"};
    for (uint16_t i = 0; i < 3; ++i) core::RegisterResString(uint16_t(4100 + i), kKinds[i]);
    auto* d = new dialogs::tDialogCont(tRect{{5, 3}, {65, 14}}, "Справочник");
    auto* link = new dialogs::TInputWord(&town_, tRect{{17, 2}, {23, 3}}, 5);
    auto* field = new dialogs::TSenseInput(tRect{{24, 2}, {44, 3}}, 20);
    auto* sense = new dialogs::TAbstractSense(tRect{{44, 2}, {47, 3}}, link, 0, field);
    sense->SetControl(1);
    core::tEventHandler table = core::Proc2EventHandler([](core::tEventCall& call) {
      auto* rec = static_cast<dialogs::tSenseRec*>(call.Data);
      auto* s = dynamic_cast<dialogs::TAbstractSense*>(core::EventObject(call));
      const uint16_t k = rec->Key != nullptr ? *static_cast<const uint16_t*>(rec->Key) : 0;
      if (k >= 1 && k <= 3 && s != nullptr) s->SenseInput->fSetData(kTowns[k]);
      else rec->NotFound = 1;
      call.Handled = true;
    });
    core::InstallEventHandler(sense, dialogs::kEvGetSense, table);
    Row(nullptr, d, 0, 2, "~Г~ород", link);
    d->Insert(field);
    d->Insert(sense);
    dialogs::TListSense* kind = dialogs::DropDownStr(tRect{{17, 4}, {30, 5}}, 4100, 3, 1);
    if (kind != nullptr) {
      Row(nullptr, d, 0, 4, "~В~ид", kind->SenseInput);
      d->Insert(kind);
    }
    const int16_t by = int16_t(d->Height - 3);
    d->Insert(new tButton(tRect{{30, by}, {42, int16_t(by + 2)}}, "~O~K", cmOK, bfDefault));
    d->Insert(new tButton(tRect{{44, by}, {56, int16_t(by + 2)}}, "Отказ", cmCancel, bfNormal));
    // The town's name follows at the first idle tick, which the program's idle event hands to
    // the views (the application shell's part in the full program).
    core::tEventHandler tick = core::Proc2EventHandler([](core::tEventCall&) {
      static bool busy = false;
      if (busy || TheApplication() == nullptr) return;
      busy = true;
      TEvent idle;
      idle.What = evIdle;
      TheApplication()->DoHandleEvent(idle);
      busy = false;
    });
    core::InstallAppEventHandler(kEvAppIdle, tick);
    sense->SetData(nullptr);
    link->Select();
    uint16_t answer = Desktop()->ExecView(d);
    core::RemoveAppEventHandler(kEvAppIdle, tick);
    std::string text = "Итог " + std::to_string(answer) + ": " + std::to_string(town_) + " " +
                       field->Data + " " + (kind != nullptr ? kind->SenseInput->Data : "");
    core::RemoveEventHandler(sense, dialogs::kEvGetSense, table);
    DestroyView(d);
    core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
  }
  // The save dialog in the current directory: a real folder, read through the path mapping.
  void RunFileDialog() {
    std::string name;
    const bool ok = dialogs::SaveDialog("Сохранить", "*.TXT", 1, name);
    std::string text = "Итог " + std::to_string(ok) + ": " + name;
    core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
  }
  void Show(uint16_t answer) {
    std::string text = "Итог " + std::to_string(answer) + ": " +
                       std::string(reinterpret_cast<char*>(rec_.name) + 1, rec_.name[0]) + " " +
                       std::to_string(rec_.count) + " " + std::to_string(rec_.price).substr(0, 5) +
                       " " + std::to_string(rec_.date) + " " + std::to_string(rec_.time) + " " +
                       std::to_string(rec_.code[0]) + "." + std::to_string(rec_.code[1]) + "." +
                       std::to_string(rec_.code[2]) + " " + std::to_string(rec_.paid);
    core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &text);
  }
  DemoRecord rec_;
  uint16_t town_ = 2;
};

bool IsDataMode() {
  return g_opt.mode == Mode::kInput || g_opt.mode == Mode::kMultipage ||
         g_opt.mode == Mode::kLookup || g_opt.mode == Mode::kFiledlg || g_opt.mode == Mode::kDeskmenu;
}

void DataStatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_StatusKeys*>(call.Data);
  if (rec->ID == "DEMODATA")
    rec->Items = NewStatusKeys({{"~F2~ Диалог", kbF2, 200}, {"~Alt+X~ Выход", kbAltX, cmQuit}});
}

TApplication* MakeWorkApplication() {
  if (IsDataMode()) return new DataApplication;
  return new WorkApplication;
}

void WorkStatusKeys(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_StatusKeys*>(call.Data);
  if (rec->ID == "DEMOWORK")
    rec->Items = NewStatusKeys({{"~F2~ Пуск", kbF2, 200},
                                {"~F3~ Пуск с вопросом", kbF3, 201},
                                {"~Alt+X~ Выход", kbAltX, cmQuit}});
}

void RunApplication() {
  core::InitObjectStreams();
  InitViews();
  InitApplicationUnit();
  SetDrawNotifyHook(&RedrawNotify);
  core::InstallAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&DemoStatusKeys));
  core::InstallAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&WorkStatusKeys));
  core::InstallAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&DataStatusKeys));
  dialogs::InitDialogs();
  ClockEnabled() = g_opt.mode == Mode::kApp;
  TApplication* app = g_opt.mode == Mode::kProgress || g_opt.mode == Mode::kWait ||
                              IsDataMode()
                          ? MakeWorkApplication()
                          : new DemoApplication;
  app->Init();
  if (g_opt.mode == Mode::kDeskmenu) {
    std::string failure = demo::OpenDeskMenuDatabase();
    if (!failure.empty()) core::SendEvent(core::GetAppEventList(), kEvSetStatusText, &failure);
  }
  if (g_opt.mode == Mode::kLists) {
    TEvent open;
    open.What = evCommand;
    open.Command = kCmListsEntry;
    app->PutEvent(open);
  }
  const uint16_t entry = g_opt.mode == Mode::kEditor     ? kCmEditorEntry
                         : g_opt.mode == Mode::kViewer   ? kCmViewerEntry
                         : g_opt.mode == Mode::kMemo     ? kCmMemoEntry
                         : g_opt.mode == Mode::kFileedit ? kCmFileEditEntry
                         : g_opt.mode == Mode::kTemplate ? kCmTemplateEntry
                         : g_opt.mode == Mode::kMessage  ? kCmMessageEntry
                                                         : 0;
  if (entry != 0) {
    TEvent open;
    open.What = evCommand;
    open.Command = entry;
    app->PutEvent(open);
  }
  app->Run();
  DestroyView(app);
  if (g_opt.mode == Mode::kDeskmenu) demo::CloseDeskMenuDatabase();
  core::RemoveAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&DataStatusKeys));
  core::RemoveAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&WorkStatusKeys));
  core::RemoveAppEventHandler(kEvCreateStatusKeys, core::Proc2EventHandler(&DemoStatusKeys));
  DoneDbWaits();
  SetDrawNotifyHook(nullptr);
  ClockEnabled() = false;
  DoneApplicationUnit();
  DoneViews();
  core::DoneObjectStreams();
}

void MakeApp(core::tEventCall& call) { *static_cast<tAppObject**>(call.Data) = new DemoApp; }

// ---- Scripts --------------------------------------------------------------------------------

headless_script::tScriptRun g_run;

constexpr const char* kUsage =
    "cellui_demo - shows the window system and the dialogs at work\n"
    "\n"
    "Usage: cellui_demo [/CONSOLE:TERM|/CONSOLE:HEADLESS] [/MODE:mode] [/SCRIPT:file] [/DUMP:dir]\n"
    "\n"
    "  /CONSOLE:TERM      draws on the terminal (the default when standard output is one)\n"
    "  /CONSOLE:HEADLESS  draws into an in-memory screen, then dumps it and ends\n"
    "  /MODE:mode         echo (default), paint, views, windows, menu, app, progress,\n"
    "                     wait, input, multipage, editor, viewer, memo, fileedit,\n"
    "                     template, message, lookup, filedlg, list, history, outline,\n"
    "                     calc, calendar\n"
    "  /SCRIPT:file       headless, driven by the keys and checks of the script file\n"
    "  /DUMP:dir          where the screen's text and attributes are written\n"
    "  /REFUSE            the application refuses to start (a test of the start-up)\n"
    "  /FAULT:full|readonly|viewer   fileedit: how saving fails\n"
    "  /SPARSE:bytes      viewer: the size of the file of zeros to view\n"
    "  --help             this text\n";

// -1: the usage asked for; 0: a wrong option.
int g_console = 0;  // 0 as standard output allows, 1 terminal, 2 headless

int ParseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string up = core::UpperCase(a);
    auto value = [&](size_t n) { return a.substr(n); };
    if (a == "--help" || a == "-h" || a == "/?") return -1;
    if (up == "/CONSOLE:TERM") g_console = 1;
    else if (up == "/CONSOLE:HEADLESS") g_console = 2;
    else if (up == "/MODE:ECHO") g_opt.paint = false, g_opt.mode = Mode::kEcho;
    else if (up == "/MODE:PAINT") g_opt.paint = true, g_opt.mode = Mode::kPaint;
    else if (up == "/MODE:VIEWS") g_opt.mode = Mode::kViews;
    else if (up == "/MODE:WINDOWS") g_opt.mode = Mode::kWindows;
    else if (up == "/MODE:MENU") g_opt.mode = Mode::kMenu;
    else if (up == "/MODE:APP") g_opt.mode = Mode::kApp;
    else if (up == "/MODE:PROGRESS") g_opt.mode = Mode::kProgress;
    else if (up == "/MODE:WAIT") g_opt.mode = Mode::kWait;
    else if (up == "/MODE:INPUT") g_opt.mode = Mode::kInput;
    else if (up == "/MODE:MULTIPAGE") g_opt.mode = Mode::kMultipage;
    else if (up == "/MODE:EDITOR") g_opt.mode = Mode::kEditor;
    else if (up == "/MODE:VIEWER") g_opt.mode = Mode::kViewer;
    else if (up == "/MODE:MEMO") g_opt.mode = Mode::kMemo;
    else if (up == "/MODE:FILEEDIT") g_opt.mode = Mode::kFileedit;
    else if (up == "/MODE:TEMPLATE") g_opt.mode = Mode::kTemplate;
    else if (up == "/MODE:MESSAGE") g_opt.mode = Mode::kMessage;
    else if (up == "/MODE:LOOKUP") g_opt.mode = Mode::kLookup;
    else if (up == "/MODE:FILEDLG") g_opt.mode = Mode::kFiledlg;
    else if (up == "/MODE:DESKMENU") g_opt.mode = Mode::kDeskmenu;
    else if (up == "/MODE:LIST") g_opt.mode = Mode::kLists, g_opt.lists_entry = demo::ListsEntry::kList;
    else if (up == "/MODE:HISTORY") g_opt.mode = Mode::kLists, g_opt.lists_entry = demo::ListsEntry::kHistory;
    else if (up == "/MODE:OUTLINE") g_opt.mode = Mode::kLists, g_opt.lists_entry = demo::ListsEntry::kOutline;
    else if (up == "/MODE:CALC") g_opt.mode = Mode::kLists, g_opt.lists_entry = demo::ListsEntry::kCalc;
    else if (up == "/MODE:CALENDAR") g_opt.mode = Mode::kLists, g_opt.lists_entry = demo::ListsEntry::kCalendar;
    else if (up == "/REFUSE") g_opt.refuse = true;
    else if (up.rfind("/SCRIPT:", 0) == 0) g_opt.script = value(8);
    else if (up.rfind("/DUMP:", 0) == 0) g_opt.dump_dir = value(6);
    else if (up.rfind("/SPARSE:", 0) == 0 && up.size() > 8 && up.size() < 28 &&
             up.find_first_not_of("0123456789", 8) == std::string::npos)
      g_opt.sparse = std::stoll(value(8));
    else if (up == "/FAULT:FULL" || up == "/FAULT:READONLY" || up == "/FAULT:VIEWER")
      g_opt.fault = core::LowerCase(value(7));
    else {
      Say("cellui_demo: unknown option " + a + "; see cellui_demo --help");
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  switch (ParseOptions(argc, argv)) {
    case -1:
      platform::WriteStdOut(std::string(kUsage) + "\nThe lines of a script (# begins a comment):\n" +
                            headless_script::ScriptUsage());
      return 0;
    case 0:
      return 2;
  }
  // Without a choice it draws where a person looks: on the terminal when standard output is
  // one, headless otherwise; a script always runs headless.
  std::unique_ptr<platform::Terminal> terminal;
  if (g_console == 1 || (g_console == 0 && g_opt.script.empty())) {
    terminal = platform::OpenProcessTerminal();
    if (!terminal && g_console == 1) {
      Say("cellui_demo: standard input and output are not a terminal");
      return 2;
    }
  }
  g_opt.terminal = terminal != nullptr;
  core::InitRuntime();
  core::PrepareProjectInfo();
  // Errors shown on screen and the end of a run nobody could answer are told here.
  core::aCreateLogFile();
  core::InitNamedEvents();
  InitCellUi();
  if (!ExclusiveStart()) {
    DoneCellUi();
    core::DestroyLogFile();
    return 3;
  }
  if (g_opt.terminal) {
    auto device = std::make_shared<std::unique_ptr<tScreenDevice>>(
        std::make_unique<tTerminalDevice>(std::move(terminal), true));
    SetDeviceFactory([device] { return std::move(*device); });
  } else {
    SetDeviceFactory([] {
      auto d = std::make_unique<tHeadlessDevice>(80, 25);
      g_headless = d.get();
      g_run.headless = d.get();
      return d;
    });
  }
  core::InstallAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
  std::thread script;
  g_run.program = "cellui_demo";
  g_run.script = g_opt.script;
  g_run.dump_dir = g_opt.dump_dir;
  g_run.before_close = [] { g_quit_asked = true; };
  if (!g_opt.script.empty()) {
    script = std::thread([] { headless_script::RunScript(g_run); });
  } else if (!g_opt.terminal) {
    // Headless without a script: draw, come to rest, dump and end.
    script = std::thread([] {
      while (MainWindow() == nullptr && !g_run.program_ended) std::this_thread::yield();
      if (WaitRunQuiet() == tRunQuiet::kEnded) return;
      headless_script::Dump(g_run);
      g_quit_asked = true;
      WithMainWindow([](tCellWindow& w) { w.PostInput(tMsgRecord{WM_CLOSE, 0, 0, 0}); });
    });
  }
  int status = ApplicationExecute();
  g_run.program_ended = true;
  if (script.joinable()) script.join();
  core::RemoveAppEventHandler(kEvMakeApplication, core::tEventHandler::FromProc(MakeApp));
  SetDeviceFactory(nullptr);
  DoneCellUi();
  core::DoneNamedEvents();
  core::DestroyLogFile();
  core::DoneRuntime();
  return status != 0 ? status : g_run.status;
}
