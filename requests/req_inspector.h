// The request editor: a request tree shown as indented lines, one per visible node, whose marked
// elements are edited in place (the node's number opens the tree operations, the others the
// logic, link path, field, operation, limits and sub-request of the node), inside a modal
// window that loads the request from a request file, stores it there and edits its parameters.
#ifndef REQUESTS_REQ_INSPECTOR_H_
#define REQUESTS_REQ_INSPECTOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "requests/request_tree.h"

namespace requests {

// Mode flags of the editor.
enum : uint16_t {
  kRiSameTable = 0x01,     // "Открыть" refuses a request of another table
  kRiLinks = 0x02,         // link limits over the root's links
  kRiParams = 0x04,        // request parameters
  kRiGlobalParams = 0x08,  // global parameters may be offered
  kRiCopy = 0x10,          // the editor works on a copy
  kRiAddParams = 0x40,     // parameters may be added
  kRiNoFiles = 0x80,       // no "Открыть" and "Сохранить"
};
// What callers pass: the record browser, the result-set selection editor, the group
// projection's additional request, reports and forms.
inline constexpr uint16_t kRiBrowser = 0x7F;
inline constexpr uint16_t kRiSelEditor = 0x1B;
inline constexpr uint16_t kRiGrProj = 0x2F;
inline constexpr uint16_t kRiReports = 0x19;

// The element codes of a line.
enum : uint8_t {
  kElNumber = 1,
  kElLogic = 2,
  kElField = 3,
  kElOperation = 4,
  kElFirstKind = 8,
  kElSecondKind = 24,
  kElPath = 0x20,
  kElSubRequest = 0x21,
  kElCondKind = 0x22,
  kElGroupField = 0x23,
  kElBeyond = 0x80,  // + the element's position past the node's codes
};

// Broadcasts of the editor's window.
enum : uint16_t { cmReqOpen = 21944, cmReqSave = 21945, cmReqParams = 21946 };
// Commands of the editor: delete, edit, add.
enum : uint16_t { cmReqDelete = 318, cmReqEdit = 1520, cmReqAdd = 1562 };

inline constexpr int kMaxInspectors = 6;
inline constexpr const char* kMsgTooManyInspectors = "Слишком много открытых окон редактора запросов";
inline constexpr const char* kMsgParamsNotAllowed =
    "Выбранный запрос содержит параметры. Использование запросов с параметрами здесь недопустимо.";
inline constexpr const char* kMsgOtherTable = "Запрос не может быть использован\r\nдля данной таблицы";
inline constexpr const char* kMsgNoChange = "Изменение невозможно.";
inline constexpr const char* kMsgUnusedParams = "В запросе имеются неиспользуемые параметры, удалить?";
inline constexpr const char* kMsgBadRequest = "Ошибка инициализации редактора запросов: некорректный запрос";

class tReqInspector : public cellui::tScroller {
  VT_CLASS(tReqInspector)
 public:
  tReqInspector(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar, uint16_t flags,
                tRequest* request);
  void Done() override;
  core::PString GetPalette() const override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;

  // Takes the request (a different one frees the held one), numbers the tree and shows it fully
  // expanded from its first line.
  void ReSetRequest(tRequest* request);
  tRequest* Request() const { return request_; }
  // Gives the request up: Done no longer frees it.
  tRequest* Release();
  tRootReq* EditedRoot() const { return root_; }
  uint16_t Mode() const { return flags_; }

  // The visible nodes in display order; line 0 is the edited request.
  const std::vector<tRequest*>& Lines() const { return lines_; }
  int CurrentLine() const { return int(Delta.Y) + Cursor.Y; }
  // A line's text as drawn: "[-]" for a list whose children show, element marks as they are.
  std::string LineText(int line) const;
  // The code of the element under the cursor, 0 when there is none; `rect` the element's place
  // on the desktop.
  int GetEditProperty(cellui::tRect* rect = nullptr);
  // Edits the element under the cursor; `double_click` expands or collapses a list's number.
  void EditItem(bool double_click);

