// The registry file: its bytes after puts and commits, rollback, node and selection refusals,
// the copy of a branch under each policy, and damaged files refused whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "platform/testing/fault_env.h"
#include "project/registry_file.h"
#include "project/registry_types.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// Runs the body and turns a refusal into text that can be compared: the exception's message, or
// "(none)" when the body returns normally. Only core::Exception is caught, so anything else leaves
// the helper and fails the test. The commit cut-off test relies on "(none)" to tell a completed
// commit from a failed one.
std::string Message(const std::function<void()>& body) {
  try {
    body();
  } catch (const core::Exception& e) {
    return e.Message();
  }
  return "(none)";
}

// Reads the whole stream from its start and leaves the position at its end, so code that reads on
// afterwards must seek for itself. An empty stream skips the read, because an empty vector's
// data() may be null.
Bytes StreamBytes(core::tStream* s) {
  Bytes b(static_cast<size_t>(s->GetSize()));
  s->Seek(0);
  if (!b.empty()) s->ReadRaw(b.data(), b.size());
  return b;
}

// The caller owns the returned stream; most tests hand it over through Reg, which files it in
// streams_. The position is put back to 0 after the bytes are written. With empty bytes the stream
// has size 0, which CreateBFReg accepts as a new registry.
core::tRamStream* StreamWith(const Bytes& b) {
  auto* s = new core::tRamStream(1, 4096);
  if (!b.empty()) s->WriteRaw(b.data(), b.size());
  s->Seek(0);
  return s;
}

void PutInt(core::tRegNode* n, const char* name, int32_t v) { core::WriteInteger(n, name, v); }

// A memory stream with its registry; nodes made through it go before the stream.
class RegFileTest : public ProjectTest {
 protected:
  // Disposes in the order the registry needs: node handles first, then the streams they work on,
  // then the base fixture. A handle used after its stream has gone is refused, as
  // NodesAndSelectionsOutlivingTheirStreamRefuse shows.
  void TearDown() override {
    for (core::tRegNode*& n : nodes_) core::DisposeObject(n);
    for (core::tStream*& s : streams_) core::DisposeObject(s);
    ProjectTest::TearDown();
  }
  // Opens a root node on the stream. It may be called again for the same stream, as after a
  // rollback, so the stream is filed only once; a second entry would be disposed twice.
  core::tRegNode* Reg(core::tStream* s) {
    // Filed before CreateBFReg runs, so the stream is still released if the registry refuses it.
    if (std::find(streams_.begin(), streams_.end(), s) == streams_.end()) streams_.push_back(s);
    nodes_.push_back(CreateBFReg(s));
    return nodes_.back();
  }
  // Opens, or with create creates, the node at a path taken from n. When New throws, nothing is
  // filed, so a refused path leaves no entry in nodes_.
  core::tRegNode* At(core::tRegNode* n, const char* path, bool create = true) {
    core::tRegNode* child = nullptr;
    n->New(child, path, create);
    nodes_.push_back(child);
    return child;
  }
  // Gives the storage that commits and rolls back for this stream; it is null when the stream has
  // no registry, which the damaged-stream test checks.
  tBFRegStorage* Storage(core::tStream* s) { return FindBFStreamHandler(s); }

  std::vector<core::tRegNode*> nodes_;
  std::vector<core::tStream*> streams_;
};

// One put under \A and a commit.
const Bytes kOnePut = {
    13, 0, 0, 0,                                   // root position
    2, 4, 0, 0, 0, 5, 0, 0, 0,                     // Integer 5 at 4
    3, 1, 0, 0, 0, '\\', 1,                        // the root, its name at 14
    3, 1, 0, 0, 0, 'A', 1,                         // A, its name at 21
    3, 1, 0, 0, 0, 'x', 2, 4, 0, 0, 0,             // x, its name at 28, value at 4
    4, 4};

// Fixes the layout byte by byte. The head holds the root position, 13, because the value record
// fills 4 to 12 (one type byte, four of length, four of data). In the tree, 3 introduces a name
// written in place, the following 1 or 2 tells node from leaf, and 4 closes a list of children.
TEST_F(RegFileTest, OnePutAndACommitGiveTheseBytes) {
  core::tStream* s = StreamWith({});
  core::tRegNode* a = At(Reg(s), "\\A");
  PutInt(a, "x", 5);
  Storage(s)->Commit();
  EXPECT_EQ(StreamBytes(s), kOnePut);
}

