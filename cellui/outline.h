// The outline viewer: a scrolling tree, one visible node a row, drawn as tree lines followed by
// the node's text; nodes are expanded and collapsed with keys and the mouse. The tree belongs
// to a descendant. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_OUTLINE_H_
#define CELLUI_OUTLINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cellui/lists.h"

namespace cellui {

// Node flags of a visit.
enum : uint8_t {
  ovExpanded = 0x01,  // shown expanded: expanded, or without children
  ovChildren = 0x02,  // has children and is expanded
  ovLast = 0x04,      // the last child of its parent
};

class tOutlineViewer : public tScroller {
  VT_CLASS(tOutlineViewer)
 public:
  using tNodePtr = void*;
  // Node, level, position in the visible order, lines (bit L: the ancestor at level L is not
  // a last child), flags.
  using tNodeTest = std::function<bool(tNodePtr, int, int, uint32_t, uint8_t)>;

  tOutlineViewer(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar);
  // The scroller's form, then FocusedPos (16-bit).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  void ScrollTo(int32_t x, int32_t y) override;

  virtual void Adjust(tNodePtr node, bool expand) = 0;
  virtual void Focused(int pos) { FocusedPos = int16_t(pos); }
  virtual tNodePtr GetChild(tNodePtr node, int i) = 0;
  virtual std::string GetGraph(int level, uint32_t lines, uint8_t flags);
  virtual int GetNumChildren(tNodePtr node) = 0;
  virtual void DeleteNode(int) {}
  virtual tNodePtr GetRoot() = 0;
  virtual std::string GetText(tNodePtr node) = 0;
  virtual bool HasChildren(tNodePtr node) = 0;
  virtual bool IsDisabled(int) { return false; }
  virtual bool IsExpanded(tNodePtr node) = 0;
  virtual bool IsSelected(int pos) { return pos == FocusedPos; }
  virtual void Selected(int) {}
  // Counts the visible nodes and the widest row, sets the limits and keeps the focus inside.
  virtual void Refresh();

  // The first visible node, in visiting order, that the test accepts; null when none.
  tNodePtr FirstThat(const tNodeTest& test);
  tNodePtr GetNode(int pos);
  // The node's position when it is visible, else 0.
  int GetIndex(tNodePtr node);
  void ExpandAll(tNodePtr node);
  // `chars`: blank, │, ├, └, ─ (no expanded children), ─ (expanded children), + (collapsed),
  // ─ (shown expanded).
  static std::string CreateGraph(int level, uint32_t lines, uint8_t flags, int lev_width,
                                 int end_width, const char* chars);
  void AdjustFocus(int pos);

  int16_t FocusedPos = 0;

 private:
  void TrackMouse(TEvent& e);
  bool HandleKey(TEvent& e);
};

// A tree of texts shown by an outline viewer; a node owns its children.
struct tOutlineNode {
  std::string Text;
  bool Expanded = true;
  std::vector<std::unique_ptr<tOutlineNode>> Children;
  tOutlineNode* Add(std::string_view text, bool expanded = true);
};

// The outline viewer over a tree of tOutlineNode, which it owns.
class tOutline : public tOutlineViewer {
  VT_CLASS(tOutline)
 public:
  tOutline(const tRect& bounds, tScrollBar* h_bar, tScrollBar* v_bar,
           std::unique_ptr<tOutlineNode> root);
  void Adjust(tNodePtr node, bool expand) override;
  tNodePtr GetChild(tNodePtr node, int i) override;
  int GetNumChildren(tNodePtr node) override;
  tNodePtr GetRoot() override { return Root.get(); }
  std::string GetText(tNodePtr node) override;
  bool HasChildren(tNodePtr node) override { return GetNumChildren(node) > 0; }
  bool IsExpanded(tNodePtr node) override;

  std::unique_ptr<tOutlineNode> Root;
};

}  // namespace cellui

#endif  // CELLUI_OUTLINE_H_
