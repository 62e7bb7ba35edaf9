// The application base: its commands, the help, the window list and the about box.
#include "dialogs/app_base.h"

#include <algorithm>

#include "cellui/calculator.h"
#include "cellui/export_base.h"
#include "cellui/priorities.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "core/project_info.h"
#include "dialogs/colour_dialog.h"
#include "dialogs/desktop_file.h"
#include "dialogs/editor.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/file_editor.h"
#include "dialogs/help_viewer.h"
#include "dialogs/macros.h"
#include "dialogs/panels.h"
#include "dialogs/text_viewer.h"
#include "dialogs/viewer_search.h"
#include "platform/env.h"

namespace dialogs {

using cellui::tRect;
using cellui::TEvent;

// Runs the part every application here shares. Construction installs the export master, finds the
// help file, creates the macro system and registers the dialogs; after that HandleEvent turns
// command events into windows and dialogs. Help takes its own path through ViewHelp and GetHelp,
// with the file name, the found flag and the running flag held in function statics. The window
// list keeps its lines and their views in two vectors rebuilt together. The about box is reached
// through application events, so a handler elsewhere can supply the text or show a box of its own.
VT_DEFINE_CLASS(tAdvancedApp, cellui::TApplication, 0)
VT_DEFINE_CLASS(TWindowList, cellui::tDialog, 0)
VT_DEFINE_CLASS(tAboutDialog, cellui::tDialog, 0)

namespace {
constexpr uint16_t kWindowListHelp = 950, kBrowseHelp = 1075, kAboutHelp = 910;
constexpr uint8_t kBrowseHistory = 100;

// Set for as long as GetHelp runs and read by ViewHelp, which refuses to start a second help from
// inside the first.
bool& HelpRunning() {
  static bool running = false;
  return running;
}

// The export master the application made, when it made one.
cellui::tAbsExpMaster*& OwnMaster() {
  // Kept apart from cellui::ExportMaster() so that FreeMaster can tell this master from one
  // installed by other code.
  static cellui::tAbsExpMaster* master = nullptr;
  return master;
}

// A master that is already installed stays, and OwnMaster() then remains null, so FreeMaster will
// not touch it.
void MakeMaster() {
  if (cellui::ExportMaster() != nullptr) return;
  OwnMaster() = new cellui::tAbsExpMaster();
  cellui::SetExportMaster(OwnMaster());
}

// If other code has since installed a different master, that one is left in place and only the
// pointer here is dropped.
void FreeMaster() {
  if (OwnMaster() == nullptr) return;
  // Taking it off frees it.
  if (cellui::ExportMaster() == OwnMaster()) cellui::SetExportMaster(nullptr);
  OwnMaster() = nullptr;
}

// The list's lines.
class tWindowLines : public cellui::tListViewer {
 public:
  // Holds a reference to the dialog's Lines, so a rebuilt list shows up without handing the lines
  // over again. The vector must outlive every GetText call.
  tWindowLines(const tRect& r, cellui::tScrollBar* bar, const std::vector<std::string>& lines)
      : tListViewer(r, 1, nullptr, bar), lines_(lines) {}
  std::string GetText(int16_t item, int16_t max_len) override {
    // An index outside the vector yields an empty string, so a range that lags behind the vector
    // does no harm.
    if (item < 0 || size_t(item) >= lines_.size()) return {};
    // A negative max_len is raised to 0 first; cast to size_t as it stands, it would become a huge
    // count and return the whole line.
    return lines_[size_t(item)].substr(0, size_t(std::max<int16_t>(max_len, 0)));
  }

