// The registry of objects over an in-memory storage: collections and nested objects stored
// into a node tree and loaded back, handler objects riding along, the shared enumerator,
// operations intercepted through their events, typed items, paths and the errors.
#include "core/object_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::VectorStream;

// The storage: a tree of maps. A node object is a path into it.
struct MemItem {
  // Compared with kRegTypeInteger when the tree is dumped, and handed out as the TypeCode of the
  // item.
  std::string type;
  // Raw value bytes, which may include zeros; an integer takes four of them.
  std::string bytes;
};
// The maps keep names sorted, so the same content is always listed in the same order, which the
// exact comparisons of the tree rely on.
struct MemData {
  std::map<std::string, MemData> children;
  std::map<std::string, MemItem> items;
};

// A fixed list of entries taken when the snapshot is made. It holds pointers into the storage's
// maps, so an item must not be erased while a selection that lists it is in use.
class MemSelection : public tRegSelection {
 public:
  struct Entry {
    std::string name;
    const MemItem* item;  // null for a child node
  };
  explicit MemSelection(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  void hnd_GetCount(tEventCall& call) override {
    // Handlers answer by filling in the event record that call.Data points to; they return nothing
    // themselves.
    static_cast<tEvent_RegGetCount*>(call.Data)->Count = static_cast<int32_t>(entries_.size());
  }
  void hnd_GetItemDef(tEventCall& call) override {
    auto* p = static_cast<tEvent_RegGetItemDef*>(call.Data);
    // An index outside the list throws std::out_of_range instead of reading past the end.
    const Entry& e = entries_.at(p->Index);
    p->Def->Name = e.name;
    // An empty type code marks the entry as a child node.
    p->Def->TypeCode = e.item ? e.item->type : "";
    // The stream is built only on request and works on its own copy of the bytes, so reading or
    // writing it leaves the stored item unchanged.
    if (p->WithData && e.item)
      p->Def->Data = new VectorStream({e.item->bytes.begin(), e.item->bytes.end()});
  }
  void hnd_Touch(tEventCall&) override {}

 private:
  std::vector<Entry> entries_;
};

class MemStorage;

// Keeps a path instead of a pointer to its MemData, and walks the tree again on each access. The
// members that need MemStorage in full are defined after that class.
class MemNode : public tRegNode {
 public:
  MemNode(MemStorage* storage, std::vector<std::string> path);

  void hnd_OpenNode(tEventCall& call) override {
    auto* p = static_cast<tEvent_RegOpenNode*>(call.Data);
    MemData& d = Data();
    // With Create off, a missing child leaves both this node and p->Opened as they were, which is
    // how the caller learns that nothing was opened.
    if (!p->Create && !d.children.contains(p->Name)) return;
    // operator[] adds an empty child when there is none and leaves an existing one alone.
    d.children[p->Name];
    // Opening moves this same node object down one level, whereas hnd_New leaves it in place and
    // hands out another.
    path_.push_back(p->Name);
    p->Opened = 1;
  }
  void hnd_OpenNodeByPhysNum(tEventCall&) override {}
  void hnd_New(tEventCall& call) override;
  void hnd_GetLocation(tEventCall& call) override {
    std::string path;
    // Each component gets a leading backslash: {"a", "b"} gives "\a\b", and the root, with no
    // components, gives an empty string.
    for (const std::string& c : path_) path += "\\" + c;
    static_cast<tEvent_RegGetLocation*>(call.Data)->Path = path;
  }
  void hnd_FindItemDef(tEventCall& call) override {
    auto* p = static_cast<tEvent_RegFindItemDef*>(call.Data);
    auto it = Data().items.find(p->Name);
    if (it == Data().items.end()) {
      // A missing item is reported by a flag here, while hnd_GetData raises for it.
      p->NotFound = 1;
      return;
    }
    p->Def->Name = it->first;
    p->Def->TypeCode = it->second.type;
    if (p->WithData)
      p->Def->Data = new VectorStream({it->second.bytes.begin(), it->second.bytes.end()});
  }
  void hnd_Copy(tEventCall&) override {}
  void hnd_Rename(tEventCall&) override {}
  void hnd_Delete(tEventCall& call) override {
    const std::string& name = static_cast<tEvent_RegDelete*>(call.Data)->Name;
    // Items and children are separate maps, so one name may exist in both; both go, the child with
    // its whole subtree.
    Data().items.erase(name);
    Data().children.erase(name);
  }
  void hnd_GetData(tEventCall& call) override {
    auto* p = static_cast<tEvent_RegData*>(call.Data);
    auto it = Data().items.find(p->ItemName);
    if (it == Data().items.end())
      Raise(ERegException("Нет элемента с именем " + GetLocation() + "\\" + p->ItemName));
    // The buffer is cleared first so that a short item leaves zeros after its bytes: one stored
    // byte read into four gives that byte and three zeros. A longer item is cut to the buffer's
    // size.
    std::memset(p->Buffer, 0, p->Size);
    std::memcpy(p->Buffer, it->second.bytes.data(),
                std::min<size_t>(p->Size, it->second.bytes.size()));
  }
  void hnd_PutData(tEventCall& call) override {
    auto* p = static_cast<tEvent_RegData*>(call.Data);
    // Replaces type and bytes together, so writing an item again may change its type. The explicit
    // size keeps zero bytes inside the value.
    Data().items[p->ItemName] = {p->TypeCode,
                                 std::string(static_cast<const char*>(p->Buffer), p->Size)};
  }
  void hnd_GetStream(tEventCall&) override {}
  void hnd_PutStream(tEventCall&) override {}
  void hnd_CreateSnapshot(tEventCall& call) override {
    std::vector<MemSelection::Entry> entries;
    // Child nodes come first, then items, each group in name order; an index into the selection
    // counts through both.
    for (const auto& [name, child] : Data().children) entries.push_back({name, nullptr});
    for (const auto& [name, item] : Data().items) entries.push_back({name, &item});
    static_cast<tEvent_RegCreateSnapshot*>(call.Data)->Selection = new MemSelection(entries);
  }

