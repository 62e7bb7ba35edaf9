// The request editor on the headless screen: its lines and elements, the node menu, the tree
// operations and keys, the element editors, and its window with the request files.
#include <string>
#include <vector>

#include "requests/field_pickers.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"
#include "requests/request_files.h"
#include "tests/requests/requests_ui_fixture.h"

namespace requests::testing {
namespace {

uint8_t g_level = 0;
uint8_t TestLevel() { return g_level; }

class ReqInspectorTest : public RequestsUiTest {
 protected:
  void SetUp() override {
    RequestsUiTest::SetUp();
    g_level = 0;
    access_.emplace(tPickerAccess{&TestLevel, nullptr});
  }
  void TearDown() override {
    view_.reset();
    access_.reset();
    RequestsUiTest::TearDown();
  }
  // The visible text of each line of the tree (marks left out).
  static std::vector<std::string> Tree(tRequest* tree) {
    std::vector<std::string> lines{Visible(DrawReq(tree))};
    ForBranch(tree, [&](tRequest* node) { lines.push_back(Visible(DrawReq(node))); });
    return lines;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < int(view_->Lines().size()); ++i) out.push_back(Visible(view_->LineText(i)));
    return out;
  }
  // A root over PERS: a condition, a list holding a condition and a list, a condition.
  tRootReq* Sample() {
    tRootReq* root = NewRootReq(pers_, kCodeAnd);
    nNewRequest(root, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 3)}, "КодОтдела");
    tLogicReq* list = NewLogicReq(root, nullptr, kCodeOr);
    NewLogicReq(list, nullptr, kCodeAnd);
    NewRequest(list, kOpEqual, nullptr, nullptr, IntLimit(7), 1);
    nNewRequest(root, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 1)}, "КодЛица");
    GetReadyForEdit(root);
    return root;
  }
  // The editor view over the tree, outside a window.
  tReqInspector* View(tRequest* tree, uint16_t flags = kRiBrowser & ~kRiCopy) {
    view_.reset(new tReqInspector(cellui::tRect{{1, 1}, {69, 14}}, nullptr, nullptr, flags, tree));
    return view_.get();
  }
  void ExpectScreen(size_t index, const std::string& name) {
    ASSERT_GT(screens.size(), index);
    EXPECT_EQ(screens[index], Golden(name)) << "=====" << name << "=====\n" << screens[index] << "=====end=====";
  }
  static std::vector<std::string> MenuTexts(const tReqInspector& v, int line) {
    std::vector<std::string> out;
    for (const auto& e : v.NodeMenuEntries(line))
      if (e.Kind.empty()) out.push_back(e.Text);
    return out;
  }

  struct Release {
    void operator()(tReqInspector* v) const {
      if (v != nullptr) {
        v->Release();
        cellui::DestroyView(v);
      }
    }
  };
  std::unique_ptr<tReqInspector, Release> view_;
  std::optional<tPickerAccessInstaller> access_;
};

TEST_F(ReqInspectorTest, AnEmptyRootShowsOneLineWithTwoElements) {
  core::Owned<tRootReq> root(NewRootReq(pers_, kCodeAnd));
  tRequest* edited = root.get();
  CaptureScript({{KeyEv(cellui::kbEsc)}});
  EXPECT_FALSE(ExecReqInspector(kRiBrowser & ~kRiCopy, "", edited));
  EXPECT_EQ(edited, root.get());
  ExpectScreen(0, "inspector_empty.txt");
}

}  // namespace
}  // namespace requests::testing