// Shows that a commit appends and leaves the earlier records untouched. The old file is 40 bytes
// long, so the new Integer record takes 40 to 48 and the new root stands at 49. Names are not
// written again: kinds 1 and 2 without a leading 3 carry the position of the name's length field,
// such as 14 for the root.
TEST_F(RegFileTest, ASecondCommitAppendsAWholeTreeReferringBackToTheNames) {
  core::tStream* s = StreamWith(kOnePut);
  core::tRegNode* a = At(Reg(s), "\\A", false);
  EXPECT_EQ(core::ReadInteger(a, "x"), 5);
  PutInt(a, "x", 6);
  Storage(s)->Commit();
  Bytes want = kOnePut;
  // The low byte of the root position is the only one of the old 40 bytes that changes: 13 becomes
  // 40 + 9 = 49.
  want[0] = 49;
  const Bytes tail = {2, 4, 0, 0, 0, 6, 0, 0, 0,  // Integer 6 at 40
                      1, 14, 0, 0, 0,              // the root by its name's position
                      1, 21, 0, 0, 0,              // A
                      2, 28, 0, 0, 0, 40, 0, 0, 0,  // x, value at 40
                      4, 4};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(StreamBytes(s), want);
  // A commit without change writes nothing.
  Storage(s)->Commit();
  EXPECT_EQ(StreamBytes(s), want);
}

TEST_F(RegFileTest, ANameUsedTwiceStandsOnceInTheFile) {
  core::tStream* s = StreamWith({});
  core::tRegNode* root = Reg(s);
  PutInt(At(root, "\\A"), "same", 1);
  PutInt(At(root, "\\B"), "same", 2);
  Storage(s)->Commit();
  const Bytes b = StreamBytes(s);
  const std::string text(b.begin(), b.end());
  // The first and last occurrence coincide when the name's bytes stand once; the other leaf then
  // refers to them by position.
  EXPECT_EQ(text.find("same"), text.rfind("same"));
  // Read back by a storage of its own, the tree is whole.
  core::tStream* copy = StreamWith(b);
  core::tRegNode* again = Reg(copy);
  EXPECT_EQ(core::ReadInteger(At(again, "\\B", false), "same"), 2);
  EXPECT_EQ(core::ReadInteger(At(again, "\\A", false), "same"), 1);
}

// Values reach the stream at the put, not at the commit, so a rollback has bytes to cut as well as
// a tree to restore.
TEST_F(RegFileTest, RollBackCutsTheFileToTheLastCommit) {
  core::tStream* s = StreamWith(kOnePut);
  core::tRegNode* a = At(Reg(s), "\\A", false);
  PutInt(a, "y", 9);
  // The put of y has already appended its 9-byte record to the 40 committed bytes, before any
  // commit.
  EXPECT_GT(s->GetSize(), 40);
  Storage(s)->RollBack();
  EXPECT_EQ(StreamBytes(s), kOnePut);
  // The tree is read through handles opened after the rollback, not through the one used for the
  // undone put.
  core::tRegNode* fresh = At(Reg(s), "\\A", false);
  core::tRegItemDef def;
  EXPECT_FALSE(fresh->FindItemDef("y", def, false));
  EXPECT_TRUE(fresh->FindItemDef("x", def, false));
}