  MemData& Data();
  std::vector<std::string> path_;

 private:
  MemStorage* mem_;
};

class MemStorage : public tRegStorage {
 public:
  void hnd_GetItemDefByPhysNum(tEventCall&) override {}
  void hnd_GetRegNode(tEventCall& call) override {
    // An empty path stands for the root. Every call makes a new node object, which the fixture
    // frees itself.
    static_cast<tEvent_RegGetRegNode*>(call.Data)->Node = new MemNode(this, {});
  }
  MemData root;
};

MemNode::MemNode(MemStorage* storage, std::vector<std::string> path)
    : tRegNode(storage), path_(std::move(path)), mem_(storage) {}

MemData& MemNode::Data() {
  MemData* d = &mem_->root;
  // Walks down one component at a time: {"c", "0"} ends at child "0" of child "c", and an empty
  // path stays at the root. at() throws if a component has been deleted, so a stale node cannot
  // bring it back.
  for (const std::string& c : path_) d = &d->children.at(c);
  return *d;
}

void MemNode::hnd_New(tEventCall& call) {
  auto* p = static_cast<tEvent_RegNew*>(call.Data);
  MemData& d = Data();
  if (!p->Create && !d.children.contains(p->Name)) {
    // Null is the answer for a missing child when Create is off; RegItem::RegLoad depends on it to
    // find out whether a child was stored.
    p->Node = nullptr;
    return;
  }
  d.children[p->Name];
  std::vector<std::string> path = path_;
  path.push_back(p->Name);
  // A node passed in by the caller is pointed at the new path and reused. The cast gives null for
  // a null p->Node, so that case makes a new node.
  if (auto* reuse = dynamic_cast<MemNode*>(p->Node))
    reuse->path_ = path;
  else
    p->Node = new MemNode(mem_, path);
}

// Every item of the tree as "path=value": integers in decimal, anything else as its text.
void Dump(const MemData& d, const std::string& path, std::vector<std::string>& out) {
  for (const auto& [name, item] : d.items) {
    std::string value = item.bytes;
    if (item.type == kRegTypeInteger) {
      int32_t v = 0;
      // Copies the bytes out because the string's buffer need not be aligned for an integer. The
      // item must hold at least four bytes.
      std::memcpy(&v, item.bytes.data(), 4);
      value = std::to_string(v);
    }
    out.push_back(path + "\\" + name + "=" + value);
  }
  for (const auto& [name, child] : d.children) {
    // A node gets a line of its own ending in a backslash, so one without items or children, such
    // as the references node, still shows up.
    out.push_back(path + "\\" + name + "\\");
    Dump(child, path + "\\" + name, out);
  }
}

// A stored number; with a child, stores it under "Child" (a nested store).
class RegItem : public tSObject {
  VT_CLASS(RegItem)
 public:
  RegItem() = default;
  explicit RegItem(int32_t v) : value(v) {}
  // Frees the whole chain, since the child's own Done frees the next one.
  void Done() override { DisposeObject(child); }
  void RegStore(tRegNode* node) override {
    // A negative value makes the store fail on purpose, before this object writes its number.
    if (value < 0) Raise(EError("не сохраняется"));
    WriteInteger(node, "Value", value);
    // This runs while the parent is still being stored, so it must join the store in progress and
    // not begin a separate one.
    if (child) StoreObject(node, "Child", child);
  }
  void RegLoad(tRegNode* node) override {
    value = ReadInteger(node, "Value");
    tRegNode* probe = nullptr;
    // Looks for the child without creating it. Loading a name that is not there raises an error,
    // so an item stored without a child has to be told apart first.
    node->New(probe, "Child", false);
    if (probe) {
      // Only the node object is freed; the data under "Child" stays and is loaded next.
      DisposeObject(probe);
      child = static_cast<RegItem*>(LoadObject(node, "Child"));
    }
  }
  int32_t value = 0;
  RegItem* child = nullptr;
};
VT_DEFINE_CLASS(RegItem, tSObject, 0)

// Rides along with its host through "7WPT4DRYR"; once loaded, hears of the commit.
class Rider : public tSObject {
  VT_CLASS(Rider)
 public:
  // Adding itself to the list in the event record is what gets the rider stored with the host,
  // under the host's handlers node.
  void Offer(tEventCall& call) { static_cast<tEvent_RegGetHandlers*>(call.Data)->push_back(this); }
  void RegLoad(tRegNode*) override {
    // The load returns only the host, so this is how the test reaches the rider that was created
    // along with it.
    last = this;
    InstallEventHandler(this, kEvRegLoaded, tEventHandler::Of<&Rider::Loaded>(this));
  }
  void Loaded(tEventCall& call) { committed_at = static_cast<tRegNode*>(call.Data)->GetLocation(); }
  // The dash means the event has not come yet; it cannot be confused with the root, whose location
  // is an empty string.
  std::string committed_at = "-";
  static inline Rider* last = nullptr;
};
VT_DEFINE_CLASS(Rider, tSObject, 0)

class ObjectRegistryTest : public testing_support::ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    RegisterTypes({RegItem::StaticClass(), Rider::StaticClass()});
    storage_ = new MemStorage;
    root_ = storage_->GetRegNode();
  }
  void TearDown() override {
    // The node goes before the storage, because it holds a pointer to it.
    DisposeObject(root_);
    DisposeObject(storage_);
    ObjectStreamTest::TearDown();
  }
  std::vector<std::string> Tree() {
    std::vector<std::string> out;
    Dump(storage_->root, "", out);
    return out;
  }
  template <class F>
  static std::string RegError(F&& f) {
    // Only ERegException is turned into text; any other exception passes through and fails the
    // test.
    try {
      f();
    } catch (const ERegException& e) {
      return e.Message();
    }
    return "no error";
  }

  MemStorage* storage_ = nullptr;
  tRegNode* root_ = nullptr;
};

