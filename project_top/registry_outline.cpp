// The outline of a registry file.
#include "project_top/registry_outline.h"

#include "core/file_streams.h"
#include "core/files.h"
#include "project/registry_file.h"
#include "project/registry_types.h"

namespace project_top {

// Shows the nodes of a registry file as a tree that fills itself on demand, and lets the user pick
// one node's path in a modal dialog. The viewer's callbacks cast each node pointer to the tree's
// own node class, which reads its child names once and makes a child object when that child is
// first asked for. Collapsing frees the child objects but keeps the names, so expanding again
// needs no new read. Registry nodes depend on the file's stream and must be freed before it.
VT_DEFINE_CLASS(tViewRegNode, core::tSObject, 0)
VT_DEFINE_CLASS(tTreeViewer, cellui::tOutlineViewer, 0)
VT_DEFINE_CLASS(tTreeViewerBFReg, tTreeViewer, 0)

namespace {

// Read and write, nobody else beside.
constexpr uint16_t kOpenExclusive = 0x12;
// Blank, the lines, the brackets, collapsed and expanded.
constexpr const char kRegTreeChars[] = " │├└[[+─";

cellui::tRect R(int x, int y, int x2, int y2) {
  return cellui::tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}};
}

}  // namespace

tViewRegNode::tViewRegNode(core::tRegNode* node, std::string name, bool expanded)
    : node_(node), name_(std::move(name)), expanded_(expanded) {
  // Ends the location in exactly one added backslash when it lacks one: "\A\B" becomes "\A\B\" and
  // an empty location becomes "\". SelectedPath relies on this when it cuts the last character.
  location_ = node_->GetLocation();
  if (location_.empty() || location_.back() != '\\') location_ += '\\';
}

tViewRegNode::~tViewRegNode() = default;

void tViewRegNode::Read() {
  // The names are read once per object, so nodes added to the registry afterwards do not appear in
  // this one.
  if (read_) return;
  read_ = true;
  // The node's children as its snapshot orders them (by name); values are not shown.
  core::Owned<core::tRegSelection> all(node_->CreateSnapshot());
  // Snapshot items count from 1, while the child indexes built from them count from 0.
  for (int32_t i = 1; i <= all->GetCount(); ++i) {
    core::tRegItemDef def;
    project::RegGetItemDef(all.get(), i, 0, def);
    if (def.TypeCode == project::kRegIdNode) names_.push_back(def.Name);
  }
  // Keeps one slot per name; a null slot means that the child has not been made yet or was freed
  // by a collapse.
  children_.resize(names_.size());
}

int tViewRegNode::Count() {
  Read();
  return int(names_.size());
}

tViewRegNode* tViewRegNode::Child(int index) {
  Read();
  if (index < 0 || index >= int(names_.size())) return nullptr;
  if (children_[size_t(index)] == nullptr) {
    core::tRegNode* child = nullptr;
    node_->New(child, names_[size_t(index)], false);
    // Nothing is stored on failure, so the next request for this index tries again.
    if (child == nullptr) return nullptr;
    children_[size_t(index)] = std::make_unique<tViewRegNode>(child, names_[size_t(index)], false);
  }
  return children_[size_t(index)].get();
}

void tViewRegNode::SetExpanded(bool expanded) {
  expanded_ = expanded;
  if (expanded) return;
  // Only the slots are emptied; the vector keeps its size for Child to refill. Whole subtrees go
  // with them, so node pointers below this one become invalid and remade children start collapsed.
  for (auto& c : children_) c.reset();
}

tTreeViewer::tTreeViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar)
    : tOutlineViewer(bounds, h_bar, v_bar) {}

void tTreeViewer::Adjust(tNodePtr node, bool expand) { static_cast<tViewRegNode*>(node)->SetExpanded(expand); }

cellui::tOutlineViewer::tNodePtr tTreeViewer::GetChild(tNodePtr node, int i) {
  return static_cast<tViewRegNode*>(node)->Child(i);
}

int tTreeViewer::GetNumChildren(tNodePtr node) { return node != nullptr ? static_cast<tViewRegNode*>(node)->Count() : 0; }

std::string tTreeViewer::GetText(tNodePtr node) {
  auto* n = static_cast<tViewRegNode*>(node);
  return n == root_.get() ? "\\" : n->Name();
}

bool tTreeViewer::IsExpanded(tNodePtr node) { return static_cast<tViewRegNode*>(node)->Expanded(); }

std::string tTreeViewer::GetGraph(int level, uint32_t lines, uint8_t flags) {
  // The drawing characters contain an opening bracket but no closing one, so it is added here for
  // each level below the root.
  std::string graph = CreateGraph(level, lines, flags, 3, 3, kRegTreeChars).substr(2);
  if (level > 0) graph += "] ";
  return graph;
}

std::string tTreeViewer::SelectedPath() {
  auto* n = static_cast<tViewRegNode*>(GetNode(FocusedPos));
  if (n == nullptr) return "\\";
  std::string path = n->Location();
  // "\A\B\" gives "\A\B", while the root's single "\" stays whole.
  if (path.size() > 1) path.pop_back();
  return path;
}

tTreeViewerBFReg::tTreeViewerBFReg(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                                   const std::string& file_name)
    : tTreeViewer(bounds, h_bar, v_bar) {
  core::Owned<core::tStream> stream(
      new core::tDosStream(file_name, core::FileExists(file_name) ? kOpenExclusive : core::kStreamCreateMode));
  core::tRegNode* root = project::CreateBFReg(stream.get());
  root_ = std::make_unique<tViewRegNode>(root, "\\", true);
  // The local owner keeps the stream until the root exists, so an exception while the registry is
  // being opened still frees it.
  stream_ = stream.release();
  Refresh();
}

tTreeViewerBFReg::~tTreeViewerBFReg() {
  // The nodes go before the stream, which commits and frees the file's storage.
  root_.reset();
  // Disposing can fail, and an exception leaving a destructor would end the program, so it is
  // dropped here.
  try {
    core::DisposeObject(stream_);
  } catch (...) {
  }
}

bool tSelectRegPath::Execute(const std::string& file_name, std::string& path) {
  cellui::TApplication* app = cellui::TheApplication();
  if (app == nullptr) return false;
  auto* d = new cellui::tDialog(R(0, 0, 70, 23), kSelectRegPathTitle);
  // Owns the dialog while it is being filled and run, in case something throws before DestroyView
  // takes over.
  core::Owned<cellui::tDialog> shown(d);
  d->Options |= cellui::ofCenterX | cellui::ofCenterY;
  auto* h = new cellui::tScrollBar(R(2, 18, 67, 19));
  auto* v = new cellui::tScrollBar(R(67, 2, 68, 18));
  d->Insert(h);
  d->Insert(v);
  auto* outline = new tTreeViewerBFReg(R(2, 2, 67, 18), h, v, file_name);
  d->Insert(outline);
  d->Insert(new cellui::tButton(R(18, 20, 32, 22), "~В~ыбрать", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(R(38, 20, 52, 22), "~О~тменить", cellui::cmCancel, cellui::bfNormal));
  outline->Select();
  const uint16_t result = app->ExecView(d);
  // The path is read before the dialog is destroyed, because the outline goes with it. On cancel
  // the caller's string stays untouched.
  if (result != cellui::cmCancel) path = outline->SelectedPath();
  cellui::DestroyView(shown.release());
  return result != cellui::cmCancel;
}

}  // namespace project_top