 private:
  const std::vector<std::string>& lines_;
};
}  // namespace

// ---- Help file names ------------------------------------------------------------------------

bool& HelpFileFound() {
  static bool found = false;
  return found;
}

std::string ProgramHelpName() { return platform::GetEnv().ProgramFilePath() + ".HLP"; }

// With no project the result is empty rather than a bare ".HLP", which would name a real file in
// the current directory.
std::string ProjectHelpName() {
  const std::string project = core::ProjectFileName();
  return project.empty() ? std::string() : project + ".HLP";
}

// The program's file is tried first and wins when both exist. A miss keeps the name from an
// earlier hit; only an empty name is filled in, with the program's, so there is something to
// report or retry.
bool FindHelpFile() {
  for (const std::string& name : {ProgramHelpName(), ProjectHelpName()}) {
    if (core::FileExists(name)) {
      HelpFileName() = name;
      return HelpFileFound() = true;
    }
  }
  if (HelpFileName().empty()) HelpFileName() = ProgramHelpName();
  return HelpFileFound() = false;
}

// ---- Application ----------------------------------------------------------------------------

tAdvancedApp::tAdvancedApp() {
  MakeMaster();
  FindHelpFile();
  delete MacroSystem();
  MacroSystem() = new tMacroSystem();
  InitEditor();
  RegisterViewerDialogs();
  RegisterPanels();
  cellui::CloseAllWindowsHook() = &ClearDesktop;
}

// The hook is cleared only while it still points at ClearDesktop, so a hook installed later by
// other code survives this object.
tAdvancedApp::~tAdvancedApp() {
  if (cellui::CloseAllWindowsHook() == &ClearDesktop) cellui::CloseAllWindowsHook() = nullptr;
  FreeMaster();
}

void tAdvancedApp::Done() {
  delete MacroSystem();
  TApplication::Done();
}

cellui::TStatusLine* tAdvancedApp::InitStatusLine(uintptr_t param) {
  // The handlers put their definitions in front of the program's own, which the contexts none
  // of theirs holds fall through to.
  cellui::TStatusDef* defs = reinterpret_cast<cellui::TStatusDef*>(param);
  // Handlers get the address of the list head, so they can relink it; whatever head comes back is
  // what the base builds the line from.
  core::SendEvent(core::GetAppEventList(), kEvStatusLineDef, &defs);
  return TApplication::InitStatusLine(reinterpret_cast<uintptr_t>(defs));
}

// Returns a length byte followed by the palette, so a 94-byte palette becomes 95 bytes starting
// with 94. Each choice has its own static buffer, which keeps the pointer alive after the return;
// the buffer is refilled on the next call for the same choice, so callers should not hold on to
// the pointer.
core::PString tAdvancedApp::GetPalette() const {
  static std::string shown[3];
  const int choice = std::clamp(cellui::AppPaletteChoice(), 0, 2);
  const std::string& p = AppPalette(choice);
  shown[choice] = std::string(1, char(std::min<size_t>(p.size(), 255))) + p;
  return reinterpret_cast<core::PString>(shown[choice].data());
}

// While help is running the event is left uncleared. Otherwise it is cleared after GetHelp, even
// when no help could be shown.
void tAdvancedApp::ViewHelp(TEvent& e) {
  if (HelpRunning()) return;
  GetHelp(e);
  ClearEvent(e);
}

void tAdvancedApp::GetHelp(TEvent& e) {
  // The destructor resets the flag on every return below and also when something throws; a flag
  // left set would disable help for good.
  struct Running {
    Running() { HelpRunning() = true; }
    ~Running() { HelpRunning() = false; }
  } running;
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr) return;
  const bool is_help_command = e.What == cellui::evCommand && e.Command == cellui::cmHelp;
  // Stays 0 for an event that is none of the help command, F1, Shift+F1 and Alt+F1.
  uint16_t topic = 0;
  if (is_help_command || (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbF1)) {
    topic = GetHelpCtx();
  } else if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbShiftF1) {
    topic = kHelpIndexTopic;
  } else if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbAltF1) {
    // Alt+F1 steps back through the topics seen; with none left to pop, a page saying so is shown
    // instead.
    if (!PopHelpTopic(topic)) topic = kHelpNoPrevious;
  }
  // Help can be an ordinary desktop window only when the desktop has the focus and its current
  // view is not modal. Otherwise a modal view holds the input, and the help window must itself be
  // run modally to be usable.
  const bool desk_free = desk->GetState(cellui::sfFocused) &&
                         (desk->Current == nullptr || !desk->Current->GetState(cellui::sfModal));
  // An open help window is found by asking the desktop's views; with no answer the cast gives null
  // and a new window is made further down.
  auto* open = dynamic_cast<THelpWindow*>(cellui::Message(desk, cellui::evCommand, cmFindHelpWindow, 0));
  if (open != nullptr) {
    if (open->Viewer != nullptr) {
      // Asking for help by command while the help window is the current one shows the page on
      // using help, not the topic of the context.
      const uint16_t to = open == desk->Current && is_help_command && desk_free ? kHelpOnHelp : topic;
      open->Viewer->SwitchToTopic(to);
      open->Viewer->CurrentTopic = to;
      open->Redraw();
    }
    if (desk_free) {
      open->Select();
      return;
    }
    // The open window is taken out, run modally and put back. Its neighbour and the current view
    // are noted first, because Delete changes both; InsertBefore then restores the old stacking
    // place. The one-row shift is undone afterwards: a window at Top 3 runs at 4 and returns to 3
    // if the user did not move it.
    cellui::tView* behind = open->NextView();
    cellui::tView* current = desk->Current;
    desk->Delete(open);
    open->MoveTo(open->Left, int16_t(open->Top + 1));
    desk->ExecView(open);
    open->MoveTo(open->Left, int16_t(open->Top - 1));
    desk->InsertBefore(open, behind);
    if (current != nullptr && current->Owner == desk) current->Select();
    return;
  }
  // The failed search is repeated only if the user agrees, which lets a file put in place
  // meanwhile be picked up without a restart.
  if (!HelpFileFound()) {
    if (cellui::MessageBoxSt(kMsgNoHelpFile,
                             cellui::mfWarning | cellui::mfYesButton | cellui::mfNoButton) !=
        cellui::cmYes)
      return;
    if (!FindHelpFile()) return;
  }
  THelpFile* file = OpenHelpFile(HelpFileName());
  if (file == nullptr) return;
  auto* w = new THelpWindow(file, topic);
  // A modal window is destroyed here once it ends. One inserted into the desktop belongs to the
  // desktop and outlives this call, and since the running flag is then reset, later help requests
  // find it and reuse it.
  if (!desk_free) {
    ExecView(w);
    cellui::DestroyView(w);
  } else {
    desk->InsertDesktop(w, true);
  }
}