TEST_F(ObjectRegistryTest, CollectionIsStoredAsANodeTreeAndLoadedBack) {
  auto* c = new tCollection(4, 2);
  for (int v : {7, 8, 9}) c->Insert(new RegItem(v));
  StoreObject(root_, "c", c);
  // The original is gone before the load, so what comes back can only have been built from the
  // tree.
  DisposeObject(c);

  // At each level items precede child nodes, and capitals sort before the underscore, so "Count"
  // and "Delta" come before the class name. The references node is empty because these items refer
  // to nothing.
  EXPECT_EQ(Tree(), (std::vector<std::string>{
                        "\\__#Refs#__\\",
                        "\\c\\",
                        "\\c\\Count=3",
                        "\\c\\Delta=2",
                        "\\c\\__#ClassName#__=tCollection",
                        "\\c\\0\\",
                        "\\c\\0\\Value=7",
                        "\\c\\0\\__#ClassName#__=RegItem",
                        "\\c\\1\\",
                        "\\c\\1\\Value=8",
                        "\\c\\1\\__#ClassName#__=RegItem",
                        "\\c\\2\\",
                        "\\c\\2\\Value=9",
                        "\\c\\2\\__#ClassName#__=RegItem",
                    }));

  auto* loaded = dynamic_cast<tCollection*>(LoadObject(root_, "c"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Count(), 3);
  EXPECT_EQ(loaded->Delta(), 2);
  for (int i = 0; i < 3; ++i) {
    auto* item = dynamic_cast<RegItem*>(static_cast<TObject*>(loaded->At(i)));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, 7 + i);
  }
  DisposeObject(loaded);
  // The load enumerator is attached to the node only while a load runs.
  EXPECT_EQ(GetRegLoadEnumerator(root_), nullptr);
}

