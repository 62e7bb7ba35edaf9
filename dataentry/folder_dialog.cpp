// The folder dialog and its tree.
//
// Stored form of TDirectoryDialog: the dialog's, then the reference to its viewer. The viewer
// stores only the outline's form (the focused line); its tree is read again when it is shown.
#include "dataentry/folder_dialog.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "core/system_hooks.h"
#include "platform/env.h"

namespace dataentry {

// Shows a folder tree in a modal dialog and returns the chosen folder as a path ending with "/".
// Commands from buttons, keys and the local menu reach the dialog's HandleEvent, which changes the
// focused node through Adjust, UpDate or SelectDir and then calls Redraw. The nodes own their
// children and read the disk; the viewer only answers the outline's questions from them. The focus
// is kept as a line position, so code that changes the tree takes the node pointer first and
// focuses that node again afterwards.
VT_DEFINE_CLASS(TDirectoryViewer, cellui::tOutlineViewer, 0)
VT_DEFINE_CLASS(TDirectoryDialog, cellui::tDialog, kIdDirectoryDialog)

namespace {

using cellui::tRect;

tRect R(int ax, int ay, int bx, int by) {
  return tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

// Blank, │, ├, └, the two openings "[", "+" (closed) and "─" (open).
constexpr char kDirTreeChars[] = " \xB3\xC3\xC0[[+\xC4";
// Keys of the local menu's items: grey minus, plus and star as the keyboard gives them.
constexpr uint16_t kbGrayMinus = 0x4A2D, kbGrayPlus = 0x4E2B, kbGrayStar = 0x372A;

// The kernel's own file systems: nothing a user keeps files in.
bool PseudoFileSystem(std::string_view type, std::string_view point) {
  // The type must match a whole entry; the point is tested as well, so a file system of another
  // type mounted under /dev or /sys is also left out.
  static constexpr std::string_view kTypes[] = {
      "proc",     "sysfs",     "devpts",  "devtmpfs", "cgroup",     "cgroup2", "mqueue",
      "debugfs",  "tracefs",   "securityfs", "pstore", "bpf",       "configfs", "fusectl",
      "hugetlbfs", "autofs",   "binfmt_misc", "nsfs",  "rpc_pipefs", "efivarfs", "selinuxfs"};
  if (std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes)) return true;
  // A prefix counts only at the end of a name: "/proc" and "/proc/fs" match, "/process" does not.
  for (std::string_view under : {"/proc", "/sys", "/dev"})
    if (point == under || (point.size() > under.size() && point.substr(0, under.size()) == under &&
                           point[under.size()] == '/'))
      return true;
  return false;
}

// A name whose information cannot be read counts as no folder, so UpDate drops nodes that have
// vanished.
bool IsFolder(const std::string& name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(core::OsFileName(name), &info) == 0 && info.directory;
}

// The folders in a folder (names in the system's spelling), without hidden ones and without
// links, so that the tree never runs round a link to a folder above.
std::vector<std::string> SubFolders(const std::string& folder, bool first_only) {
  // A folder that cannot be listed gives an empty list, the same as one without subfolders. With
  // first_only the search stops at the first hit, which is enough to decide whether a node can be
  // opened. The order is the directory's own; AddChild does the sorting.
  std::vector<std::string> out;
  std::vector<platform::DirEntry> entries;
  if (platform::GetEnv().ListDirectory(core::OsFileName(folder), &entries) != 0) return out;
  for (const platform::DirEntry& e : entries) {
    if (!e.info.directory || e.info.symlink || e.name.empty() || e.name[0] == '.') continue;
    out.push_back(core::SystemFileName(e.name));
    if (first_only) break;
  }
  return out;
}

// Sorted without regard to case; names equal so are ordered by their bytes.
bool NodeBefore(const std::string& a, const std::string& b) {
  auto key = [](const std::string& s) {
    std::string k = s;
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return core::UpperCase(k);
  };
  // "docs" and "Docs" have equal keys, so the bytes decide and "Docs" comes first. Without this
  // second comparison their order would depend on the order of insertion.
  const std::string ka = key(a), kb = key(b);
  return ka != kb ? ka < kb : a < b;
}

bool StartsWithFolder(std::string_view path, std::string_view point) {
  // The root needs its own case: the general test would look for a second "/" right after it and
  // reject "/home". For other points the match must end at a name, so "/mnt/usb2" does not lie
  // under "/mnt/usb".
  if (point == "/") return !path.empty() && path[0] == '/';
  return path.size() >= point.size() && path.substr(0, point.size()) == point &&
         (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

// ---- Nodes ------------------------------------------------------------------------------------

TAbstractNode* TAbstractNode::GetChild(int index) const {
  return index >= 0 && index < GetNumChildren() ? Children[size_t(index)].get() : nullptr;
}

// Only the root's ExpandLimit counts; the field in the other nodes is not consulted. That is why
// the viewer's SetExpandLimit sets it on Root alone.
size_t TAbstractNode::Limit() const {
  const TAbstractNode* n = this;
  while (n->Parent != nullptr) n = n->Parent;
  return n->ExpandLimit;
}

void TAbstractNode::Adjust(bool expand) {
  if (expand == Expanded) return;
  // With the default limit a full name of 4095 bytes still opens and one of 4096 does not. The
  // refusal is silent, so callers that need the node open must look at Expanded afterwards.
  if (expand && GetFullName().size() >= Limit()) return;
  Expanded = expand;
  // Expanded has to be set before this call, because TDrive::UpDate adds children only to an open
  // node. Closing keeps the children, so a node opened again shows what was read earlier until
  // UpDate runs.
  if (Expanded && Children.empty()) UpDate();
}

TAbstractNode* TAbstractNode::FindChild(std::string_view text) const {
  // The exact spelling is tried over all children first; otherwise a search for "docs" could stop
  // at its neighbour "Docs". Only then does a name differing in case count.
  for (const auto& c : Children)
    if (c->Text == text) return c.get();
  for (const auto& c : Children)
    if (core::SameText(c->Text, text)) return c.get();
  return nullptr;
}

void TAbstractNode::AddChild(std::unique_ptr<TAbstractNode> child) {
  // Children are held by pointer, so an insertion shifts the vector but leaves node addresses
  // valid for callers that hold them.
  auto at = std::upper_bound(Children.begin(), Children.end(), child,
                             [](const std::unique_ptr<TAbstractNode>& a, const std::unique_ptr<TAbstractNode>& b) {
                               return NodeBefore(a->Text, b->Text);
                             });
  Children.insert(at, std::move(child));
}

TAbstractNode* TAbstractNode::SelectDir(std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return this;
  // For "a/b/c" the name is "a" and the rest "b/c"; without a slash the rest is empty and the next
  // call returns the child itself, unopened.
  const size_t slash = rest.find('/');
  const std::string_view name = rest.substr(0, slash);
  const std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The old state is remembered so that a node opened just for a failed search is closed again.
  // Children already read are not read anew here, so a folder made since then is found only after
  // UpDate.
  const bool was = Expanded;
  Adjust(true);
  if (TAbstractNode* child = Expanded ? FindChild(name) : nullptr) return child->SelectDir(after);
  if (!was) Adjust(false);
  return this;
}

std::string TDrive::GetFullName() const {
  // A mount point is already a full path and takes nothing from its parent: "/" stays "/",
  // "/mnt/usb" becomes "/mnt/usb/", and a folder "a" below it gives "/mnt/usb/a/".
  if (Drive) return Text.empty() || Text.back() == '/' ? Text : Text + "/";
  return (Parent != nullptr ? Parent->GetFullName() : std::string()) + Text + "/";
}

void TDrive::UpDate() {
  const std::string full = GetFullName();
  // A mounted file system always offers to open, even when empty; a folder is probed for one
  // subfolder.
  HasKids = Drive || !SubFolders(full, true).empty();
  // Only vanished folders are removed, so the remaining nodes keep their open branches through a
  // refresh. This comes before the early return, so a closed node loses its dead children too.
  Children.erase(std::remove_if(Children.begin(), Children.end(),
                                [](const std::unique_ptr<TAbstractNode>& c) { return !IsFolder(c->GetFullName()); }),
                 Children.end());
  if (!HasKids || !Expanded) return;
  for (const std::string& name : SubFolders(full, false))
    if (std::none_of(Children.begin(), Children.end(), [&](const auto& c) { return c->Text == name; }))
      AddChild(std::make_unique<TDrive>(this, name, false));
  // The recursion follows the open branches. A newly added child is closed, so it only probes for
  // a first subfolder and stops there, which keeps the reading lazy.
  for (auto& c : Children) c->UpDate();
}

std::vector<std::string> FolderRoots() {
  // "/" is entered before the mount table is read, so the list is never empty, and the duplicate
  // check below keeps the table's own "/" or a point mounted twice from appearing again.
  std::vector<std::string> roots{"/"};
  std::vector<platform::MountEntry> mounts;
  platform::GetEnv().ListMounts(&mounts);
  for (const platform::MountEntry& m : mounts) {
    const std::string point = core::SystemFileName(m.point);
    if (point.empty() || PseudoFileSystem(m.type, m.point) || !IsFolder(point)) continue;
    if (std::find(roots.begin(), roots.end(), point) == roots.end()) roots.push_back(point);
  }
  return roots;
}

void TComputer::UpDate() {
  const std::vector<std::string> roots = FolderRoots();
  // File systems no longer mounted go with their whole subtree; those still present keep their
  // nodes. Unlike TDrive, the root adds its children whether or not it is open.
  Children.erase(std::remove_if(Children.begin(), Children.end(),
                                [&](const std::unique_ptr<TAbstractNode>& c) {
                                  return std::find(roots.begin(), roots.end(), c->Text) == roots.end();
                                }),
                 Children.end());
  for (const std::string& root : roots)
    if (std::none_of(Children.begin(), Children.end(), [&](const auto& c) { return c->Text == root; }))
      AddChild(std::make_unique<TDrive>(this, root, true));
  for (auto& c : Children) c->UpDate();
}

TAbstractNode* TComputer::SelectDir(std::string_view path) {
  // Opening the root reads the mount points on first use; without it there would be no children to
  // compare.
  Adjust(true);
  TAbstractNode* best = nullptr;
  // With "/", "/mnt" and "/mnt/usb" all matching "/mnt/usb/a", the longest wins and "/a" is left
  // to search below it. A path that does not start with "/" matches none, and the root itself is
  // returned.
  for (const auto& c : Children)
    if (StartsWithFolder(path, c->Text) && (best == nullptr || c->Text.size() > best->Text.size())) best = c.get();
  if (best == nullptr) return this;
  const std::string_view rest = best->Text == "/" ? path : path.substr(std::min(path.size(), best->Text.size()));
  return best->SelectDir(rest);
}

// ---- Viewer -----------------------------------------------------------------------------------

TDirectoryViewer::TDirectoryViewer() : TDirectoryViewer(R(0, 0, 0, 0), nullptr, nullptr) {}

TDirectoryViewer::TDirectoryViewer(const tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : tOutlineViewer(bounds, h_bar, v_bar), Root(std::make_unique<TComputer>()) {}

void TDirectoryViewer::Load(core::tStream& s) {
  tOutlineViewer::Load(s);
  // The new root is closed and has no children, so nothing of an earlier tree survives the load.
  Root = std::make_unique<TComputer>();
}

void TDirectoryViewer::Adjust(tNodePtr node, bool expand) {
  if (node != nullptr) static_cast<TAbstractNode*>(node)->Adjust(expand);
}

cellui::tOutlineViewer::tNodePtr TDirectoryViewer::GetChild(tNodePtr node, int i) {
  return node != nullptr ? static_cast<TAbstractNode*>(node)->GetChild(i) : nullptr;
}

std::string TDirectoryViewer::GetGraph(int level, uint32_t lines, uint8_t flags) {
  // The first two characters of the graph are cut off, so it must have at least two: substr throws
  // on a shorter string. Below the root, "] " closes the bracket that kDirTreeChars opens.
  std::string g = CreateGraph(level, lines, flags, 3, 3, kDirTreeChars).substr(2);
  return level > 0 ? g + "] " : g;
}

int TDirectoryViewer::GetNumChildren(tNodePtr node) {
  return node != nullptr ? static_cast<TAbstractNode*>(node)->GetNumChildren() : 0;
}

std::string TDirectoryViewer::GetText(tNodePtr node) {
  return node != nullptr ? static_cast<TAbstractNode*>(node)->GetText() : std::string();
}

bool TDirectoryViewer::HasChildren(tNodePtr node) {
  return node != nullptr && static_cast<TAbstractNode*>(node)->HasChildren();
}

bool TDirectoryViewer::IsExpanded(tNodePtr node) {
  return node != nullptr && static_cast<TAbstractNode*>(node)->IsExpanded();
}

void TDirectoryViewer::HandleEvent(cellui::TEvent& e) {
  // Backspace moves to the parent and is consumed on the root line too, where there is no parent;
  // an unfocused viewer leaves the key to the outline.
  if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbBack && GetState(cellui::sfFocused)) {
    TAbstractNode* node = Focused();
    if (node != nullptr && node->Parent != nullptr) {
      FocusNode(node->Parent);
      DrawView();
    }
    ClearEvent(e);
    return;
  }
  tOutlineViewer::HandleEvent(e);
}

void TDirectoryViewer::FocusNode(TAbstractNode* node) {
  // The outline is refreshed before the index is asked for, since opening or closing nodes shifts
  // the lines. A null node leaves the focus where it is.
  Refresh();
  if (node != nullptr) AdjustFocus(GetIndex(node));
}

// ---- Dialog -----------------------------------------------------------------------------------

TDirectoryDialog::TDirectoryDialog() = default;

TDirectoryDialog* TDirectoryDialog::Create() {
  auto* d = new TDirectoryDialog(R(0, 0, 62, 18), "Выбор каталога");
  d->Build();
  return d;
}

void TDirectoryDialog::Build() {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kHelpDirectoryDialog;
  // Both bars are made first because the viewer takes them in its constructor. They lie just
  // outside its edges, at column 47 and row 15.
  auto* v_bar = new cellui::tScrollBar(R(47, 2, 48, 15));
  Insert(v_bar);
  auto* h_bar = new cellui::tScrollBar(R(3, 15, 47, 16));
  Insert(h_bar);
  Viewer = new TDirectoryViewer(R(3, 2, 47, 15), h_bar, v_bar);
  Insert(Viewer);
  struct Btn {
    const char* caption;
    uint16_t command;
    uint8_t flags;
  };
  static constexpr Btn kButtons[] = {{"~В~ыбрать", cmDirChoose, cellui::bfDefault},
                                     {"~О~тмена", cmDirCancel, cellui::bfNormal},
                                     {"~С~оздать", cmDirCreate, cellui::bfNormal},
                                     {"Об~н~овить", cmDirRefresh, cellui::bfNormal},
                                     {"Помощь", cmDirHelp, cellui::bfNormal}};
  int y = 2;
  for (const Btn& b : kButtons) {
    Insert(new cellui::tButton(R(48, y, 60, y + 2), b.caption, b.command, b.flags));
    y += 2;
  }
  // The buttons were inserted after the viewer, so the tree is selected explicitly to be the place
  // where the user starts.
  Viewer->Select();
  InstallMenu();
}

// Called both by Build and by Load, so a dialog read from a stream gets the same local menu as a
// new one.
void TDirectoryDialog::InstallMenu() {
  new cellui::tLocalMenuMaker(this);
  core::InstallEventHandler(this, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&TDirectoryDialog::BuildMenu>(this));
}

void TDirectoryDialog::BuildMenu(core::tEventCall& call) {
  // The event carries the address of the list's head. The new items are chained in front and the
  // list found there becomes their tail, so items from other handlers stay; PassEvent then hands
  // the call on.
  auto** items = static_cast<cellui::TMenuItem**>(call.Data);
  using cellui::NewItem;
  *items = NewItem("С~в~ернуть", "[-]", kbGrayMinus, cmDirCollapse, 625,
           NewItem("~Р~азвернуть", "[+]", kbGrayPlus, cmDirExpand, 626,
           NewItem("Р~а~звернуть все", "[*]", kbGrayStar, cmDirExpandAll, 627,
           NewItem("Предок", "[Back]", cellui::kbBack, cmDirParent, 630,
           cellui::NewLine(
           NewItem("~С~оздать каталог", "", 0, cmDirCreate, 629,
           NewItem("Об~н~овить", "", 0, cmDirRefresh, 628, *items)))))));
  core::PassEvent(call);
}

void TDirectoryDialog::Store(core::tStream& s) {
  cellui::tDialog::Store(s);
  PutSubViewPtr(s, Viewer);
}

void TDirectoryDialog::Load(core::tStream& s) {
  cellui::tDialog::Load(s);
  // The reference must be read after the dialog's own part, in the order Store wrote it. A missing
  // viewer, or a view of another class, is a read error, because later code uses Viewer without a
  // check.
  Viewer = dynamic_cast<TDirectoryViewer*>(GetSubViewPtr(s));
  if (Viewer == nullptr) s.RaiseException(core::stReadError, 0);
  InstallMenu();
}

void TDirectoryDialog::Redraw(TAbstractNode* keep_focus) {
  Viewer->FocusNode(keep_focus);
  Viewer->DrawView();
}

void TDirectoryDialog::SelectDir(std::string_view path) {
  if (Viewer == nullptr) return;
  std::string full;
  // If the path cannot be made whole, it is used as given; when it is then still relative, no
  // mount point matches and the root line gets the focus.
  if (platform::GetEnv().FullPath(core::OsFileName(path), &full) != 0) full = core::OsFileName(path);
  TAbstractNode* node = Viewer->Root->SelectDir(core::SystemFileName(full));
  Redraw(node);
}

std::string TDirectoryDialog::GetDir() {
  TAbstractNode* node = Viewer != nullptr ? Viewer->Focused() : nullptr;
  return node != nullptr ? node->GetFullName() : std::string();
}

bool TDirectoryDialog::CreateFolder(std::string_view name) {
  TAbstractNode* node = Viewer != nullptr ? Viewer->Focused() : nullptr;
  const std::string folder = node != nullptr ? node->GetFullName() : std::string();
  // The name is put in upper case before the folder is made, so "new" creates "NEW". On the root
  // line the folder is empty, and the request ends in the error message like a bad name.
  const std::string typed = core::UpperCase(name);
  const bool valid = !folder.empty() && !typed.empty() && typed.find('/') == std::string::npos &&
                     typed != "." && typed != "..";
  if (!valid || platform::GetEnv().CreateDirectory(core::OsFileName(folder + typed)) != 0) {
    core::MessageBox(kMsgDirCreateFailed, cellui::mfError | cellui::mfOKButton);
    return false;
  }
  // Adjust reads the disk only when the node has no children yet, so UpDate follows to bring in
  // the new folder among those already read. Without it SelectDir would not find the name and
  // would return the node itself.
  node->Adjust(true);
  node->UpDate();
  Redraw(node->SelectDir(typed));
  return true;
}

void TDirectoryDialog::RunCreateDialog() {
  TAbstractNode* node = Viewer->Focused();
  if (node == nullptr || node->Parent == nullptr) return;
  cellui::tGroup* host = Owner != nullptr ? Owner : cellui::Desktop();
  if (host == nullptr) return;
  // The path as it fits on the screen; the dialog grows with it.
  const std::string path = core::GetPathForView(node->GetFullName(), 50);
  // The fixed 26 columns hold the 14-column input field and the margins. A path of 20 characters
  // gives a width of 46, with the field from column 22 to 36.
  const int width = int(path.size()) + 26;
  core::Owned<cellui::tDialog> d(new cellui::tDialog(R(0, 0, width, 7), "Создание каталога"));
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  d->Insert(new cellui::tStaticText(R(2, 2, 2 + int(path.size()), 3), path));
  auto* input = new cellui::tInputLine(R(2 + int(path.size()), 2, 2 + int(path.size()) + 14, 3), 12);
  d->Insert(input);
  // Two buttons of 12 columns leave three gaps: at width 46, f is 7 and the buttons cover 7 to 19
  // and 26 to 38. The remainder of the division widens the right-hand gap.
  const int f = (width - 24) / 3;
  d->Insert(new cellui::tButton(R(f, 4, f + 12, 6), "Ввод", cmDirChoose, cellui::bfDefault));
  d->Insert(new cellui::tButton(R(2 * f + 12, 4, 2 * f + 24, 6), "Отмена", cmDirCancel, cellui::bfNormal));
  input->Select();
  // After a failed attempt the same dialog runs again with the typed name still in it; any answer
  // other than cmDirChoose leaves the loop.
  while (host->ExecView(d.get()) == cmDirChoose) {
    std::string name = input->Data;
    // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased and CreateFolder rejects the empty name.
    name.erase(name.find_last_not_of(' ') + 1);
    if (CreateFolder(name)) break;
  }
  // The pointer is released first, so that DestroyView alone disposes of the dialog and the owner
  // does not free it a second time.
  cellui::tView* made = d.release();
  cellui::DestroyView(made);
}

void TDirectoryDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && Viewer != nullptr) {
    TAbstractNode* node = Viewer->Focused();
    const bool on_root = node == nullptr || node->Parent == nullptr;
    switch (e.Command) {
      case cmDirChoose:
        // The root line names no folder.
        if (on_root) {
          ClearEvent(e);
          return;
        }
        break;
      case cmDirCreate:
        if (!on_root) RunCreateDialog();
        ClearEvent(e);
        return;
      case cmDirRefresh:
        // UpDate removes only nodes below the focused one, so the pointer is still valid for
        // Redraw. Only this branch is read again; on the root line that is the whole tree.
        if (node != nullptr) node->UpDate();
        Redraw(node);
        ClearEvent(e);
        return;
      case cmDirExpand:
      case cmDirCollapse:
      case cmDirExpandAll:
        if (node != nullptr) {
          if (e.Command == cmDirExpandAll) Viewer->ExpandAll(node);
          else node->Adjust(e.Command == cmDirExpand);
          // Adjust does not read a node that already has children, so this call brings a reopened
          // branch up to date.
          node->UpDate();
        }
        Redraw(node);
        ClearEvent(e);
        return;
      case cmDirParent:
        if (node != nullptr && node->Parent != nullptr) Redraw(node->Parent);
        ClearEvent(e);
        return;
      default:
        break;
    }
  }
  // Commands not consumed above, cmDirChoose on a real folder among them, get the dialog's
  // ordinary handling.
  cellui::tDialog::HandleEvent(e);
}

void RegisterFolderDialog() {
  // The dialog is looked up by its number, the viewer by its class name because its StoreID is 0.
  // The checks make a second call register nothing.
  if (core::IsRegistred(kIdDirectoryDialog, "") == nullptr) core::RegisterType(TDirectoryDialog::StaticClass());
  if (core::IsRegistred(0, "TDirectoryViewer") == nullptr) core::RegisterType(TDirectoryViewer::StaticClass());
}

}  // namespace dataentry
