// The nodes of a registry file as an outline: each outline node shows the children of its
// registry node that are nodes themselves (values are left out), made on first look and freed
// when their parent collapses; and the dialog that picks a node's path there.
#ifndef PROJECT_TOP_REGISTRY_OUTLINE_H_
#define PROJECT_TOP_REGISTRY_OUTLINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/object_registry.h"
#include "core/owned.h"

namespace project_top {

inline constexpr const char* kSelectRegPathTitle = "Выбор узла в реестре";

class tViewRegNode : public core::tSObject {
  VT_CLASS(tViewRegNode)
 public:
  // Takes the registry node over.
  tViewRegNode(core::tRegNode* node, std::string name, bool expanded);
  ~tViewRegNode() override;

  const std::string& Name() const { return name_; }
  // "\A\B\" for a node, "\" for the root.
  const std::string& Location() const { return location_; }
  int Count();
  // Made on first access.
  tViewRegNode* Child(int index);
  bool Expanded() const { return expanded_; }
  // Collapsing frees the children's outline nodes.
  void SetExpanded(bool expanded);

 private:
  void Read();
  core::Owned<core::tRegNode> node_;
  std::string name_;
  std::string location_;
  bool expanded_ = false;
  bool read_ = false;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<tViewRegNode>> children_;
};

// The outline over tViewRegNode nodes.
class tTreeViewer : public cellui::tOutlineViewer {
  VT_CLASS(tTreeViewer)
 public:
  tTreeViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar);
  void Adjust(tNodePtr node, bool expand) override;
  tNodePtr GetChild(tNodePtr node, int i) override;
  int GetNumChildren(tNodePtr node) override;
  tNodePtr GetRoot() override { return root_.get(); }
  std::string GetText(tNodePtr node) override;
  bool HasChildren(tNodePtr node) override { return GetNumChildren(node) > 0; }
  bool IsExpanded(tNodePtr node) override;
  std::string GetGraph(int level, uint32_t lines, uint8_t flags) override;
  // The focused node's location without its trailing backslash ("\" for the root).
  std::string SelectedPath();

 protected:
  std::unique_ptr<tViewRegNode> root_;
};

// The outline of a registry file: an existing file is opened for reading and writing, a missing
// one is made empty; the file's stream goes with the outline.
class tTreeViewerBFReg : public tTreeViewer {
  VT_CLASS(tTreeViewerBFReg)
 public:
  tTreeViewerBFReg(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                   const std::string& file_name);
  ~tTreeViewerBFReg() override;

 private:
  core::tStream* stream_ = nullptr;
};

// The lookup of a node path in the registry file: the dialog "Выбор узла в реестре" over its
// outline; true with the chosen path.
class tSelectRegPath {
 public:
  static bool Execute(const std::string& file_name, std::string& path);
};

}  // namespace project_top

#endif  // PROJECT_TOP_REGISTRY_OUTLINE_H_
