// The folder dialog: a tree of the machine's file systems ("/" and every mount point) and their
// folders, read lazily as nodes open, from which the user chooses a folder; a new folder can be
// made under the focused one and the tree read again. Stored in desktop files under number
// 10000.
#ifndef DATAENTRY_FOLDER_DIALOG_H_
#define DATAENTRY_FOLDER_DIALOG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"

namespace dataentry {

inline constexpr int16_t kIdDirectoryDialog = 10000;
inline constexpr uint16_t kHelpDirectoryDialog = 909;
inline constexpr const char* kComputerText = "Устройства";
inline constexpr const char* kMsgDirCreateFailed = "Ошибка при создании каталога!";
// A node whose full name reaches this length is never opened: the platform's longest path.
inline constexpr size_t kFolderExpandLimit = 4096;

enum : uint16_t {
  cmDirChoose = 10,
  cmDirCancel = 11,
  cmDirHelp = 9,
  cmDirCreate = 12345,
  cmDirRefresh = 12346,
  cmDirExpand = 12347,
  cmDirExpandAll = 12348,
  cmDirCollapse = 12349,
  cmDirParent = 12350,
};

class TDirectoryViewer;

// A node of the tree. Children are kept sorted by their texts without regard to case (two
// names differing only in case both stay: Linux keeps them apart).
class TAbstractNode {
 public:
  explicit TAbstractNode(TAbstractNode* parent, std::string text) : Parent(parent), Text(std::move(text)) {}
  virtual ~TAbstractNode() = default;
  TAbstractNode(const TAbstractNode&) = delete;
  TAbstractNode& operator=(const TAbstractNode&) = delete;

  // Opens or closes the node; a node is opened only while its full name is shorter than the
  // tree's limit, and reads its folders when it opens without any.
  virtual void Adjust(bool expand);
  int GetNumChildren() const { return int(Children.size()); }
  TAbstractNode* GetChild(int index) const;
  // The node's folder ending with "/"; empty for the root.
  virtual std::string GetFullName() const = 0;
  const std::string& GetText() const { return Text; }
  bool IsExpanded() const { return Expanded; }
  bool HasChildren() const { return HasKids; }
  // Reads the node's folders again: gone ones dropped, new ones added while it is open.
  virtual void UpDate() = 0;
  // Opens the tree along `rest` (names separated by "/") below this node; the deepest node
  // reached.
  virtual TAbstractNode* SelectDir(std::string_view rest);
  TAbstractNode* FindChild(std::string_view text) const;
  size_t Limit() const;

  TAbstractNode* Parent = nullptr;
  std::string Text;
  bool Expanded = false;
  bool HasKids = false;
  size_t ExpandLimit = kFolderExpandLimit;  // read from the root
  std::vector<std::unique_ptr<TAbstractNode>> Children;

 protected:
  void AddChild(std::unique_ptr<TAbstractNode> child);
};

// A mounted file system (Drive = true, its text the mount point) or a folder below one.
class TDrive : public TAbstractNode {
 public:
  TDrive(TAbstractNode* parent, std::string text, bool drive) : TAbstractNode(parent, std::move(text)), Drive(drive) {}
  std::string GetFullName() const override;
  void UpDate() override;
  bool Drive = false;
};

// The root, "Устройства": "/" and the mount points of real file systems.
class TComputer : public TAbstractNode {
 public:
  TComputer() : TAbstractNode(nullptr, kComputerText) { HasKids = true; }
  std::string GetFullName() const override { return {}; }
  void UpDate() override;
  // The file system holding the path (the longest mount point on its way), then the rest.
  TAbstractNode* SelectDir(std::string_view path) override;
};

// The mount points the folder tree offers: "/" first, then the others in the order of the
// mount table, without the kernel's own file systems and without anything that is no folder.
std::vector<std::string> FolderRoots();

class TDirectoryViewer : public cellui::tOutlineViewer {
  VT_CLASS(TDirectoryViewer)
 public:
  TDirectoryViewer();
  TDirectoryViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  // Stored under its class name.
  int16_t StoreID() const override { return 0; }
  // Only the outline's own form: the tree is read again after a load.
  void Load(core::tStream& s) override;

  void Adjust(tNodePtr node, bool expand) override;
  tNodePtr GetChild(tNodePtr node, int i) override;
  std::string GetGraph(int level, uint32_t lines, uint8_t flags) override;
  int GetNumChildren(tNodePtr node) override;
  tNodePtr GetRoot() override { return Root.get(); }
  std::string GetText(tNodePtr node) override;
  bool HasChildren(tNodePtr node) override;
  bool IsExpanded(tNodePtr node) override;
  void HandleEvent(cellui::TEvent& e) override;

  TAbstractNode* Focused() { return static_cast<TAbstractNode*>(GetNode(FocusedPos)); }
  void FocusNode(TAbstractNode* node);
  void SetExpandLimit(size_t limit) { Root->ExpandLimit = limit; }

  std::unique_ptr<TComputer> Root;
};

class TDirectoryDialog : public cellui::tDialog {
  VT_CLASS(TDirectoryDialog)
 public:
  TDirectoryDialog();
  TDirectoryDialog(const cellui::tRect& bounds, std::string_view title) : cellui::tDialog(bounds, title) {}
  // "Выбор каталога", 62 × 18, centred.
  static TDirectoryDialog* Create();
  int16_t StoreID() const override { return kIdDirectoryDialog; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void HandleEvent(cellui::TEvent& e) override;

  // Opens the tree to the path (made whole first) and focuses the deepest folder reached.
  void SelectDir(std::string_view path);
  // The focused folder ending with "/"; empty on the root line.
  std::string GetDir();
  // Makes the folder `name` under the focused one; false (after the message) when it cannot.
  bool CreateFolder(std::string_view name);

  TDirectoryViewer* Viewer = nullptr;

 private:
  void Build();
  void InstallMenu();
  void BuildMenu(core::tEventCall& call);
  void RunCreateDialog();
  void Redraw(TAbstractNode* keep_focus);
};

// Registers the dialog's stream types (once).
void RegisterFolderDialog();

}  // namespace dataentry

#endif  // DATAENTRY_FOLDER_DIALOG_H_