// Checks the exact wording, since each message has to name the element and the node concerned.
// Most give the full location with a closing backslash, while the refusals on opening a path name
// the parent without the leading one, as in "A\B".
TEST_F(RegFileTest, RefusalsNameTheNodesLocation) {
  core::tStream* s = StreamWith({});
  core::tRegNode* root = Reg(s);
  core::tRegNode* b = At(root, "\\A\\B");
  PutInt(b, "one", 1);
  PutInt(b, "two", 2);
  EXPECT_EQ(b->GetLocation(), "\\A\\B\\");
  EXPECT_EQ(Message([&] { b->Rename("one", "two"); }),
            "Нельзя переименовать потомока \"one\" узла \"\\A\\B\\\" в \"two\", потому что такой "
            "уже есть.");
  EXPECT_EQ(Message([&] { b->Rename("none", "three"); }),
            "Нельзя переименовать несуществующего потомка \"none\" узла \"\\A\\B\\\".");
  EXPECT_EQ(Message([&] { b->Delete("none"); }),
            "В узле \"\\A\\B\\\" не могу удалить элемент \"none\", потому что его нет");
  // A leaf cannot be passed through on the way to a deeper node, even with create set; the path is
  // refused at "one" rather than the leaf being replaced.
  EXPECT_EQ(Message([&] { At(root, "\\A\\B\\one\\C"); }),
            "Попытка открыть узел \\A\\B\\one\\C:\r\nУ узла \"A\\B\" существует неузловой "
            "элемент \"one\"");
  EXPECT_EQ(Message([&] { At(root, "\\A\\X", false); }),
            "Попытка открыть узел \\A\\X:\r\nНет подузла \"X\" у узла \"A\"");
  // Putting a plain value over a node is refused, since it would drop the whole subtree. The
  // opposite, a node put over a leaf, is allowed, as the next test shows.
  EXPECT_EQ(Message([&] { PutInt(root, "A", 1); }),
            "Ошибка. Попытка замены узлового подэлемента \"A\" элемента \"\\\" неузловым.");
  uint8_t buf[4];
  EXPECT_EQ(Message([&] { b->GetData("one", kRegIdAscii, 4, buf); }),
            "У элемента \"one\" в узле \"\\A\\B\\\" тип не соответствует указанному (чтение "
            "данных в буфер)");
  // A node whose element went refuses every operation.
  root->Delete("A");
  // Only \A was deleted by name, yet b, a handle on its child \A\B, is dead as well: a deletion
  // reaches handles throughout the subtree.
  EXPECT_EQ(Message([&] { PutInt(b, "three", 3); }),
            "Ошибка. Попытка работы с удалённым элементом в бинарном реестре.");
}

TEST_F(RegFileTest, ANodePutKeepsTheNodeAndItsChildren) {
  core::tStream* s = StreamWith({});
  core::tRegNode* root = Reg(s);
  PutInt(At(root, "\\A"), "x", 1);
  // The put names an element that is already a node, so it must change nothing below it; x is read
  // back to prove that.
  root->PutData("A", kRegIdNode, 0, nullptr);
  EXPECT_EQ(core::ReadInteger(At(root, "\\A", false), "x"), 1);
  PutInt(root, "leaf", 3);
  root->PutData("leaf", kRegIdNode, 0, nullptr);
  // Opening with create off succeeds only if the put above really turned the leaf into a node.
  PutInt(At(root, "\\leaf", false), "y", 4);
}

// In a snapshot, index 0 is the node itself and the children start at 1, while GetCount counts
// only the children. With two children the valid indexes are therefore 0 to 2, and 3 is refused.
TEST_F(RegFileTest, ASnapshotReadsOldEntriesButNoPhysicalNumberOfAChangedOne) {
  core::tStream* s = StreamWith({});
  core::tRegNode* a = At(Reg(s), "\\A");
  PutInt(a, "p", 1);
  PutInt(a, "q", 2);
  // Owned releases the snapshot when the test body ends, before TearDown disposes the node and the
  // stream it came from.
  core::Owned<core::tRegSelection> sel(a->CreateSnapshot());
  ASSERT_EQ(sel->GetCount(), 2);
  core::tRegItemDef def;
  sel->GetItemDef(0, false, def);
  EXPECT_EQ(def.Name, "A");
  EXPECT_EQ(def.TypeCode, kRegIdNode);
  // Renaming after the snapshot was taken leaves its entry 1 readable under the old name "p", but
  // the physical number of that entry can no longer be given.
  a->Rename("p", "r");
  sel->GetItemDef(1, false, def);
  EXPECT_EQ(def.Name, "p");
  EXPECT_EQ(def.TypeCode, kRegIdInteger);
  EXPECT_EQ(def.Value1, 4u);
  EXPECT_EQ(Message([&] { RegGetItemDef(sel.get(), 1, kRegWithPhysNum, def); }),
            "Ошибка. В узле элемент снимка №1 был изменён, и его физический номер получить "
            "невозможно.");
  RegGetItemDef(sel.get(), 2, kRegWithPhysNum | kRegWithStream, def);
  EXPECT_EQ(def.Name, "q");
  ASSERT_NE(def.Data, nullptr);
  int32_t v = 0;
  def.Data->ReadRaw(&v, 4);
  EXPECT_EQ(v, 2);
  core::tRegItemDef by_number;
  // Entry 2 was not changed, so its physical number is available; it arrives in Value2 and leads
  // the storage back to the same element.
  Storage(s)->GetItemDefByPhysNum(def.Value2, false, by_number);
  EXPECT_EQ(by_number.Name, "q");
  EXPECT_EQ(Message([&] { sel->GetItemDef(3, false, def); }),
            "У текущего узла всего 2 потомков. Было запрошено описание потомка №3.");
}