  // Tree operations on the node of a line (the node menu, the keys).
  void AddSel(int line);
  void AddList(int line);
  void AddAfter(int line, bool list);
  void AddUserReq(int line, const std::string& kind);
  void DeleteNode(int line);
  void DuplicateNode(int line);
  bool Indent(int line);
  bool UnIndent(int line);
  void MoveUp(int line);
  void MoveDown(int line);
  bool IsExpanded(int line) const;
  void ExpandOneLevel(int line);
  void ExpandAll(int line);
  void CollapseBranch(int line);
  int VisibleSubTreeCount(int line) const;
  // The node menu's entries for a line, with the index each returns (see NodeMenu).
  struct tMenuEntry {
    std::string Text;
    int Index;
    std::string Kind;  // a special kind's identifier
  };
  std::vector<tMenuEntry> NodeMenuEntries(int line) const;
  // Moves the cursor to a line and column, scrolling as little as needed.
  void GoTo(int line, int column);
  // Whether the node may be changed at the session's level.
  bool Editable(const tRequest* node) const;
  // The lines as text, the element marks as blanks (what Ctrl+Ins copies).
  std::vector<std::string> PlainLines() const;
  // Ctrl+Ins: the lines to the export target the application's export master gives.
  void CopyRequestText();
  // Alt+F: the node's privilege level.
  void EditItemRights(int line);

 private:
  void SyncLimits();
  bool EditSubRequest(tRequest* node);
  bool EditGroupField(tRequest* node, const cellui::tRect& at);
  void KeyDown(cellui::TEvent& e);
  void CursorKey(uint16_t key);
  void AfterEdit();
  void NodeMenu(int line, const cellui::tRect& at);
  int LineOf(const tRequest* node, int from = 0) const;
  void InsertLine(int at, tRequest* node);
  void CtrlLeft();
  void CtrlRight();
  void PageToCursor();
  // The desktop rectangle of the element from `start` to `end` (columns of the text) on the
  // cursor's row.
  cellui::tRect ElementRect(int start, int end) const;

  uint16_t flags_;
  tRootReq* root_ = nullptr;
  tRequest* request_ = nullptr;
  std::vector<tRequest*> lines_;
  bool owns_ = false;
};

// The editor over the request in a modal window; true when accepted. With kRiCopy the window
// edits a copy: accepted, the caller's request is freed and the edited one handed back;
// cancelled, the caller's stays. Without it the request is edited in place and the caller gets
// back the one the editor held (another when one was loaded), accepted or not.
bool ExecReqInspector(uint16_t flags, std::string_view title, tRequest*& request);
// The editor windows open now.
int OpenInspectors();

// Removes the parameters no node uses, asking once (Yes, No, Cancel); false when cancelled.
bool RemoveUnusedParam(tRequest* request);

// Lays the dialog's buttons out in one row over the given width, in the order they were put in
// front of the others (Insert).
void PlaceButtons(cellui::tGroup* dialog, bool equal_widths, int width, int largest_gap);

// The request editor's own parts that other editors of this library use.
namespace inspector {
// The session's access level (0 most rights).
uint8_t SessionLevel();
// The logic, condition-kind, group-function and node-menu texts by their numbers.
const char* Text(uint32_t id);
// Corrects a condition's operation after its field changed, and rebuilds its limits to fit.
void CorrectLimitOp(tLimitReq* condition, uint16_t flags);
void CorrectLimits(tLimitReq* condition, uint16_t flags);
// The operations the element offers for the condition, in the editor's order.
std::vector<int> AllowedOperations(tLimitReq* condition);
// The root's links whose table has a field of the type (none without kRiLinks), and the first
// such field of a link's table.
std::vector<tLinkInfo*> MatchingLinks(tRootReq* root, uint8_t type, uint16_t flags);
std::string LinkField(tLinkInfo* link, uint8_t type);
// A link limit's value: with `choose_link` another matching link (its first field of the type
// taken), else another field of the type in the link's table; false when cancelled.
bool EditLinkLimit(tLinkLimit* limit, bool choose_link, tRootReq* root, uint16_t flags, const cellui::tRect& at);
// Whether a grouping condition's fields and its group field fit together: their lengths (of the
// join's fields when the sub-request has a join) below 65518, the group field not listed.
bool GroupLengthFits(tLimitReq* condition);
// The limit kinds offered for a condition's first or second limit.
std::vector<int> EnabledLimitKinds(tLimitReq* condition, bool first, uint16_t flags);
}  // namespace inspector

void InitReqInspector();
void DoneReqInspector();

}  // namespace requests

#endif  // REQUESTS_REQ_INSPECTOR_H_
