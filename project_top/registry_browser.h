// The registry table as people see it: the selecting browser of a table with the registry
// layout shows one node at a time as a tree level under a heading with the node's path
// (Enter goes down into a node, Backspace up, Ctrl+\ to the root), switches to the plain
// table and back (1515), and copies a branch into a registry file (1516) or from one (1517).
#ifndef PROJECT_TOP_REGISTRY_BROWSER_H_
#define PROJECT_TOP_REGISTRY_BROWSER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/exceptions.h"
#include "core/sobject.h"

namespace dataentry {
class tRowSource;
}

namespace project {
class tDBRegStorage;
struct tDBRegRec;
}

namespace project_top {

// Errors of the heading's path.
class EHDBRegistry : public core::EError {
 public:
  using core::EError::EError;
  const char* ClassName() const noexcept override { return "EHDBRegistry"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// Asked of a browser: its registry handler answers with itself.
inline constexpr const char* kEvFindHDBRegistry = "39AM5URLW";

enum : uint16_t { cmRegView = 1515, cmRegSave = 1516, cmRegLoad = 1517 };

inline constexpr const char* kMsgGetPath =
    "\r\ntbhDBRegistry.GetPath: Невозможно определить путь к узлу \"%s\" \r\nОбратитесь к администратору.";
inline constexpr const char* kMsgRootCopy = "Допустимо копировать только потомков корневого узла.";

// Heading states: what the next heading refresh does with the path.
enum : uint8_t { kHsRoot = 0, kHsDown = 1, kHsUp = 2, kHsAtRecord = 3, kHsShown = 4 };

// What the copy dialog asks: the database node, the file and its node, the mode (0 the node
// with its descendants, 1 its descendants only) and the policy on a name met in the target
// (0 "заменять", 1 "пропускать", 2 "отменить операцию" as the dialog lists them).
struct tRegCopyParams {
  std::string DbPath;
  std::string FileName;
  std::string FilePath;
  uint16_t Mode = 0;
  uint16_t Clash = 0;
};
// The copy dialog; false when cancelled. Tests replace it.
using tRegCopyAsk = std::function<bool(bool save, tRegCopyParams& params)>;
tRegCopyAsk SetRegCopyAsk(tRegCopyAsk ask);

class tbhDBRegistry : public core::tSObject {
  VT_CLASS(tbhDBRegistry)
 public:
  tbhDBRegistry() = default;
  explicit tbhDBRegistry(browsers::tZnSBrowser* browser);
  ~tbhDBRegistry() override;

  bool TreeView() const { return tree_ != 0; }
  int32_t CurrentNode() const { return current_; }
  const std::string& HeaderPath() const { return path_; }
  // The heading's one line as the browser's width shows it.
  std::string HeaderLine() const;
  uint8_t HeaderState() const { return state_; }

  // 1515: between the tree and the table.
  void SwitchView();
  // 1516 (save) and 1517: the dialog until it is cancelled or a copy is made.
  void CopyBranch(bool save);
  // Whether the user may load a branch into the table; a refusal is raised or shown.
  bool LoadAllowed();
  // The line of the tree view for the record the table stands on.
  std::string RowText(dblayer::tTable* table, int32_t physical);

 private:
  void hnd_Recovery(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_ChangerReady(core::tEventCall& call);
  void hnd_Find(core::tEventCall& call);
  void hnd_ChangerStart(core::tEventCall& call);
  void hnd_ChangerClosed(core::tEventCall& call);
  void hnd_RowsClosed(core::tEventCall& call);
  void Command(uint16_t& command);
  project::tDBRegStorage* Storage();
  void ToTree();
  void ToTable();
  // Narrows the table to the current node's children, refreshes the heading and places the
  // cursor.
  void Move();
  void Narrow();
  void RefreshHeader();
  void ShowHeader();
  // The record's path; a registry error gets the element's name added.
  std::string GetPath(const project::tDBRegRec& rec);
  // The database path the copy dialog starts with.
  std::string StartPath();
  void RunCopy(bool save, tRegCopyParams& params);

  browsers::tZnSBrowser* browser_ = nullptr;
  std::string table_;
  int32_t current_ = 0;
  std::string path_ = "\\";
  std::string name_;
  int32_t record_ = 0;
  uint8_t state_ = kHsRoot;
  uint8_t tree_ = 0;
  uint8_t pending_ = 0;
  std::vector<browsers::tBrwColumn> columns_;
  dataentry::tRowSource* rows_ = nullptr;
  dblayer::tData_Changer* adding_ = nullptr;
};

tbhDBRegistry* GetHDBRegistry(cellui::tView* browser);
// Puts the handler on a selecting browser whose table has the registry layout, once; the
// handler, or none.
tbhDBRegistry* InstallDBRegistry(browsers::tZnBrowser* browser);

}  // namespace project_top

#endif  // PROJECT_TOP_REGISTRY_BROWSER_H_