// A source file: \S with leaf "a" (Integer 1), node "n" holding "b" (Integer 2).
class RegCopyTest : public RegFileTest {
 protected:
  // Nothing is committed here, so the copies made from this node also show that RegCopy reads
  // values still waiting for a commit.
  core::tRegNode* Source() {
    core::tStream* s = StreamWith({});
    core::tRegNode* root = Reg(s);
    core::tRegNode* src = At(root, "\\S");
    PutInt(src, "a", 1);
    PutInt(At(src, "n"), "b", 2);
    return src;
  }
};

// The target starts with a = 7 and n\c = 3, the source with a = 1 and n\b = 2. Skip keeps 7 and
// replace gives 1, but under both the policy settles only the clash of leaves: n ends up holding
// both b and c.
TEST_F(RegCopyTest, EachPolicyMeetsAClashItsOwnWay) {
  struct Case {
    uint8_t policy;
    int32_t a;  // what the target's "a" holds after the copy
  } cases[] = {{kRegCopySkip, 7}, {kRegCopyReplace, 1}};
  for (const Case& c : cases) {
    core::tRegNode* src = Source();
    core::tStream* t = StreamWith({});
    core::tRegNode* target = At(Reg(t), "\\T");
    PutInt(target, "a", 7);
    PutInt(At(target, "n"), "c", 3);
    RegCopy(target, src, c.policy);
    EXPECT_EQ(core::ReadInteger(target, "a"), c.a);
    core::tRegNode* n = At(target, "n", false);
    EXPECT_EQ(core::ReadInteger(n, "b"), 2);
    // Two nodes of one name merge: the target's own child stays.
    EXPECT_EQ(core::ReadInteger(n, "c"), 3);
  }
}

TEST_F(RegCopyTest, CancelLeavesTheTargetFileAsItWas) {
  core::tRegNode* src = Source();
  core::tStream* t = StreamWith({});
  core::tRegNode* target = At(Reg(t), "\\T");
  PutInt(At(target, "n"), "b", 5);  // the clash comes one level down, after "a" was put
  // Gives the target a committed state to compare with; the cancelled copy has to return the file
  // to exactly these bytes.
  Storage(t)->Commit();
  const Bytes before = StreamBytes(t);
  EXPECT_EQ(Message([&] { RegCopy(target, src, kRegCopyCancel); }),
            "Обнаружены элементы с одинаковым именем \"b\".\r\nПути к элементам:\r\nисточник: "
            "\"\\S\\n\";\r\nприёмник: \"\\T\\n\".\r\nОперация копирования отменена.");
  EXPECT_EQ(StreamBytes(t), before);
  core::tRegItemDef def;
  // "a" had no clash and was put before the copy met "b", so its absence shows that the cancel
  // also undid finished work. The same target handle stays usable afterwards.
  EXPECT_FALSE(target->FindItemDef("a", def, false));
  EXPECT_EQ(core::ReadInteger(At(target, "n", false), "b"), 5);
}