TEST_F(ObjectRegistryTest, NestedStoresShareOneEnumeratorAndOnlyTheOutermostWritesRefs) {
  auto* outer = new RegItem(1);
  outer->child = new RegItem(2);
  outer->child->child = new RegItem(3);
  StoreObject(root_, "a", outer);
  DisposeObject(outer);
  std::vector<std::string> refs;
  for (const std::string& line : Tree())
    if (line.find(kRegRefs) != std::string::npos) refs.push_back(line);
  // Three stores run one inside another, at \a, \a\Child and \a\Child\Child. If an inner one wrote
  // references too, more lines would appear below \a.
  EXPECT_EQ(refs, std::vector<std::string>{"\\__#Refs#__\\"});
  EXPECT_EQ(GetRegStoreEnumerator(root_), nullptr);

  auto* back = static_cast<RegItem*>(LoadObject(root_, "a"));
  ASSERT_TRUE(back->child && back->child->child);
  EXPECT_EQ(back->child->child->value, 3);
  DisposeObject(back);
}

TEST_F(ObjectRegistryTest, HandlerObjectsRideAlongAndHearOfTheCommit) {
  auto* host = new RegItem(5);
  auto* rider = new Rider;
  InstallEventHandler(host, kEvRegGetHandlers, tEventHandler::Of<&Rider::Offer>(rider));
  StoreObject(root_, "h", host);
  // The host goes first because its handler still points at the rider.
  DisposeObject(host);
  DisposeObject(rider);
  const std::vector<std::string> tree = Tree();
  EXPECT_NE(std::find(tree.begin(), tree.end(), "\\h\\__#Handlers#__\\0\\__#ClassName#__=Rider"),
            tree.end());

  Rider::last = nullptr;
  tSObject* back = LoadObject(root_, "h");
  ASSERT_NE(Rider::last, nullptr);
  EXPECT_EQ(Rider::last->committed_at, "");  // the node of the outermost load: the root
  // Nothing attached the loaded rider to the loaded host, so it is freed separately.
  DisposeObject(Rider::last);
  DisposeObject(back);
}

TEST_F(ObjectRegistryTest, OperationsGoThroughTheirEvents) {
  // A store seen on the application object, and a write vetoed on the node.
  std::vector<std::string> stored;
  struct Watch : tSObject {
    std::vector<std::string>* log;
    void Store(tEventCall& call) {
      log->push_back(static_cast<tEvent_RegStoreObject*>(call.Data)->Object->ClassName());
    }
    void Veto(tEventCall& call) {
      // Marking the event handled keeps it from reaching hnd_PutData, so the write is dropped
      // without an error. Store above leaves the mark alone, and its operation goes ahead.
      if (static_cast<tEvent_RegData*>(call.Data)->ItemName == "Secret") call.Handled = true;
    }
  } watch;
  watch.log = &stored;
  InstallAppEventHandler(kEvRegStoreObject, tEventHandler::Of<&Watch::Store>(&watch));
  InstallEventHandler(root_, kEvRegPutData, tEventHandler::Of<&Watch::Veto>(&watch));

  // An object on the stack will do, because storing does not take ownership of it.
  RegItem item(4);
  StoreObject(root_, "x", &item);
  WriteInteger(root_, "Secret", 1);
  WriteInteger(root_, "Open", 2);
  EXPECT_EQ(stored, std::vector<std::string>{"RegItem"});
  EXPECT_FALSE(storage_->root.items.contains("Secret"));
  EXPECT_EQ(ReadInteger(root_, "Open"), 2);
}

TEST_F(ObjectRegistryTest, AsciiItemsAreCutAt255AndAMissingOneIsNamed) {
  tRegNode* a = nullptr;
  root_->New(a, "a", true);
  WriteAscii(a, "Long", std::string(300, 'z'));
  EXPECT_EQ(ReadAscii(a, "Long"), std::string(255, 'z'));
  WriteAscii(a, "Имя", "Значение");
  EXPECT_EQ(ReadAscii(a, "Имя"), "Значение");
  // The message gives the full path, the node's location followed by the item's name.
  EXPECT_EQ(RegError([&] { ReadAscii(a, "Нет"); }), "Нет элемента с именем \\a\\Нет");
  DisposeObject(a);
}