// The base goes first, and an event it has cleared is no longer a command here. Unknown commands
// leave through the default branch uncleared, so a derived application can still handle them after
// calling this.
void tAdvancedApp::HandleEvent(TEvent& e) {
  TApplication::HandleEvent(e);
  if (e.What != cellui::evCommand) return;
  cellui::TDeskTop* desk = cellui::Desktop();
  tRect r;
  if (desk != nullptr) desk->GetExtent(r);
  switch (e.Command) {
    case cellui::cmTile:
      if (desk != nullptr) desk->Tile(r);
      break;
    case cellui::cmCascade:
      if (desk != nullptr) desk->Cascade(r);
      break;
    // This command opens the window list; windows are closed from there one at a time.
    case cellui::cmCloseAll: SelectWindow(); break;
    case cmOpenFile: {
      std::string name;
      // "Откpыть" with a Latin p, as the system has always titled it.
      if (OpenDialog("Откpыть файл", "*.*", 100, name, {}, true, 1076)) OpenEditor(name, true);
      break;
    }
    case cmNewFile: OpenEditor("", true); break;
    case cmLoadMacros: LoadMacroPrompt(); break;
    case cmChangeDir: ChangeDir(); break;
    case cmAbout: ShowAbout(); break;
    case cmCalendar:
    case cmCalculator: {
      // An existing window is brought up again, so repeating the command does not build a second
      // one.
      cellui::tWindow* w = nullptr;
      if (e.Command == cmCalendar) {
        w = cellui::GetCalendarWindow();
        if (w == nullptr) w = cellui::BuildCalendarWindow();
      } else {
        w = cellui::GetCalculatorWindow();
        if (w == nullptr) w = cellui::BuildCalculatorWindow();
      }
      if (desk != nullptr) desk->InsertDesktop(w, true);
      break;
    }
    case cmColors: Colors(this); break;
    case cmStatusPanel: MyStatus(); break;
    case cmPriority: cellui::ShowSystemPriorityDialog(); break;
    case cmPagePanel: PagePanel(); break;
    case cmPrinterPanel:
      if (PrinterPanel() == cellui::cmOK) {
        // Accepting the printer panel replaces the application's own master with a fresh one. When
        // other code installed the master, both calls do nothing.
        FreeMaster();
        MakeMaster();
      }
      break;
    case cmBrowseFile: FileBrowse("*.*"); break;
    default: return;
  }
  ClearEvent(e);
}