// Damaged files, each refused whole and left as it was.
TEST_F(RegFileTest, DamagedStreamsAreRefusedWhole) {
  const std::string kNotReg = "Данные потока не являются бинарным реестром.";
  const std::string kKind = "Испорченный файл бинарного реестра (kbr)";
  Bytes deep = {4, 0, 0, 0};
  // Nests one node in another kBFRegMaxDepth + 2 times, the root included, to go past the limit.
  for (int i = 0; i <= kBFRegMaxDepth + 1; ++i) {
    const Bytes level = {3, 1, 0, 0, 0, 'a', 1};
    deep.insert(deep.end(), level.begin(), level.end());
  }
  // Each row spoils one thing. An unknown kind byte has a message of its own; the other faults
  // share the general one. In "two children of one name", the first child writes the name "a" at
  // 12 and the second, at 19, refers back to 12, so the clash appears only once the reference is
  // followed.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"root at the size", {13, 0, 0, 0, 2, 4, 0, 0, 0, 5, 0, 0, 0}, kNotReg},
      {"a registry never committed", {0, 0, 0, 0}, kNotReg},
      {"a negative root", {0xFF, 0xFF, 0xFF, 0xFF, 1, 4, 0, 0, 0}, kNotReg},
      {"kind byte 5", {4, 0, 0, 0, 5, 4, 4}, kKind},
      {"kind 5 after a name", {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 5, 4}, kKind},
      {"a name position outside", {4, 0, 0, 0, 1, 0xE8, 3, 0, 0, 4}, kNotReg},
      {"a name position in the head", {4, 0, 0, 0, 1, 0, 0, 0, 0, 4}, kNotReg},
      {"a name length outside", {4, 0, 0, 0, 3, 0xE8, 3, 0, 0, '\\', 1, 4}, kNotReg},
      {"a name length of 2 GB", {4, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0x7F, '\\', 1, 4}, kNotReg},
      {"a negative name length", {4, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 1, 4}, kNotReg},
      {"a value position outside",
       {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1, 3, 1, 0, 0, 0, 'x', 2, 0x0F, 0x27, 0, 0, 4},
       kNotReg},
      {"a value length outside",
       {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1, 3, 1, 0, 0, 0, 'x', 2, 24, 0, 0, 0, 4, 2, 9, 0, 0, 0},
       kNotReg},
      {"a list without its end", {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1}, kNotReg},
      {"a leaf for a root", {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 2, 0, 0, 0, 0}, kNotReg},
      {"two children of one name",
       {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1, 3, 1, 0, 0, 0, 'a', 1, 4, 1, 12, 0, 0, 0, 4, 4},
       kNotReg},
      {"nesting past the limit", deep, kNotReg},
  };
  for (const Case& c : cases) {
    core::tStream* s = StreamWith(c.bytes);
    // Filed by hand because CreateBFReg is called directly here and is expected to throw.
    streams_.push_back(s);
    EXPECT_EQ(Message([&] { CreateBFReg(s); }), c.message) << c.what;
    EXPECT_EQ(StreamBytes(s), c.bytes) << c.what;
    // A refusal must leave no storage attached to the stream, or later calls would find a
    // half-read registry.
    EXPECT_EQ(Storage(s), nullptr) << c.what;
  }
}

TEST_F(RegFileTest, ADamagedFileIsNamed) {
  const std::string name = dir_ / "broken.reg";
  // The length is given explicitly because the text holds zero bytes, which would otherwise end it
  // early. The root position reads as 64 in a file of 5 bytes.
  PutFile(name, std::string("\x40\0\0\0\x01", 5));
  auto* file = new core::tDosStream(name, 2);
  streams_.push_back(file);
  EXPECT_EQ(Message([&] { CreateBFReg(file); }),
            "Файл \"" + name + "\" либо повреждён, либо не является файлом бинарного реестра.");
}

// Handles and stream are made without Reg and At, because this test disposes the stream first,
// against the order TearDown keeps. Afterwards the orphaned objects must refuse each use with a
// message and still allow their own disposal.
TEST_F(RegFileTest, NodesAndSelectionsOutlivingTheirStreamRefuse) {
  auto* s = StreamWith({});
  core::tRegNode* root = CreateBFReg(s);
  core::tRegNode* a = nullptr;
  root->New(a, "\\A", true);
  core::tRegSelection* sel = root->CreateSnapshot();
  core::DisposeObject(s);
  const std::string gone = "Нет обработчика потока на файл бинарного реестра.";
  EXPECT_EQ(Message([&] { a->GetLocation(); }), gone);
  EXPECT_EQ(Message([&] { PutInt(root, "x", 1); }), gone);
  EXPECT_EQ(Message([&] { sel->GetCount(); }), gone);
  core::DisposeObject(sel);
  core::DisposeObject(a);
  core::DisposeObject(root);
}

