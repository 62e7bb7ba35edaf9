// The outline of a registry file's nodes: its lines, collapsing and expanding, the path
// picked, and a missing file made empty.
#include <gtest/gtest.h>

#include "core/file_streams.h"
#include "core/files.h"
#include "project/registry_file.h"
#include "project_top/registry_outline.h"
#include "tests/project_top/registry_fixture.h"

namespace project_top {
namespace {

// Writes a small registry file, opens it in the tree viewer and compares the drawn rows as plain
// text. MakeFile puts the data in through a stream of its own, so the viewer meets a finished
// file, by name; Rows then walks what is visible at that moment, and has to be called again after
// each Adjust. The second test takes the selection dialog instead, then reopens the file it made
// to look inside.
class RegistryOutlineTest : public testing::RegistryTest {
 protected:
  // \A (its nodes B and C, a value V), \D, a value W at the root.
  std::string MakeFile() {
    const std::string file = dir_ / "TREE.REG";
    core::Owned<core::tStream> stream(new core::tDosStream(file, core::kStreamCreateMode));
    core::Owned<core::tRegNode> root(project::CreateBFReg(stream.get()));
    const std::string node = project::Code2TypeId(project::kRegNode);
    root->PutData("A", node, 0, nullptr);
    root->PutData("D", node, 0, nullptr);
    const int32_t one = 1;
    root->PutData("W", project::Code2TypeId(project::kRegInteger), 4, &one);
    core::tRegNode* a = nullptr;
    root->New(a, "A", false);
    core::Owned<core::tRegNode> owned(a);
    a->PutData("B", node, 0, nullptr);
    a->PutData("C", node, 0, nullptr);
    a->PutData("V", project::Code2TypeId(project::kRegInteger), 4, &one);
    // The viewer later opens this file by name, so the entries are committed here, while the
    // stream and its nodes still exist.
    project::FindBFStreamHandler(stream.get())->Commit();
    return file;
  }
  static std::vector<std::string> Rows(tTreeViewer* t) {
    std::vector<std::string> rows;
    // False for each node keeps the walk going to the last visible row.
    t->FirstThat([&](cellui::tOutlineViewer::tNodePtr node, int level, int, uint32_t lines, uint8_t flags) {
      rows.push_back(t->GetGraph(level, lines, flags) + t->GetText(node));
      return false;
    });
    return rows;
  }
  cellui::tRect Box() { return cellui::tRect{{0, 0}, {40, 10}}; }
};

TEST_F(RegistryOutlineTest, TheRootStartsExpandedAndOnlyNodesAreListed) {
  auto* t = new tTreeViewerBFReg(Box(), nullptr, nullptr, MakeFile());
  core::Owned<tTreeViewerBFReg> owned(t);
  // A has [+] because B and C are hidden below it; D has no nodes, so it shows [─] from the start.
  // W is a value and gets no row.
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"─\\", " ├[+] A", " └[─] D"}));
  // Expanded, A shows its nodes; collapsed again they go.
  t->Adjust(t->GetChild(t->GetRoot(), 0), true);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"─\\", " ├[─] A", " │  ├[─] B", " │  └[─] C", " └[─] D"}));
  t->Refresh();
  // Focus counts visible rows from 0: root 0, A 1, B 2, C 3, D 4. Row 3 is C only while A is
  // expanded.
  t->Focused(3);
  EXPECT_EQ(t->SelectedPath(), "\\A\\C");
  t->Focused(0);
  EXPECT_EQ(t->SelectedPath(), "\\");
  t->Adjust(t->GetChild(t->GetRoot(), 0), false);
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"─\\", " ├[+] A", " └[─] D"}));
}

TEST_F(RegistryOutlineTest, PickingANodeInAMissingFileMakesAnEmptyRegistryFile) {
  const std::string file = dir_ / "NEW.REG";
  ASSERT_FALSE(core::FileExists(file));
  std::vector<std::string> screens;
  test_support::ScreenScript script(app_->app(), screens);
  script.Run({{cellui::testing_support::KeyEv(cellui::kbEnter)}});
  // This path differs from the expected result, so the root found below must have been written by
  // the pick.
  std::string path = "\\old";
  EXPECT_TRUE(tSelectRegPath::Execute(file, path));
  script.Stop();
  EXPECT_EQ(path, "\\");
  ASSERT_FALSE(screens.empty());
  EXPECT_NE(screens[0].find(core::OemToUtf8(kSelectRegPathTitle)), std::string::npos) << screens[0];
  ASSERT_TRUE(core::FileExists(file));
  core::Owned<core::tStream> stream(new core::tDosStream(file, 0x12));
  core::Owned<core::tRegNode> root(project::CreateBFReg(stream.get()));
  core::Owned<core::tRegSelection> all(root->CreateSnapshot());
  // Reading a count of zero shows that the new file opens as a registry, beyond merely existing.
  EXPECT_EQ(all->GetCount(), 0);
}

}  // namespace
}  // namespace project_top
