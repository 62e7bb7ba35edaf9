// The editor of a sub-request's join: the tree of its tables, each with a restriction request
// of its own, and the pickers of the join's fields (numbered through its tables in order).
#ifndef REQUESTS_REQ_SEL_EDITOR_H_
#define REQUESTS_REQ_SEL_EDITOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "requests/request_tree.h"
#include "requests/rs_list.h"

namespace requests {

inline constexpr const char* kMsgDeleteNode = "Вы хотите удалить узел, со всеми подчиненными.";
// Commands of the join's editor: the focused table's restriction, its display name.
enum : uint16_t { cmRSRestriction = 1524, cmRSRename = 1654 };

// The text of an item: "З " when it (or, for the first, the sub-request) has conditions, its
// display name and " : ", then its path's name, its table's long name or "База данных".
std::string RSItemText(const tRSCollection* list, int index, bool root_has_conditions);

// The join's tables as a tree: the first item is the root, an item's children are the items
// it owns, in list order.
class tRSOutline : public cellui::tOutlineViewer {
  VT_CLASS(tRSOutline)
 public:
  tRSOutline(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar, tRSCollection* list,
             bool root_has_conditions);
  void Adjust(tNodePtr node, bool expand) override;
  tNodePtr GetChild(tNodePtr node, int i) override;
  int GetNumChildren(tNodePtr node) override;
  tNodePtr GetRoot() override;
  std::string GetText(tNodePtr node) override;
  bool HasChildren(tNodePtr node) override { return GetNumChildren(node) > 0; }
  bool IsExpanded(tNodePtr node) override;

  tRSCollection* List() const { return list_; }
  // The list index of the focused item.
  int FocusedIndex();
  void SetRootHasConditions(bool on) { root_has_conditions_ = on; }
  // Forgets an item that leaves the list.
  void Forget(tRSItem* item);

 private:
  bool root_has_conditions_;
  tRSCollection* list_;
  std::vector<tRSItem*> expanded_;
};

// The dialog over a copy of the join; the caller keeps the copy.
class tReqSelEditor : public dialogs::tDialogCont {
  VT_CLASS(tReqSelEditor)
 public:
  tReqSelEditor(tRSCollection* list, tLimitReq* condition, uint16_t flags);
  void HandleEvent(cellui::TEvent& e) override;

  tRSOutline* Outline() const { return outline_; }
  bool Changed() const { return changed_; }
  // The commands on the focused item.
  void EditRestriction();
  void Rename();
  void AddTable();
  void DeleteTable();

 private:
  void SyncRename();

  tRSCollection* list_;
  tRSOutline* outline_ = nullptr;
  tLimitReq* condition_;
  uint16_t flags_;
  bool changed_ = false;
  cellui::tButton* rename_ = nullptr;
};

// The fields of a join as a tree: a node per table (hung under the field of its owner's table
// that links it) followed by its fields in name order. Several fields are marked with Space in
// the order chosen; one field is the focused one. Fields of 255 characters or more are never
// chosen.
class tRQSFieldTree : public cellui::tOutlineViewer {
  VT_CLASS(tRQSFieldTree)
 public:
  struct tNode {
    tNode* Owner = nullptr;
    tRSItem* Item = nullptr;  // a table's node
    int16_t Field = 0;        // a field's number in its table
    bool Selected = false;
    bool Expanded = true;
  };
  tRQSFieldTree(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar, tRSCollection* list,
                bool several);
  bool Valid(uint16_t command) override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  void Adjust(tNodePtr node, bool expand) override;
  void Focused(int pos) override;
  tNodePtr GetChild(tNodePtr node, int i) override;
  int GetNumChildren(tNodePtr node) override;
  tNodePtr GetRoot() override;
  std::string GetText(tNodePtr node) override;
  std::string GetGraph(int level, uint32_t lines, uint8_t flags) override;
  bool HasChildren(tNodePtr node) override { return GetNumChildren(node) > 0; }
  bool IsExpanded(tNodePtr node) override;
  void Selected(int pos) override;

  // The listed join fields focused (the first that may be chosen) and, with several, marked.
  void SetChoice(const dblayer::tFieldList* fields);
  // The chosen join fields: the marked ones in their order, or the focused one.
  dblayer::PFieldList GetChoice();
  // Whether the node is a field shorter than 255 characters.
  bool Choosable(const tNode* node) const;
  int JoinedNumber(const tNode* node) const;
  const std::vector<std::unique_ptr<tNode>>& Nodes() const { return nodes_; }
  int PrefixLength() const { return prefix_; }

 private:
  dblayer::TSubSchema* TableOf(const tNode* node) const;
  std::string NameOf(const tNode* node) const;
  bool Search(cellui::TEvent& e);

  std::vector<int> order_;
  std::vector<std::unique_ptr<tNode>> nodes_;
  tRSCollection* list_;
  int prefix_ = 0;
  bool several_;
};

// The pickers over a join's fields in a pop-up window at the rectangle: several fields (the list
// replaced when accepted) or one (the joined number replaced; 1 is preset for 0 or less).
bool SelectRQSFields(tRSCollection* list, dblayer::PFieldList& fields, const cellui::tRect& rect, bool several);
bool SelectRQSField(tRSCollection* list, int& field, const cellui::tRect& rect);

// Edits the join of the condition's sub-request; true when accepted (the condition then holds
// the edited list). Nothing without a sub-request.
bool ExecReqSelEditor(tLimitReq* condition, uint16_t flags);

}  // namespace requests

#endif  // REQUESTS_REQ_SEL_EDITOR_H_