// A leaf without a value loads; the program log, not the terminal, tells the field's offset,
// on reading and on writing the tree again.
TEST_F(RegFileTest, ALeafWithoutAValueIsToldInTheLog) {
  // The leaf x has the value position 0, in the four bytes at offset 18; that is the offset the
  // log line names.
  const Bytes bytes = {4, 0, 0, 0, 3, 1, 0, 0, 0, '\\', 1, 3, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 0, 4};
  core::tStream* s = StreamWith(bytes);
  core::tRegNode* root = Reg(s);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("StreamPos: 18 - DataStart is null."), std::string::npos) << log_[0];
  core::tRegItemDef def;
  EXPECT_TRUE(root->FindItemDef("y", def, false) == false);
  // Without a change the commit would write nothing and the second log line would not appear. This
  // put appends 9 bytes at 23, which is why the new tree starts at 32.
  PutInt(root, "y", 1);
  Storage(s)->Commit();
  ASSERT_EQ(log_.size(), 2u);
  // The new tree at 32: the root (5 bytes), x by its name at 12 (5 bytes), then its value.
  EXPECT_NE(log_[1].find("StreamPos: 42 - DataStart is null."), std::string::npos) << log_[1];
}

// Commit is not called: disposing the file stream has to do it. The result must equal the bytes of
// an explicit commit, and the nodes go first because they need a live stream.
TEST_F(RegFileTest, ClosingTheStreamCommits) {
  const std::string name = dir_ / "closing.reg";
  auto* file = new core::tDosStream(name, core::kStreamCreateMode);
  core::tRegNode* root = CreateBFReg(file);
  core::tRegNode* a = nullptr;
  root->New(a, "\\A", true);
  PutInt(a, "x", 5);
  core::DisposeObject(a);
  core::DisposeObject(root);
  core::DisposeObject(file);
  EXPECT_EQ(FileBytes(name), kOnePut);
}

// A commit cut off at any write or sync before the root position is rewritten leaves that
// position at the previous tree; the root never points at a partial tree.
TEST_F(RegFileTest, ACommitCutOffLeavesThePreviousTreeInForce) {
  const std::string name = dir_ / "cut.reg";
  for (const auto op : {platform::FaultEnv::Op::kWrite, platform::FaultEnv::Op::kSync}) {
    // Moves the fault one call further on each pass. The loop ends on the pass where the commit
    // makes fewer than nth calls of this kind, so the fault never fires and the commit succeeds.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << "op " << int(op) << " call " << nth);
      // Every pass starts again from the same committed file, because the previous pass may have
      // changed it.
      PutFile(name, std::string(kOnePut.begin(), kOnePut.end()));
      auto* file = new core::tDosStream(name, 2 | core::kShareDenyNone);
      core::tRegNode* root = CreateBFReg(file);
      core::tRegNode* a = nullptr;
      root->New(a, "\\A", false);
      PutInt(a, "x", 6);
      platform::FaultEnv env;
      env.FailNth(op, nth, platform::kErrorWriteFault);
      std::string message;
      {
        // The faulty environment covers the commit alone; opening, the put and the reading back
        // run outside it.
        platform::ScopedEnv scoped(&env);
        message = Message([&] { FindBFStreamHandler(file)->Commit(); });
      }
      // Read while the file is still open, because closing a stream commits and would hide what
      // the cut-off commit left behind.
      const Bytes bytes = FileBytes(name);
      core::tStream* copy = StreamWith(bytes);
      core::tRegNode* again = Reg(copy);
      // Only the sync after the root position was rewritten fails with the new tree in force.
      const bool old_tree =
          message != "(none)" && !(op == platform::FaultEnv::Op::kSync && nth == 2);
      // With the first write failing, the message is an error and x reads 5. With the second sync
      // failing there is also an error, but x already reads 6. On the last pass the message is
      // "(none)" and x reads 6.
      EXPECT_EQ(core::ReadInteger(At(again, "\\A", false), "x"), old_tree ? 5 : 6);
      if (old_tree) {
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{13, 0, 0, 0}));
      }
      core::DisposeObject(a);
      core::DisposeObject(root);
      core::DisposeObject(file);
      if (!env.Failed(op)) break;
      // Bounds the loop, so that a commit whose calls keep failing ends the test instead of
      // running for ever.
      ASSERT_LT(nth, 10);
    }
  }
}

}  // namespace
}  // namespace project::testing
