// The node tree of a report form in an outline (optionally with each node's table fields under
// "Поля узла"), and the node editor around it: nodes added, removed, named, given requests and
// link operations.
//
// Item ids: 0xFFFF'nnnn node n, 0xFFFE'nnnn the field group of node n, kkkk'nnnn field k of
// node n's table; the root is 0xFFFF0000.
#ifndef REPORTWRITER_NODE_EDITOR_H_
#define REPORTWRITER_NODE_EDITOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/owned.h"
#include "dialogs/dialogs.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

inline constexpr uint32_t kOutlineRoot = 0xFFFF0000u;
inline constexpr uint16_t kOutlineNode = 0xFFFF;
inline constexpr uint16_t kOutlineGroup = 0xFFFE;
// Node flags of the outline's display state.
inline constexpr uint16_t kNodeExpanded = 0x8000;
inline constexpr uint16_t kNodeFieldsExpanded = 0x4000;
inline constexpr const char* kNodeFieldsText = "Поля узла";
// Broadcast asking the focused item's text (information: a std::string*).
inline constexpr uint16_t cmOutlineItemText = 1158;

// Commands of the node editor.
inline constexpr uint16_t cmNodeSort = 1525;
inline constexpr uint16_t cmNodeRequest = 1524;
inline constexpr uint16_t cmNodeAttributes = 1654;
inline constexpr uint16_t cmNodeLinkKind = 1655;
inline constexpr const char* kNodeEditorTitle = "Узлы отчета";
inline constexpr const char* kNodeEditorInitError = "Ошибка инициализации редактора узла отчета";
inline constexpr const char* kDeleteNodeQuestion =
    "Вы хотите удалить узел, со всеми подчиненными. \rВсе поля отчета, использующие узел будут удалены.";

inline uint32_t NodeItem(int n) { return (uint32_t(kOutlineNode) << 16) | uint16_t(n); }
inline uint32_t GroupItem(int n) { return (uint32_t(kOutlineGroup) << 16) | uint16_t(n); }
inline uint32_t FieldItem(int k, int n) { return (uint32_t(k) << 16) | uint16_t(n); }

class tFDOutline : public cellui::tOutlineViewer {
  VT_CLASS(tFDOutline)
 public:
  tFDOutline() : cellui::tOutlineViewer(cellui::tRect{}, nullptr, nullptr) {}
  // Recounts the node uses, refreshes, and collapses every node but the root.
  tFDOutline(const cellui::tRect& bounds, tFSCol* form, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
             bool show_fields = false);

  void ChangeBounds(const cellui::tRect& bounds) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void Adjust(tNodePtr item, bool expand) override;
  tNodePtr GetChild(tNodePtr item, int i) override;
  int GetNumChildren(tNodePtr item) override;
  tNodePtr GetRoot() override { return Ptr(kOutlineRoot); }
  std::string GetText(tNodePtr item) override;
  bool HasChildren(tNodePtr item) override { return GetNumChildren(item) > 0; }
  bool IsExpanded(tNodePtr item) override;
  void Refresh() override;

  static tNodePtr Ptr(uint32_t id) { return reinterpret_cast<tNodePtr>(uintptr_t(id)); }
  static uint32_t Id(tNodePtr item) { return uint32_t(reinterpret_cast<uintptr_t>(item)); }
  // The focused item's id; 0 when nothing is shown.
  uint32_t FocusedItem();
  // The node of a node item; none for groups and fields.
  tFDItem* NodeOf(uint32_t id) const;
  // The marks in front of an item's tree graph.
  std::string Marks(uint32_t id) const;
  // The name of field k of node n's table ("Фото" or the text field's after the last).
  std::string FieldNameExPh(int n, int k) const;
  // Puts the focus on the item when it is visible.
  void FocusItem(uint32_t id);

  tFSCol* Form = nullptr;  // not owned
  uint8_t ShowFields = 0;

 private:
  int ExtraFields(dblayer::TSubSchema* table) const;
};

// The node editor's operations on the focused node (nothing on groups, fields, or when
// read-only).
class tNodeEditor : public dialogs::tDialogCont {
  VT_CLASS(tNodeEditor)
 public:
  tNodeEditor() = default;
  // Raises the logged EError when the form or its node collection is missing.
  tNodeEditor(tFSCol* form, bool read_only);
  void HandleEvent(cellui::TEvent& e) override;

  void eDelNode();
  void eInsert(bool linked);
  void eSelect();
  void eSort();
  void eRename();
  void eModifyOper();

  tFSCol* Form = nullptr;  // not owned
  tFDOutline* Outline = nullptr;
  bool ReadOnly = false;

 private:
  tFDItem* FocusedNode();
  void Redraw();
};

// The outline dropped down under an input line: the line over the bounds less their last 4
// columns, a drop-down window (help 1202) with the outline (all nodes expanded, field groups
// collapsed), the focus on the node given or, with a field name, on that field of the node
// (its group expanded; "Фото" or "Текст" name the extra field after the last). None when the
// bounds are 4 columns wide or less. The caller inserts the sense's text field and the sense.
dialogs::TScrollerSense* DropDownOutLine(const cellui::tRect& bounds, tFSCol* form, const std::string& field_name,
                                         tFDItem* node, bool show_fields);

// Puts the outline's focus on the node or, when the outline shows fields, on its field of that
// name (its group expanded); nothing for a node outside the form.
void FocusOutlineOn(tFDOutline& outline, tFDItem* node, const std::string& field_name);

// The operations a node's link may take: 10, and 6 more when the linking field is a code field.
std::vector<uint8_t> AllowedLinkKinds(const tFDItem& node);
// A copy of the whole form (through its stored image).
core::Owned<tFSCol> CopyForm(tFSCol& form);
// Runs the node editor on a copy of the form; on "Принять" the copy replaces the form and true
// is answered; otherwise the form is left as it was.
bool ExecNodeEditor(core::Owned<tFSCol>& form, bool read_only);

}  // namespace reportwriter

#endif  // REPORTWRITER_NODE_EDITOR_H_