TEST_F(ObjectRegistryTest, LoadErrors) {
  tRegNode* n = nullptr;
  root_->New(n, "ghost", true);
  WriteAscii(n, kRegClassName, "Nobody");
  // At this point the node holds nothing but a class name, and that class is not registered.
  EXPECT_EQ(RegError([&] { LoadObject(root_, "ghost"); }), "No class named Nobody");
  EXPECT_EQ(RegError([&] { LoadObject(root_, "absent"); }), "Нет элемента с именем \\absent");

  WriteAscii(n, kRegClassName, "tCollection");
  WriteInteger(n, "Delta", 1);
  // The node has no list items at all, yet the error is about the count, so the count is checked
  // before the items are looked for.
  WriteInteger(n, "Count", 20000);
  EXPECT_EQ(RegError([&] { LoadObject(root_, "ghost"); }),
            "Неверное значение \"Count\" коллекции в реестре: 20000.");
  DisposeObject(n);
  // Failed loads must detach their enumerator as well, or the next load from this node would find
  // a leftover one.
  EXPECT_EQ(GetRegLoadEnumerator(root_), nullptr);
  EXPECT_EQ(RegError([] { tRegStoreEnumerator e(nullptr); }),
            "Попытка создания обработчика реестра на несуществующем реестре");
}

TEST_F(ObjectRegistryTest, FailedStoreStillCommitsAndFreesItsEnumerator) {
  auto* c = new tCollection(2, 1);
  c->Insert(new RegItem(1));
  // The first item is stored before this one raises, so the store stops halfway through the
  // collection.
  c->Insert(new RegItem(-1));  // refuses to be stored
  EXPECT_THROW(StoreObject(root_, "c", c), EError);
  DisposeObject(c);
  EXPECT_EQ(GetRegStoreEnumerator(root_), nullptr);
  // The references node is written at the end of the outermost store, so finding it shows that
  // this step also runs after a failure.
  EXPECT_TRUE(storage_->root.children.contains(kRegRefs));
  EXPECT_EQ(RegError([&] { StoreObject(root_, "nil", nullptr); }),
            "Внутренняя ошибка подсистемы сохранения объектов в реестре.\r\n"
            "Не удалось ни создать, ни найти запись для сохраняемого объекта.");
}

TEST_F(ObjectRegistryTest, ListNames) {
  struct Case {
    int index, count;
    const char* name;
  };
  // Names are padded with zeros to the number of digits in the count, not in the last index: with
  // 10 entries index 9 becomes "09". Sorting by name then gives the same order as sorting by
  // number.
  for (const Case& c : {Case{0, 1, "0"}, Case{2, 3, "2"}, Case{9, 10, "09"}, Case{0, 12, "00"},
                        Case{11, 12, "11"}, Case{7, 100, "007"}})
    EXPECT_EQ(RegListName(c.index, c.count), c.name) << c.index << "/" << c.count;
}

TEST_F(ObjectRegistryTest, Paths) {
  // Spaces around components are trimmed and empty components dropped; the leading backslash is
  // what makes a path absolute.
  tRegPath p = ParseRegPath("  \\A\\\\ B \\C ");
  EXPECT_FALSE(p.Relative);
  EXPECT_EQ(p.Components, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(ParseRegPath("A\\B").Relative);

  struct Case {
    const char* base;
    const char* path;
    const char* relative;
  };
  // The base is removed only when all its components begin the path, compared with case; otherwise
  // the path comes back whole, as for "A\X", "a" and the longer "A\B\C". Equal paths give an empty
  // string, and an empty base only takes off the leading backslash.
  for (const Case& c :
       {Case{"A\\B", "A\\B\\C\\D", "C\\D"}, Case{"A\\X", "A\\B\\C\\D", "A\\B\\C\\D"},
        Case{"\\A", "\\A", ""}, Case{"a", "A\\B", "A\\B"}, Case{"A\\B\\C", "A\\B", "A\\B"},
        Case{"", "\\A\\B", "A\\B"}})
    EXPECT_EQ(MakeRelativePath(c.base, c.path), c.relative) << c.base << " | " << c.path;
}

TEST_F(ObjectRegistryTest, ClassesAreFoundByNameIgnoringCase) {
  EXPECT_EQ(GetClassByName("regitem"), RegItem::StaticClass());
  EXPECT_EQ(GetClassByName("Nobody"), nullptr);
}

}  // namespace
}  // namespace core