void tAdvancedApp::FileBrowse(const std::string& mask) {
  std::string name = mask;
  if (!OpenDialog("Просмотр файла", mask, kBrowseHistory, name, {}, true, kBrowseHelp)) return;
  // The qualification is needed: the plain name would find this one-argument member and hide the
  // free function.
  dialogs::FileBrowse(name, false);
}

void tAdvancedApp::ChangeDir() {
  auto* d = new TChDirDialog();
  const uint16_t r = cellui::Desktop()->ExecView(d);
  // The text is copied out before DestroyView, because the input line goes away with the dialog.
  const std::string chosen = d->DirInput != nullptr ? d->DirInput->Data : std::string();
  cellui::DestroyView(d);
  if (r == cellui::cmCancel || chosen.empty()) return;
  platform::GetEnv().SetCurrentDirectory(chosen);
}

void tAdvancedApp::SelectWindow() {
  cellui::TDeskTop* desk = cellui::Desktop();
  if (desk == nullptr || desk->Current == nullptr) return;
  auto* list = new TWindowList();
  list->HelpCtx = kWindowListHelp;
  // The application runs the list, not the desktop, so a Rebuild while it is open does not list
  // the dialog itself.
  const uint16_t r = ExecView(list);
  cellui::DestroyView(list);
  // The list has already selected the chosen window; this selects the desktop's current view once
  // more after the dialog is gone. An empty list ends with another result and is skipped here.
  if (r == cmWindowListSelect && desk->Current != nullptr) desk->Current->Select();
}

void tAdvancedApp::ShowAbout() {
  core::SendEventEx(core::GetAppEventList(), kEvShowAbout, nullptr,
                    core::Proc2EventHandler(&hnd_ShowAbout));
}

// ---- Window list ----------------------------------------------------------------------------

TWindowList::TWindowList() : tDialog(tRect{{0, 0}, {59, 18}}, "Список окон") {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* bar = new cellui::tScrollBar(tRect{{53, 3}, {54, 14}});
  Insert(bar);
  PList = new tWindowLines(tRect{{3, 3}, {51, 14}}, bar, Lines);
  Insert(PList);
  Insert(new cellui::tLabel(tRect{{2, 2}, {51, 3}},
                            "~О~кно                                     Номер", PList));
  struct B {
    const char* text;
    uint16_t command;
  } buttons[] = {{"Принять", cmWindowListSelect},
                 {"Удалить", cmWindowListDelete},
                 {"Отказ", cellui::cmCancel},
                 {"Помощь", cellui::cmHelp}};
  // Buttons are 11 wide and 13 apart, at columns 4, 17, 30 and 43; the last ends at 54, inside the
  // 59-column dialog.
  int16_t x = 4;
  for (const B& b : buttons) {
    Insert(new cellui::tButton(tRect{{x, 15}, {int16_t(x + 11), 17}}, b.text, b.command,
                               b.command == cmWindowListSelect ? cellui::bfDefault
                                                               : cellui::bfNormal));
    x = int16_t(x + 13);
  }
  // Must follow the creation of PList, which Rebuild uses without a check.
  Rebuild();
  PList->Select();
}

// Each view adds one entry to both vectors, so an index in the list is also the index of its view
// in Windows. Any change to one vector must be made to the other.
void TWindowList::Rebuild() {
  Lines.clear();
  Windows.clear();
  if (cellui::TDeskTop* desk = cellui::Desktop()) {
    for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView()) {
      if ((v->Options & cellui::ofSelectable) == 0 || !v->GetState(cellui::sfVisible)) continue;
      auto* w = dynamic_cast<cellui::tWindow*>(v);
      std::string title = w != nullptr ? w->GetTitle(38) : std::string();
      if (title.size() > 38) title.resize(38);
      // The title is cut to 38 and padded to 40, then the number takes 3, giving 43 columns in a
      // list 48 wide. A view that is not a window gets a blank title and 0.
      Lines.push_back(core::Format("%-40s%3d", title.c_str(), w != nullptr ? int(w->Number) : 0));
      Windows.push_back(v);
    }
  }
  // The focus is read before SetRange can alter it and then clamped: with item 4 of five lines
  // deleted, min(4, 3) focuses item 3. An empty list asks for -1.
  const int16_t focused = PList->FocusedItem;
  PList->SetRange(int16_t(Lines.size()));
  PList->FocusItemNum(std::min<int>(focused, int(Lines.size()) - 1));
  PList->DrawView();
}

