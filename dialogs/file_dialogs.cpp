// File dialogs.
#include "dialogs/file_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/object_stream.h"
#include "platform/env.h"

namespace dialogs {

using cellui::TEvent;
using cellui::tRect;

// Lets the user pick a file or change the current directory in modal dialogs, working on names
// with "\" and showing them with "/". A file dialog splits its path into a directory and a
// wildcard and has its list read them; the list then broadcasts the focused record to its owner,
// from which the input line and the information pane update. Accepting goes through Valid, which
// either lets a file name out or moves to another directory and keeps the dialog open. The
// directory dialog does the same with a tree, and changes the process's current directory on OK.
// The calls at the end wrap the file dialog and repeat it until the answer fits.
VT_DEFINE_CLASS(TFileCollection, core::tSortedCollection, 0)
VT_DEFINE_CLASS(TFileList, cellui::tSortedListBox, 62)
VT_DEFINE_CLASS(TFileInfoPane, cellui::tView, 63)
VT_DEFINE_CLASS(TFileDialog, cellui::tDialog, 64)
VT_DEFINE_CLASS(TDirListBox, cellui::tListBox, 66)
VT_DEFINE_CLASS(TChDirDialog, cellui::tDialog, 67)
VT_DEFINE_CLASS(TFileInputLine, cellui::tInputLine, 68)

namespace {

constexpr uint16_t kFileDialogHelp = 901, kHistoryHelp = 902;
constexpr uint16_t kErrorOk = 0x0402, kInfoOk = 0x0401, kYesNo = 0x0300;
// Month names of the information pane: fixed, so the pane reads the same in every locale.
constexpr const char* kMonths[12] = {"Янв", "Фев", "Мар", "Апр", "Май", "Июн",
                                     "Июл", "Авг", "Сен", "Окт", "Ноя", "Дек"};

// Lets callers compute coordinates in int: brace initialisation refuses an implicit narrowing to
// int16_t, so the casts are gathered here. The values must fit in 16 bits.
tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// The "~" marks around a hotkey are not shown, so they are left out of the length: "~O~pen" counts
// as 4.
int VisibleLength(std::string_view text) {
  return int(text.size() - size_t(std::count(text.begin(), text.end(), '~')));
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// "X:" or empty: the part before the rooted path.
std::string_view DrivePart(std::string_view path) {
  // The result is a view into `path` and lives no longer than the string behind it.
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string_view();
}

// True for "\" and "C:\"; false for an empty path and for "C:" without its separator.
bool IsRoot(std::string_view path) {
  std::string_view rest = path.substr(DrivePart(path).size());
  return rest == "\\";
}

// The directory part with its "\", and the name after it.
std::string DirPart(std::string_view path) {
  // A colon also ends the directory part: "C:\a\b.txt" gives "C:\a\", and "C:b.txt" gives "C:".
  size_t sep = path.find_last_of("\\:");
  return std::string(sep == std::string_view::npos ? std::string_view() : path.substr(0, sep + 1));
}
// The complement of DirPart: the two results joined give the path back. A path without a separator
// is all name.
std::string NamePart(std::string_view path) {
  size_t sep = path.find_last_of("\\:");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}
// The extension of a name with its dot; empty when the name has no dot.
std::string ExtPart(std::string_view name) {
  // The last dot counts: "a.tar.gz" gives ".gz", and a name that starts with its only dot is all
  // extension.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// The dialogs work on names written with "\" (and an optional "X:"); the user reads and types
// them in the system's spelling, with "/". Both separators are taken on the way in.
std::string Shown(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}
std::string Internal(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The text put in the line whole and selected, so that typing replaces it.
void ShowText(cellui::tInputLine* line, std::string_view text) {
  line->fSetData(Shown(text));
  line->SelectAll(true);
}

bool IsDirectory(std::string_view path) { return !path.empty() && core::PathExists(path); }

using core::FileExists;

// Only the success of the disk space query matters; the figures it fills in are dropped.
bool DriveReadable(std::string_view dir) {
  platform::DiskSpace space;
  return platform::GetEnv().GetDiskSpace(core::OsFileName(dir), &space) == 0;
}

std::string StripBackSlash(std::string path) {
  // Paths of up to three characters are left alone, so "C:\" and "\" keep the separator that makes
  // them roots, while "C:\DOS\" becomes "C:\DOS".
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

// ---- Names ------------------------------------------------------------------------------------

std::string CurrentSysDirectory() {
  std::string dir = core::SystemFileName(core::CurrentDirectory());
  std::replace(dir.begin(), dir.end(), '/', '\\');
  // The result ends in "\" in every case, which ExpandFileName needs because it joins directory
  // and name without adding a separator.
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

// Makes a rooted path without "." and ".." parts. It first picks what the name is relative to,
// then splits the path at "\" and rebuilds it from the parts that remain. For example, "..\b.txt"
// typed in "C:\a\" gives "C:\b.txt". The disk is not consulted, so the result need not exist.
std::string ExpandFileName(std::string_view typed, std::string_view dir_typed) {
  const std::string name_text = Internal(typed), dir_text = Internal(dir_typed);
  const std::string_view name = name_text, directory = dir_text;
  std::string full;
  if (!DrivePart(name).empty()) {
    full = std::string(name);
    // A name with a drive but no root is taken from the root of that drive: "C:x" becomes "C:\x",
    // and "C:" becomes "C:\".
    if (full.size() == 2 || full[2] != '\\') full.insert(2, "\\");
  } else if (!name.empty() && name[0] == '\\') {
    // A rooted name without a drive borrows only the drive of the directory.
    full = std::string(DrivePart(directory)) + std::string(name);
  } else {
    // A plain join, so `directory` must end in "\"; otherwise its last part would run together
    // with the name.
    full = std::string(directory) + std::string(name);
  }
  std::string drive(DrivePart(full));
  std::string_view rest = std::string_view(full).substr(drive.size());
  // Splitting loses a final "\", so it is noted here and put back at the end. DirPart and NamePart
  // depend on it to tell a directory from a file.
  const bool trailing = !rest.empty() && rest.back() == '\\';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored, so the path cannot climb above
      // the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  std::string out = drive + "\\";
  for (size_t k = 0; k < parts.size(); ++k) out += parts[k] + (k + 1 < parts.size() ? "\\" : "");
  // With no parts left the path is already just the root "\", and a second separator would be
  // wrong.
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

// Shortens the path one level at a time until it exists: if "C:\a\b\" is missing, "C:\a\" is tried
// next. The result ends in "\", or is empty when nothing along the way exists.
void ChooseExistDir(std::string_view path, std::string& directory) {
  std::string p(path);
  if (!p.empty() && p.back() != '\\') p += '\\';
  while (!p.empty() && !core::PathExists(p)) {
    // The final "\" goes first so that rfind finds the separator before the last part; the erase
    // then keeps that one.
    p.pop_back();
    size_t sep = p.rfind('\\');
    p.erase(sep == std::string::npos ? 0 : sep + 1);
  }
  directory = p;
}

// ---- File collection and list -------------------------------------------------------------------

void TFileCollection::FreeItem(void* item) { delete static_cast<core::TSearchRec*>(item); }

// Orders by kind before name: files first, then directories, then "..". TFileList::SearchIndex
// relies on this when it sets the attribute of its search key.
int TFileCollection::Compare(const void* key1, const void* key2) {
  auto rank = [](const core::TSearchRec* r) {
    if (r->Name == "..") return 2;
    return (r->Attr & core::faDirectory) != 0 ? 1 : 0;
  };
  auto* a = static_cast<const core::TSearchRec*>(key1);
  auto* b = static_cast<const core::TSearchRec*>(key2);
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  return core::CompareText(a->Name, b->Name);
}

TFileList::TFileList(const tRect& bounds, cellui::tScrollBar* bar)
    : cellui::tSortedListBox(bounds, 2, bar) {}

std::string TFileList::GetText(int16_t item, int16_t max_len) {
  if (Items == nullptr || item < 0 || item >= Items->Count()) return {};
  auto* rec = static_cast<core::TSearchRec*>(Items->At(item));
  std::string text = rec->Name;
  // The "/" is added before the text is cut to length, so a long directory name may lose it.
  if ((rec->Attr & core::faDirectory) != 0) text += '/';
  return text.substr(0, size_t(std::max<int16_t>(max_len, 0)));
}

// Null when there is no list, the list is empty or the focus is out of range. The record still
// belongs to the list.
core::TSearchRec* TFileList::Focused() {
  if (Items == nullptr || FocusedItem < 0 || FocusedItem >= Items->Count()) return nullptr;
  return static_cast<core::TSearchRec*>(Items->At(FocusedItem));
}

void TFileList::FocusItem(int16_t item) {
  // The base class moves the focus first, because Focused() reads FocusedItem.
  cellui::tSortedListBox::FocusItem(item);
  if (core::TSearchRec* rec = Focused(); rec != nullptr && Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmFileFocused, reinterpret_cast<uintptr_t>(rec));
}

void TFileList::HandleEvent(TEvent& e) {
  if (e.What == cellui::evMouseDown && e.Double) {
    TEvent ok;
    ok.What = cellui::evCommand;
    ok.Command = cellui::cmOK;
    // A double click is turned into a queued cmOK command instead of closing the dialog from here.
    // The text in the line at this moment goes into the history.
    PutEvent(ok);
    ClearEvent(e);
    if (auto* d = dynamic_cast<TFileDialog*>(Owner); d != nullptr && d->FileName != nullptr)
      cellui::HistoryAdd(d->HistoryId, d->FileName->Data);
    return;
  }
  cellui::tSortedListBox::HandleEvent(e);
}

// Builds a key that Compare can rank. Holding Shift, or typing "." or "..", marks the key as a
// directory, so the search lands among the directories instead of the files.
int TFileList::SearchIndex(const std::string& wanted, uint16_t shift_state) {
  auto* files = dynamic_cast<TFileCollection*>(Items);
  if (files == nullptr) return Range;
  core::TSearchRec key;
  key.Name = core::UpperCase(wanted);
  if ((shift_state & cellui::kbShift) != 0 || key.Name == "." || key.Name == "..") key.Attr = core::faDirectory;
  int index = Range;
  // Whether there was an exact match is ignored; the index that Search leaves is the answer either
  // way.
  files->Search(&key, index);
  return index;
}

// The data passed in is not used: the contents come from the owning dialog's Directory and
// WildCard. Under another owner the call does nothing.
void TFileList::SetData(const void*) {
  if (auto* d = dynamic_cast<TFileDialog*>(Owner)) ReadDirectory(d->Directory + d->WildCard);
}

// Fills a new collection in two searches: files that match the wildcard, then directories whatever
// the wildcard, so that the user can still move around under a narrow filter. The parent entry is
// added last.
void TFileList::ReadDirectory(std::string_view wildcard) {
  const std::string full = ExpandFileName(wildcard, CurrentSysDirectory());
  const std::string dir = DirPart(full);
  auto* list = new TFileCollection();
  bool full_list = false;
  auto add = [&](const core::TSearchRec& found) {
    // At MaxEntries the lambda sets the flag that stops both searches and skips the parent entry;
    // what was collected so far is still shown after the message.
    if (list->Count() >= MaxEntries) {
      full_list = true;
      return false;
    }
    auto* rec = new core::TSearchRec();
    rec->Name = found.Name;
    rec->Attr = found.Attr;
    rec->Size = found.Size;
    rec->Time = found.Time;
    list->Insert(rec);
    return true;
  };
  // Dot-files are the platform's hidden files.
  auto hidden = [](const core::TSearchRec& r) { return !r.Name.empty() && r.Name[0] == '.'; };
  core::TSearchRec rec;
  for (uint32_t rc = core::SFindFirst(full, core::faReadOnly | core::faArchive, rec);
       rc == 0 && !full_list; rc = core::SFindNext(rec)) {
    if ((rec.Attr & core::faDirectory) == 0 && !hidden(rec) && !add(rec)) break;
  }
  // The first search is closed before the same record is used for the second one.
  core::SFindClose(rec);
  for (uint32_t rc = core::SFindFirst(dir + "*.*", core::faDirectory, rec);
       rc == 0 && !full_list; rc = core::SFindNext(rec)) {
    // The dot test also drops the "." and ".." that a search returns, which is why the parent
    // entry is added by hand below.
    if ((rec.Attr & core::faDirectory) != 0 && !hidden(rec) && !add(rec)) break;
  }
  core::SFindClose(rec);
  // The root has no parent, so it gets no ".." entry.
  if (!full_list && !IsRoot(dir) && core::PathExists(dir + "..")) {
    core::TSearchRec up;
    up.Name = "..";
    up.Attr = core::faDirectory;
    up.Time = int32_t(uint32_t(1 << 5 | 1) << 16);  // 1 January 1980, midnight
    add(up);
  }
  if (full_list) cellui::MessageBoxSt(kMsgNoMemory, kInfoOk);
  // The list is handed over before the broadcast, so receivers see a record that is already in the
  // shown list.
  NewList(list);
  if (list->Count() > 0 && Owner != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmFileFocused,
                    reinterpret_cast<uintptr_t>(list->At(0)));
}

// ---- Input line and information pane ------------------------------------------------------------

TFileInputLine::TFileInputLine(const tRect& bounds, int max_length)
    : cellui::tInputLine(bounds, max_length) {
  Options |= cellui::ofPostProcess;
  // cmFileFocused arrives as a broadcast, so the line has to accept that event class.
  EventMask |= cellui::evBroadcast;
}

void TFileInputLine::HandleEvent(TEvent& e) {
  cellui::tInputLine::HandleEvent(e);
  // While the line itself is selected the user may be typing in it, so a moved focus must not
  // overwrite the text.
  if (e.What != cellui::evBroadcast || e.Command != cmFileFocused || GetState(cellui::sfSelected) ||
      e.Info == 0)
    return;
  auto* rec = reinterpret_cast<const core::TSearchRec*>(e.Info);
  auto* d = dynamic_cast<TFileDialog*>(Owner);
  std::string text = rec->Name;
  // A directory is offered with the current filter: "SRC" under "*.txt" becomes "SRC\*.txt".
  // Accepting that makes Valid list the directory instead of closing the dialog.
  if ((rec->Attr & core::faDirectory) != 0) text += "\\" + (d != nullptr ? NamePart(d->WildCard) : "");
  ShowText(this, text);
}

TFileInfoPane::TFileInfoPane(const tRect& bounds) : cellui::tView(bounds) {
  Options |= cellui::ofPostProcess;
  EventMask |= cellui::evBroadcast;
}

core::PString TFileInfoPane::GetPalette() const {
  static const uint8_t palette[] = {1, 30};
  return palette;
}

void TFileInfoPane::HandleEvent(TEvent& e) {
  cellui::tView::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == cmFileFocused && e.Info != 0) {
    const auto* rec = reinterpret_cast<const core::TSearchRec*>(e.Info);
    // The fields are copied because the record belongs to the list, while Draw may run at any
    // later time.
    Entry.Name = rec->Name;
    Entry.Attr = rec->Attr;
    Entry.Size = rec->Size;
    Entry.Time = rec->Time;
    DrawView();
  }
}

void TFileInfoPane::Draw() {
  const uint8_t color = uint8_t(GetColor(1));
  std::string lines[2];
  if (auto* d = dynamic_cast<TFileDialog*>(Owner))
    lines[0] = Shown(ExpandFileName(d->Directory + d->WildCard, CurrentSysDirectory()));
  if (!Entry.Name.empty()) {
    // Unsigned, so that shifting the year down from the top bits brings in no sign bits.
    const uint32_t t = uint32_t(Entry.Time);
    // The upper half holds the day in 5 bits, the month in 4 and the years since 1980 in 7. The
    // value 0x00210000 that ReadDirectory gives to ".." decodes to day 1, month 1, year 1980.
    const int day = int(t >> 16 & 31), month = int(t >> 21 & 15), year = int((t >> 25) + 1980);
    const int hour = int(t >> 11 & 31), minute = int(t >> 5 & 63);
    // Four bits can hold 0 and 13 to 15 as well; these show no month name rather than index
    // outside the table.
    const char* mon = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
    char buf[160];
    if ((Entry.Attr & core::faDirectory) != 0) {
      std::snprintf(buf, sizeof buf, " %-13s Директория  %-4s %2d, %4d %2d:%.2d ", Entry.Name.c_str(),
                    mon, day, year, hour, minute);
    } else {
      std::snprintf(buf, sizeof buf, " %-13s %-10lld  %-4s %2d, %4d %2d:%.2d ", Entry.Name.c_str(),
                    static_cast<long long>(Entry.Size), mon, day, year, hour, minute);
    }
    lines[1] = buf;
  }
  for (int y = 0; y < Height; ++y) {
    std::string text = y < 2 ? lines[y] : std::string();
    // Each row is cut or padded to the full width, so nothing of a longer previous text stays on
    // the screen.
    text.resize(size_t(std::max<int>(Width, 0)), ' ');
    WriteStr(0, y, text, color);
  }
}

// ---- File dialog --------------------------------------------------------------------------------

TFileDialog::TFileDialog(std::string_view wildcard, std::string_view title,
                         std::string_view input_label, uint16_t options, uint8_t history_id,
                         std::string_view button_text)
    : cellui::tDialog(R(15, 1, std::max(12, VisibleLength(button_text) + 2) + 55, 20), title),
      WildCard(wildcard),
      HistoryId(history_id) {
  // The width of the button column, worked out as in the base class call above, where it cannot be
  // shared. A 20-character caption gives 22, so the dialog is 62 columns wide and the pane ends
  // one column before its edge.
  const int b = std::max(12, VisibleLength(button_text) + 2);
  Options |= 0x0300;
  HelpCtx = kFileDialogHelp;
  FileName = new TFileInputLine(R(3, 3, 33, 4), 79);
  FileName->fSetData(WildCard);
  Insert(FileName);
  Insert(new cellui::tLabel(R(2, 2, VisibleLength(input_label) + 3, 3), input_label, FileName));
  auto* history = new cellui::tHistory(R(33, 3, 36, 4), history_id, FileName);
  history->HelpCtx = kHistoryHelp;
  Insert(history);
  auto* bar = new cellui::tScrollBar(R(3, 14, 36, 15));
  Insert(bar);
  FileList = new TFileList(R(3, 6, 36, 14), bar);
  Insert(FileList);
  Insert(new cellui::tLabel(R(2, 5, 8, 6), "~Ф~айлы", FileList));
  // The row of the next button. It moves down by 3 for each one placed, so Help lands on row 9
  // with an open button and on row 6 without.
  int y = 3;
  const int right = std::max(48, VisibleLength(button_text) + 39);
  if ((options & fdOpenButton) != 0) {
    Insert(new cellui::tButton(R(37, y, right, y + 2),
                                button_text.empty() ? std::string_view("~О~ткрыть") : button_text,
                                cmFileOpen, cellui::bfDefault));
    y += 3;
  }
  // Without an open button this one becomes the default.
  Insert(new cellui::tButton(R(37, y, right, y + 2), "Отказ", cellui::cmCancel,
                              (options & fdOpenButton) != 0 ? cellui::bfNormal : cellui::bfDefault));
  y += 3;
  if ((options & fdHelpButton) != 0)
    Insert(new cellui::tButton(R(37, y, right, y + 2), "Помощь", cellui::cmHelp, cellui::bfNormal));
  Insert(new TFileInfoPane(R(1, 16, b + 39, 18)));
  FileName->Select();
  // With fdNoLoadDir, Directory stays empty until ReadDirectory is called, and until then Valid
  // answers false to every command but 0.
  if ((options & fdNoLoadDir) == 0) ReadDirectory();
}

// Settles Directory and WildCard before listing. "docs\*.txt" with the current directory
// "C:\work\" becomes "C:\work\docs\" and "*.txt". Running it again gives the same split, since
// WildCard is then a bare name.
void TFileDialog::ReadDirectory() {
  if (FileList == nullptr || FileName == nullptr) return;
  const std::string full = ExpandFileName(WildCard, Directory.empty() ? CurrentSysDirectory() : Directory);
  Directory = DirPart(full);
  WildCard = NamePart(full);
  FileList->ReadDirectory(Directory + WildCard);
  // This comes after the listing because the list's broadcast may have put the first entry into
  // the line.
  ShowText(FileName, WildCard);
}

// Turns the text of the line into a full path and completes it from the wildcard: "notes" under
// "*.txt" gives "notes.txt". A name that has an extension, or that is an existing directory, is
// returned without completion.
std::string TFileDialog::GetFileName() {
  const std::string text = Internal(FileName != nullptr ? FileName->Data : std::string());
  // A full path typed ("/tmp/x.txt") stays as it is; only a relative one joins the directory.
  const bool relative = text.empty() || (text[0] != '\\' && !(text.size() >= 2 && text[1] == ':'));
  std::string name = ExpandFileName(text, relative ? Directory : CurrentSysDirectory());
  std::string dir = DirPart(name), file = NamePart(name);
  if (!ExtPart(file).empty() || IsDirectory(name)) return name;
  // A path that ends in a separator has no name, so the wildcard's name up to its first dot stands
  // in for it.
  if (file.empty()) file = NamePart(WildCard).substr(0, NamePart(WildCard).find('.'));
  if (ExtPart(file).empty()) {
    std::string ext = ExtPart(WildCard);
    // Only the literal characters of the wildcard's extension are kept, so "*.txt" yields ".txt".
    ext.erase(std::remove_if(ext.begin(), ext.end(), [](char c) { return c == '*' || c == '?'; }),
              ext.end());
    file += ext;
  }
  return dir + file;
}

// The record is a short string of 80 bytes, a length byte and up to 79 characters, and the caller
// must provide all 80. Longer names are cut.
void TFileDialog::GetData(void* rec) {
  const std::string name = Shown(GetFileName()).substr(0, 79);
  auto* out = static_cast<uint8_t*>(rec);
  std::memset(out, 0, 80);
  out[0] = uint8_t(name.size());
  std::memcpy(out + 1, name.data(), name.size());
}

void TFileDialog::SetData(const void* rec) {
  cellui::tDialog::SetData(rec);
  if (FileName != nullptr && HasWildcards(FileName->Data)) {
    // Called for its side effect: with a wildcard in the line it reads the directory, and its
    // false answer means nothing here. cmFileInit keeps it from moving the selection to the list.
    Valid(cmFileInit);
    FileName->Select();
  }
}

// An empty directory passes. On failure the user gets a message and is put back in the name line.
bool TFileDialog::CheckDirectory(const std::string& directory) {
  if (directory.empty() || core::PathExists(directory)) return true;
  cellui::MessageBoxSt("Неверное устройство или директория.", kErrorOk);
  if (FileName != nullptr) FileName->Select();
  return false;
}

// Decides whether the dialog may close, and also does the navigation. A plain file name is
// accepted once its spelling is checked. A directory or a wildcard changes what is listed and
// answers false, which keeps the dialog open.
bool TFileDialog::Valid(uint16_t command) {
  if (command == 0) return true;
  if (FileName == nullptr || FileList == nullptr || Directory.empty()) return false;
  if (!cellui::tDialog::Valid(command)) return false;
  // Tested before the name is looked at, so a half-typed name cannot hold up a cancel.
  if (command == cellui::cmCancel || command == cmFileClear) return true;
  std::string name = GetFileName();
  // The separator is dropped so that a directory typed as "C:\a\" is handled like "C:\a"; a root
  // would lose its meaning without it.
  if (name.size() > 1 && name.back() == '\\' && !IsRoot(name)) name.pop_back();
  if (!HasWildcards(name)) {
    if (!IsDirectory(name)) {
      try {
        // A bad name is reported by an exception, whose text is what the user sees.
        core::CheckValidFileName(name);
      } catch (const std::exception& error) {
        cellui::MessageBoxSt(error.what(), kErrorOk);
        FileName->Select();
        return false;
      }
      return true;
    }
    // Directory must keep its final "\", because the wildcard is appended to it directly. The
    // filter itself stays as it was.
    Directory = name.back() == '\\' ? name : name + "\\";
  } else {
    // "C:\a\*.txt" splits into the new Directory "C:\a\" and the new WildCard "*.txt". A missing
    // directory leaves both as they were.
    const std::string dir = DirPart(name);
    if (!CheckDirectory(dir)) return false;
    if (!dir.empty()) Directory = dir;
    WildCard = NamePart(name);
  }
  FileList->ReadDirectory(Directory + WildCard);
  ShowText(FileName, WildCard);
  if (command != cmFileInit) FileList->Select();
  return false;
}

void TFileDialog::HandleEvent(TEvent& e) {
  cellui::tDialog::HandleEvent(e);
  // The test is a range, so the numbers from cmFileOpen to cmFileClear must all belong to commands
  // that close this dialog. The command itself becomes the modal result.
  if (e.What == cellui::evCommand && e.Command >= cmFileOpen && e.Command <= cmFileClear) {
    EndModal(e.Command);
    ClearEvent(e);
  }
}

void TFileDialog::Store(core::tStream& s) {
  cellui::tDialog::Store(s);
  s.WriteU8(HistoryId);
  // The wildcard goes out as a fixed field of 256 bytes, a length byte and up to 255 characters
  // with zeros after them. Load reads the same size in the same order.
  uint8_t field[256] = {};
  const std::string w = WildCard.substr(0, 255);
  field[0] = uint8_t(w.size());
  std::memcpy(field + 1, w.data(), w.size());
  s.WriteRaw(field, sizeof field);
  PutSubViewPtr(s, FileName);
  PutSubViewPtr(s, FileList);
}

void TFileDialog::Load(core::tStream& s) {
  cellui::tDialog::Load(s);
  HistoryId = s.ReadU8();
  uint8_t field[256];
  s.ReadRaw(field, sizeof field);
  WildCard.assign(reinterpret_cast<const char*>(field + 1), field[0]);
  FileName = dynamic_cast<TFileInputLine*>(GetSubViewPtr(s));
  FileList = dynamic_cast<TFileList*>(GetSubViewPtr(s));
  // Directory is not part of the stream; clearing it makes ReadDirectory start from the directory
  // current at load time.
  Directory.clear();
  ReadDirectory();
}

// ---- Directory tree -------------------------------------------------------------------------

TDirListBox::TDirListBox(const tRect& bounds, cellui::tScrollBar* bar)
    : cellui::tListBox(bounds, 1, bar) {}

std::string TDirListBox::GetText(int16_t item, int16_t max_len) {
  if (item < 0 || size_t(item) >= Entries.size()) return {};
  return Shown(Entries[size_t(item)].first).substr(0, size_t(std::max<int16_t>(max_len, 0)));
}

// Answers a copy, which lets the caller pass it to NewDirectory even though that empties Entries.
// An item out of range gives an empty string.
std::string TDirListBox::DirOf(int16_t item) const {
  return item >= 0 && size_t(item) < Entries.size() ? Entries[size_t(item)].second : std::string();
}

void TDirListBox::HandleEvent(TEvent& e) {
  if (e.What == cellui::evMouseDown && e.Double) {
    // Queues the same command as the change button, so TChDirDialog::HandleEvent handles both in
    // one place.
    TEvent change;
    change.What = cellui::evCommand;
    change.Command = cmChangeDir;
    PutEvent(change);
    ClearEvent(e);
    return;
  }
  cellui::tListBox::HandleEvent(e);
}

// Rebuilds the tree as pairs of shown text and path. Entry 0 leads to the drive list; below it
// come either the readable drives, or the chain from the root down to the directory followed by
// its subdirectories. `directory` must not point into Entries, which is cleared before it is read.
void TDirListBox::NewDirectory(std::string_view directory) {
  Entries.clear();
  Entries.emplace_back(kDrivesEntry, kDrivesEntry);
  Cur = 0;
  if (directory == kDrivesEntry) {
    const std::string current(DrivePart(CurrentSysDirectory()));
    std::vector<char> drives;
    for (char d = 'A'; d <= 'Z'; ++d)
      if (DriveReadable(std::string(1, d) + ":\\")) drives.push_back(d);
    for (size_t i = 0; i < drives.size(); ++i) {
      const char* prefix = i == 0 ? "└┬─" : i + 1 == drives.size() ? " └─" : " ├─";
      Entries.emplace_back(prefix + std::string(1, drives[i]), std::string(1, drives[i]) + ":\\");
      // The focus goes to the current drive; if that is not among the readable ones it stays on
      // entry 0.
      if (!current.empty() && core::UpCase(current[0]) == drives[i]) Cur = int16_t(Entries.size() - 1);
    }
  } else {
    std::string dir = ExpandFileName(directory, CurrentSysDirectory());
    // The loop below needs this final separator: without one, find would give npos, npos + 1 wraps
    // to 0, and nothing would ever be removed from `rest`.
    if (dir.back() != '\\') dir += '\\';
    const std::string root = std::string(DrivePart(dir)) + "\\";
    Entries.emplace_back("└─┬" + root, root);
    std::string indent, path = root;
    std::string_view rest = std::string_view(dir).substr(root.size());
    while (!rest.empty()) {
      const size_t sep = rest.find('\\');
      const std::string name(rest.substr(0, sep));
      rest.remove_prefix(sep + 1);
      indent += "  ";
      path += name;
      // The path is stored before its "\" is added, so "C:\a\b\" yields the entries "C:\", "C:\a"
      // and "C:\a\b".
      Entries.emplace_back(indent + "└─┬" + name.substr(0, 80), path);
      path += '\\';
    }
    // At this point the last entry is the directory itself, so it gets the focus; its
    // subdirectories are added after it.
    Cur = int16_t(Entries.size() - 1);
    indent += "  ";
    core::TSearchRec rec;
    bool first = true;
    std::vector<std::string> names;
    for (uint32_t rc = core::SFindFirst(dir + "*.*", core::faDirectory, rec); rc == 0;
         rc = core::SFindNext(rec))
      if ((rec.Attr & core::faDirectory) != 0 && !rec.Name.empty() && rec.Name[0] != '.')
        names.push_back(rec.Name);
    core::SFindClose(rec);
    // The names are collected and sorted first because the branch drawn in front of each one
    // depends on its position.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return core::CompareText(a, b) < 0; });
    for (const std::string& name : names) {
      Entries.emplace_back(indent + (first ? "└┬─" : " ├─") + name, path + name);
      first = false;
    }
    std::string& last = Entries.back().first;
    const std::string corner = "└";
    if (size_t at = last.find(corner); at != std::string::npos) {
      for (size_t k = at + 1; k < last.size() && k <= at + 2; ++k) last[k] = '\xC4';
    } else if (size_t tee = last.find('\xC3'); tee != std::string::npos) {
      last[tee] = '\xC0';
    }
  }
  // The range is set before the focus, since Cur is an index into the new entries.
  SetRange(int16_t(Entries.size()));
  FocusItem(Cur);
  DrawView();
}

// ---- Directory dialog ---------------------------------------------------------------------

TChDirDialog::TChDirDialog() : cellui::tDialog(R(16, 2, 64, 20), "Смена директории") {
  Options |= 0x0300;
  DirInput = new cellui::tInputLine(R(3, 3, 30, 4), 68);
  Insert(DirInput);
  Insert(new cellui::tLabel(R(2, 2, 17, 3), "~И~мя директории", DirInput));
  auto* bar = new cellui::tScrollBar(R(32, 6, 33, 16));
  Insert(bar);
  DirList = new TDirListBox(R(3, 6, 32, 16), bar);
  Insert(DirList);
  Insert(new cellui::tLabel(R(2, 5, 17, 6), "~Д~ерево", DirList));
  OkButton = new cellui::tButton(R(35, 6, 45, 8), "OK", cellui::cmOK, cellui::bfDefault);
  Insert(OkButton);
  ChDirButton = new cellui::tButton(R(35, 9, 45, 11), "~С~менить", cmChangeDir, cellui::bfNormal);
  Insert(ChDirButton);
  Insert(new cellui::tButton(R(35, 12, 45, 14), "~В~ернуть", cmRevert, cellui::bfNormal));
  DirInput->Select();
  // This has to come last, as it fills both the list and the input line created above.
  SetUpDialog();
}

// Shows the process's current directory in both views. It does nothing when either is missing,
// which can happen after Load if a stored view has another type.
void TChDirDialog::SetUpDialog() {
  if (DirList == nullptr || DirInput == nullptr) return;
  const std::string current = CurrentSysDirectory();
  DirList->NewDirectory(current);
  DirInput->fSetData(Shown(StripBackSlash(current)));
  DirInput->DrawView();
}

void TChDirDialog::Show(const std::string& directory) {
  DirList->NewDirectory(directory);
  // The drives entry is a caption and not a path, so it goes into the line without any change of
  // separators.
  DirInput->fSetData(directory == kDrivesEntry ? directory : Shown(StripBackSlash(directory)));
  DirInput->DrawView();
  DirList->Select();
}

void TChDirDialog::HandleEvent(TEvent& e) {
  cellui::tDialog::HandleEvent(e);
  if (e.What != cellui::evCommand || DirList == nullptr || DirInput == nullptr) return;
  if (e.Command == cmChangeDir) {
    const std::string dir = DirList->DirOf(DirList->FocusedItem);
    // An unreadable directory or drive leaves the display as it was; the command is still used up.
    if (dir == kDrivesEntry || DriveReadable(dir)) Show(dir);
    ClearEvent(e);
  } else if (e.Command == cmRevert) {
    // The current directory changes only when OK is accepted, so reading it again undoes any
    // browsing in the tree.
    Show(CurrentSysDirectory());
    ClearEvent(e);
  }
}

// OK is where the directory is really changed, as part of the check: if the system refuses, the
// answer is false and the dialog stays open for a correction. Other commands get the base class's
// check.
bool TChDirDialog::Valid(uint16_t command) {
  if (command != cellui::cmOK) return cellui::tDialog::Valid(command);
  if (DirInput == nullptr) return false;
  const std::string dir = StripBackSlash(ExpandFileName(DirInput->Data, CurrentSysDirectory()));
  if (platform::GetEnv().SetCurrentDirectory(core::OsFileName(dir)) != 0) {
    cellui::MessageBoxSt("Неверная директория.", kErrorOk);
    return false;
  }
  return true;
}

void TChDirDialog::Store(core::tStream& s) {
  cellui::tDialog::Store(s);
  // Load reads the four pointers back in this same order.
  PutSubViewPtr(s, DirList);
  PutSubViewPtr(s, DirInput);
  PutSubViewPtr(s, OkButton);
  PutSubViewPtr(s, ChDirButton);
}

void TChDirDialog::Load(core::tStream& s) {
  cellui::tDialog::Load(s);
  DirList = dynamic_cast<TDirListBox*>(GetSubViewPtr(s));
  DirInput = dynamic_cast<cellui::tInputLine*>(GetSubViewPtr(s));
  OkButton = dynamic_cast<cellui::tButton*>(GetSubViewPtr(s));
  ChDirButton = dynamic_cast<cellui::tButton*>(GetSubViewPtr(s));
  // The tree and the line are filled again from the directory current at load time.
  SetUpDialog();
}

// ---- Ready calls ----------------------------------------------------------------------------

bool ChooseFileName(std::string_view path, std::string_view title, uint8_t history_id,
                    std::string& name, std::string_view button_text, uint16_t help_ctx) {
  // Cleared at the start so that a cancel leaves it empty, which OpenDialog and SaveDialog use to
  // end their loops. `path` must therefore not be a view into `name`.
  name.clear();
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) return false;
  const std::string current = CurrentSysDirectory();
  const std::string full = ExpandFileName(path, current);
  std::string dir = DirPart(full);
  // Climbs to the nearest existing parent while keeping the file part: if "C:\a\b\" is missing,
  // "C:\a\" is tried. When even the root is missing, the current directory is used.
  while (!core::PathExists(dir)) {
    std::string d = dir.substr(0, dir.size() - 1);
    const size_t sep = d.rfind('\\');
    if (sep == std::string::npos || (d.size() == 2 && d[1] == ':')) {
      dir = current;
      break;
    }
    dir = d.substr(0, sep + 1);
  }
  auto* d = new TFileDialog(dir + NamePart(full), title, "~И~мя", fdOpenButton | fdHelpButton,
                            history_id, button_text);
  d->HelpCtx = help_ctx != 0 ? help_ctx : kFileDialogHelp;
  const uint16_t result = desk->ExecView(d);
  // The name is read from the dialog's views, so this must come before DestroyView.
  if (result != cellui::cmCancel) name = Shown(d->GetFileName());
  cellui::DestroyView(d);
  return result != cellui::cmCancel;
}

bool OpenDialog(std::string_view title, std::string_view path, uint8_t history_id,
                std::string& name, std::string_view button_text, bool must_exist,
                uint16_t help_ctx) {
  // Asks again until the name is empty, meaning a cancel, or is acceptable. Each round starts from
  // the original `path`, not from the name that was turned down.
  for (;;) {
    ChooseFileName(path, title, history_id, name, button_text, help_ctx);
    if (name.empty() || !must_exist || FileExists(name)) break;
    cellui::MessageBoxSt("Файл \"" + name + "\" не существует. Повторите выбор.", kErrorOk);
  }
  return !name.empty();
}

bool SaveDialog(std::string_view title, std::string_view path, uint8_t history_id,
                std::string& name, const TSaveDialogParams& params, uint16_t help_ctx) {
  for (;;) {
    ChooseFileName(path, title, history_id, name, params.ButtonText, help_ctx);
    if (name.empty() || !params.AskReplace || !FileExists(name)) break;
    const uint16_t answer =
        cellui::MessageBoxSt("Файл \"" + name + "\" уже существует. Заменить?", kYesNo);
    // "No" and a cancelled question both lead back to the file dialog rather than out of the call;
    // only a cancel in the file dialog itself gives up.
    if (answer != cellui::cmNo && answer != cellui::cmCancel) break;
  }
  return !name.empty();
}

}  // namespace dialogs