// A double click, the Del key and the list's own selection broadcast are rewritten as commands
// before the base sees them, so they share the paths of the buttons.
void TWindowList::HandleEvent(TEvent& e) {
  if (e.What == cellui::evMouseDown && e.Double) {
    e = TEvent();
    e.What = cellui::evCommand;
    e.Command = cmWindowListSelect;
  } else if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbDel) {
    e = TEvent();
    e.What = cellui::evCommand;
    e.Command = cmWindowListDelete;
  }
  if (e.What == cellui::evBroadcast && e.Command == cellui::cmListItemSelected &&
      e.Info == uintptr_t(PList)) {
    e = TEvent();
    e.What = cellui::evCommand;
    e.Command = cmWindowListSelect;
  }
  tDialog::HandleEvent(e);
  if (e.What != cellui::evCommand) return;
  const int at = PList->FocusedItem;
  const bool have = at >= 0 && size_t(at) < Windows.size();
  switch (e.Command) {
    case cmWindowListSelect:
      if (!have) {
        // With nothing to select the dialog still closes, but with a result SelectWindow does not
        // take for a choice.
        EndModal(1);
      } else {
        Windows[size_t(at)]->Select();
        EndModal(cmWindowListSelect);
      }
      break;
    case cmWindowListDelete:
      // A null answer means the window did not take the close, and the list stays as it is. After
      // a close the list must be rebuilt at once, or Windows would keep a pointer to a view that
      // is gone.
      if (have &&
          cellui::Message(Windows[size_t(at)], cellui::evCommand, cellui::cmClose,
                          uintptr_t(Windows[size_t(at)])) != nullptr)
        Rebuild();
      break;
    default: return;
  }
  ClearEvent(e);
}

// ---- About ----------------------------------------------------------------------------------

std::string StandardAboutText() {
  // Stays empty when no handler fills it, which leaves a blank line in the text.
  std::string extra;
  core::SendEvent(core::GetAppEventList(), kEvAboutExtraLine, &extra);
  core::TFileVersionInfo info;
  core::ProjectVersionInfo(info);
  const std::string c(1, '\x03');
  std::string t;
  t += c + "\r";
  t += c + info.description + "\r";
  t += c + "\r";
  t += c + extra + "\r";
  t += c + "\r";
  t += c + core::Format("Версия %d.%d. Редакция %d.%d.", info.major, info.minor, info.release,
                        info.build) + "\r";
  t += c + "от " + info.build_date + "\r";
  t += c + "\r";
  // No CR follows the last line, as TextBoxBounds would count one more, empty line after it. The
  // nine lines give a box 15 rows high.
  t += c + info.legal_notice;
  return t;
}

namespace {
// Handled is left false, so hnd_ShowAbout goes on to show the text in the standard box.
void default_AboutText(core::tEventCall& call) {
  auto* p = static_cast<tEvent_AboutText*>(call.Data);
  *p->Text = StandardAboutText();
}
}  // namespace

void hnd_ShowAbout(core::tEventCall&) {
  std::string text;
  tEvent_AboutText rec{&text, false};
  core::SendEventEx(core::GetAppEventList(), kEvAboutText, &rec,
                    core::Proc2EventHandler(&default_AboutText));
  // A handler that sets Handled has dealt with the display itself; one that only fills the text
  // leaves it false.
  if (rec.Handled || cellui::Desktop() == nullptr) return;
  auto* d = new tAboutDialog(text);
  cellui::Desktop()->ExecView(d);
  cellui::DestroyView(d);
}

namespace {
// The box of a text: its widest line without the centring byte + 8 (at least `min_width`, at
// most the screen's 78) and max(4, lines) + 6 high; the text fills it less a cell on each side
// and two rows at the bottom.
tRect TextBoxBounds(const std::string& text, int min_width) {
  int widest = 0, lines = 0;
  // The <= makes an empty text count as one line, and a text ending in CR count an empty last one.
  // For "\x03Hi\rAbc" the widest line is 3 and there are 2 lines, so the box is 11 wide (or
  // min_width) and 10 high.
  for (size_t from = 0; from <= text.size();) {
    size_t to = text.find('\r', from);
    if (to == std::string::npos) to = text.size();
    std::string_view line(text.data() + from, to - from);
    if (!line.empty() && line[0] == '\x03') line.remove_prefix(1);
    widest = std::max(widest, int(line.size()));
    ++lines;
    from = to + 1;
  }
  return tRect{{0, 0}, {int16_t(std::min(std::max(widest + 8, min_width), 78)),
                        int16_t(std::max(4, lines) + 6)}};
}

// Returns an empty dialog that the caller owns: it has to insert the text and a button, run it and
// destroy it.
cellui::tDialog* NewTextBox(const char* title, const std::string& text, int min_width) {
  const tRect r = TextBoxBounds(text, min_width);
  auto* d = new cellui::tDialog(r, title);
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->State |= cellui::sfIdlePassThrough;
  return d;
}
}  // namespace

std::function<std::string()>& AboutContactsText() {
  // A program that replaces this must do so before an about box is built, as the constructor calls
  // it once and keeps the result. It must hold a callable, since calling an empty std::function
  // throws.
  static std::function<std::string()> text = [] { return std::string(); };
  return text;
}

tAboutDialog::tAboutDialog(const std::string& text)
    : tDialog(tRect{{0, 0}, {20, 10}}, "О программе"), Text(text), Contacts(AboutContactsText()()) {
  // Two buttons side by side need 30 columns and a margin.
  tRect r = TextBoxBounds(text, Contacts.empty() ? 0 : 34);
  // The base was built with a placeholder rectangle, because the real size depends on Contacts,
  // which is set only after the base.
  const int16_t w = r.B.X, h = r.B.Y;
  Locate(r);
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kAboutHelp;
  State |= cellui::sfIdlePassThrough;
  TextView = new cellui::tStaticText(tRect{{1, 1}, {int16_t(w - 1), int16_t(h - 3)}}, text);
  Insert(TextView);
  // Centres one 14-column button, or two with a gap of 2, which is 30 columns. In a box 40 wide
  // one button starts at 13, two at 5 and 21.
  const int16_t x = int16_t((w - (Contacts.empty() ? 14 : 30)) / 2);
  Insert(new cellui::tButton(tRect{{x, int16_t(h - 3)}, {int16_t(x + 14), int16_t(h - 1)}},
                             "Продолжить", cellui::cmOK, cellui::bfDefault));
  if (!Contacts.empty())
    Insert(new cellui::tButton(tRect{{int16_t(x + 16), int16_t(h - 3)}, {int16_t(x + 30), int16_t(h - 1)}},
                               "Контакты...", cmAboutContacts, cellui::bfNormal));
}

void tAboutDialog::HandleEvent(TEvent& e) {
  tDialog::HandleEvent(e);
  if (e.What != cellui::evCommand || e.Command != cmAboutContacts || Contacts.empty()) return;
  ClearEvent(e);
  cellui::tDialog* d = NewTextBox("Контакты", Contacts, 0);
  const int16_t w = d->Width, h = d->Height;
  d->Insert(new cellui::tStaticText(tRect{{1, 1}, {int16_t(w - 1), int16_t(h - 3)}}, Contacts));
  const int16_t x = int16_t((w - 14) / 2);
  d->Insert(new cellui::tButton(tRect{{x, int16_t(h - 3)}, {int16_t(x + 14), int16_t(h - 1)}},
                                "Продолжить", cellui::cmOK, cellui::bfDefault));
  cellui::TDeskTop* owner = cellui::Desktop();
  if (owner == nullptr) {
    // With no desktop to run it, the box has no owner and must be destroyed here.
    cellui::DestroyView(d);
    return;
  }
  owner->ExecView(d);
  cellui::DestroyView(d);
}

}  // namespace dialogs
