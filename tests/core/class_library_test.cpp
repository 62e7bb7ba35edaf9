// The class registry, assignment and components, the console's pending messages and the
// filer's stored bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_streams.h"
#include "core/class_registry.h"
#include "core/console_base.h"
#include "core/filer.h"
#include "core/lists.h"
#include "runtime_fixture.h"

namespace core {
namespace {

using Objects2::tMemoryStream;
using Objects2::tReader;
using Objects2::tWriter;

class ClassLibraryTest : public testing_support::RuntimeTest {
 protected:
  // The class library is started after the runtime and ended before it, so the runtime is there
  // for as long as the library is in use.
  void SetUp() override {
    RuntimeTest::SetUp();
    InitClassLibrary();
  }
  void TearDown() override {
    DoneClassLibrary();
    RuntimeTest::TearDown();
  }
};

class tMyList : public tList {
  VT_CLASS(tMyList)
};
VT_DEFINE_CLASS(tMyList, tList, 0)

// A different class carrying a registered class's name.
class tImpostor : public tPersistent {
 public:
  // The name differs from tList's only in case, while the record is another one, so registering it
  // must clash. The record is a local static because a class is known by the address of its
  // record, which has to stay the same between calls.
  static const TMetaClass* StaticClass() {
    static const TMetaClass meta{"TLIST", tPersistent::StaticClass(), 0, nullptr};
    return &meta;
  }
};

std::vector<uint8_t> Bytes(tMemoryStream& s) {
  // Takes the content from the first byte to the size, wherever the position stands.
  auto* p = static_cast<uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

TEST_F(ClassLibraryTest, RegistryAddsAncestorsOnceAndFindsNamesCaseBlind) {
  EXPECT_EQ(GetClass("TSTRINGS"), tStrings::StaticClass());
  EXPECT_EQ(GetClass("tSComponent"), tSComponent::StaticClass());
  EXPECT_EQ(GetClass("TObject"), nullptr);  // the walk stops at tPersistent
  RegisterClass(tMyList::StaticClass());
  // Registering the same record again is accepted; only another record under the same name is an
  // error.
  RegisterClass(tMyList::StaticClass());
  EXPECT_EQ(GetClass("tmylist"), tMyList::StaticClass());
  try {
    RegisterClass(tImpostor::StaticClass());
    FAIL();
  } catch (const Objects2::EFilerError& e) {
    EXPECT_STREQ(e.what(), "Класс с именем \"TLIST\" уже существует");
  }
  // Takes out the library's own classes too, not just those the test added. TearDown still ends
  // the library afterwards, so that must work with the registry emptied.
  UnRegisterModuleClasses();
  EXPECT_EQ(GetClass("tList"), nullptr);
}

TEST_F(ClassLibraryTest, AssignErrorNamesBothClasses) {
  tList a;
  tStrings b;
  try {
    b.Assign(&a);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Невозможно \"tList\" присвоить \"tStrings\"");
  }
  try {
    b.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Невозможно \"nil\" присвоить \"tStrings\"");
  }
}

TEST_F(ClassLibraryTest, ComponentsFreeWhatTheyOwnAndLeaveTheirOwner) {
  // Static because a local class cannot use the automatic variables of the function around it. It
  // therefore outlives the test body and is cleared before use.
  static std::vector<std::string> gone;
  struct Part : tSComponent {
    Part(tSComponent* owner, std::string n) : tSComponent(owner), name(std::move(n)) {}
    ~Part() override { gone.push_back(name); }
    std::string name;
  };
  gone.clear();
  auto* root = new Part(nullptr, "root");
  auto* a = new Part(root, "a");
  new Part(a, "a1");
  auto* b = new Part(root, "b");
  auto* other = new Part(nullptr, "other");
  auto* guest = new Part(other, "guest");
  root->InsertComponent(guest);  // listed, owned elsewhere
  // Counts a, b and the guest; a1 is listed under a, not under root.
  EXPECT_EQ(root->GetComponentCount(), 3);
  EXPECT_EQ(guest->GetComponentOwner(), other);
  root->SetComponentIndex(b, 0);
  EXPECT_EQ(root->GetComponentIndex(b), 0);
  EXPECT_EQ(root->GetComponent(3), nullptr);
  DisposeObject(root);
  // Part notes its name before the base destructor runs, so a1 before a, and root at the end, show
  // that owned components are freed before their owner's destructor begins. The list was b, a,
  // guest after the index change, and it is freed from the back. The guest is not among the freed,
  // since other owns it.
  EXPECT_EQ(gone, (std::vector<std::string>{"a1", "a", "b", "root"}));
  EXPECT_EQ(other->GetComponentCount(), 1);
  DisposeObject(other);
  EXPECT_EQ(gone.back(), "other");
}

TEST_F(ClassLibraryTest, PendingMessagesComeBackLastInFirstOut) {
  auto* console = new tConsole;
  for (uint32_t m : {1u, 2u, 3u}) console->SetAppPending({m, m * 10, 0, 0});
  tPendingMessage got;
  std::vector<uint32_t> order;
  // One read more than there are messages: the fourth finds the queue empty and gives message 0.
  for (int i = 0; i < 4; ++i) {
    console->GetAppPending(got);
    order.push_back(got.Msg);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1, 0}));
  console->SetAppPending({7, 0, 0, 0});
  DisposeObject(console);  // frees what is still queued
}

TEST_F(ClassLibraryTest, WriterIntegersAndStringsAsFixedBytes) {
  struct Case {
    int32_t value;
    std::vector<uint8_t> bytes;
  };
  // A tag byte gives the size and the value follows with its low byte first. 127 fits one signed
  // byte, while 128 does not and takes two under tag 3. -32769 is just below the 16-bit range, so
  // it takes four under tag 4: 0xFFFF7FFF becomes FF 7F FF FF.
  for (const Case& c : {Case{127, {2, 127}}, Case{128, {3, 128, 0}}, Case{-128, {2, 0x80}},
                        Case{-32769, {4, 0xFF, 0x7F, 0xFF, 0xFF}}}) {
    tMemoryStream s;
    tWriter(s).WriteInteger(c.value);
    EXPECT_EQ(Bytes(s), c.bytes) << c.value;
    s.SetPosition(0);
    EXPECT_EQ(tReader(s).ReadInteger(), c.value);
  }
  for (size_t n : {255u, 256u}) {
    tMemoryStream s;
    tWriter(s).WriteString(std::string(n, 'x'));
    std::vector<uint8_t> b = Bytes(s);
    // Up to 255 characters the length takes one byte, beyond that four; with the tag this makes 2
    // or 5 bytes before the text.
    ASSERT_EQ(b.size(), n + (n < 256 ? 2 : 5));
    EXPECT_EQ(b[0], n < 256 ? 6 : 12);
    s.SetPosition(0);
    EXPECT_EQ(tReader(s).ReadString(), std::string(n, 'x'));
  }
}

TEST_F(ClassLibraryTest, ReaderSkipsWhatItDidNotExpect) {
  tMemoryStream s;
  tWriter w(s);
  w.WriteString("ab");  // read as an integer: skipped, 0
  w.WriteInteger(5);    // read as a list begin: skipped
  w.WriteListBegin();
  w.WriteInteger(70000);
  w.WriteString("z");
  w.WriteListEnd();
  w.WriteInteger(9);
  s.SetPosition(0);
  tReader r(s);
  EXPECT_EQ(r.ReadInteger(), 0);
  // Skips the 5 but leaves the real list begin unread, so the next value is still the list.
  r.ReadListBegin();
  EXPECT_EQ(r.NextValue(), Objects2::vaList);
  // Skips the list with all it holds, the closing mark included; otherwise the next read would
  // meet 70000 instead of 9.
  r.SkipValue();
  EXPECT_EQ(r.ReadInteger(), 9);
}

TEST_F(ClassLibraryTest, ListPropertiesStoredAsFixedBytes) {
  tList l;
  l.Duplicates = dupAccept;
  l.SetFlags(lfNamed, true);
  l.SetItemType(TypeInfoInteger());
  l.AddName(reinterpret_cast<void*>(7), "a");
  l.AddName(reinterpret_cast<void*>(300), "bc");
  tMemoryStream s;
  tWriter(s).WriteProperties(l);
  // A property is a bare name with its length in front, followed by tagged values. The names stand
  // in a list opened by 1 and closed by 0, and the last 0 ends the properties. Item 7 fits one
  // byte under tag 2, while 300 is 0x012C and gives 3, 0x2C, 1.
  const std::vector<uint8_t> expected = {
      5, 'N', 'a', 'm', 'e', 's', 1, 2,    2,   6,   1,   'a', 6,   2,   'b', 'c', 0,  // names
      5, 'T', 'I', 'n', 'f', 'o', 6, 7,    'I', 'n', 't', 'e', 'g', 'e', 'r',          // item type
      2, 1,   2,   2,   2,   7,   3, 0x2C, 1,  // kind, count, items
      0};
  EXPECT_EQ(Bytes(s), expected);

  s.SetPosition(0);
  tList back;
  tReader(s).ReadProperties(back);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetName(1), "bc");
  EXPECT_EQ(back.Get(1), reinterpret_cast<void*>(300));
  // The list was stored with the type name "Integer", but the type it gets back is the one called
  // "Cardinal", so the stored name does not return unchanged.
  EXPECT_STREQ(back.ItemType()->name, "Cardinal");
}

TEST_F(ClassLibraryTest, StoredListWithMoreValuesThanEntriesIsRefused) {
  tMemoryStream s;
  tWriter w(s);
  w.WriteStr("TInfo");
  w.WriteString("Integer");
  w.WriteInteger(1);
  // The list has had no "Names" property, so it is empty when the three values arrive. They must
  // be refused, not added, and the count stays 0.
  w.WriteInteger(3);  // three values, no entries
  for (int v : {1, 2, 3}) w.WriteInteger(v);
  w.WriteListEnd();
  s.SetPosition(0);
  tList l;
  EXPECT_THROW(tReader(s).ReadProperties(l), EListError);
  EXPECT_EQ(l.Count(), 0);
}

TEST_F(ClassLibraryTest, StoredItemTypeOfAnUnknownKindIsNotImplemented) {
  tMemoryStream s;
  tWriter w(s);
  w.WriteStr("TInfo");
  w.WriteString("Double");
  // The kind is 4, where the integer type above stored 1. No count or items follow, so the kind
  // alone must raise the exception.
  w.WriteInteger(4);
  w.WriteListEnd();
  s.SetPosition(0);
  tList l;
  try {
    tReader(s).ReadProperties(l);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Возможность не реализована.(обратитесь к разработчику)");
  }
}

TEST_F(ClassLibraryTest, StringsThroughAFile) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/vt_strings_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/lines.txt";
  tStrings out;
  out.SetTextStr("один\r\nдва\r\n");
  out.SaveToFile(name);
  tStrings in;
  in.LoadFromFile(name);
  EXPECT_EQ(in.GetTextStr(), "один\r\nдва\r\n");
  // The file has to go first, since rmdir removes only an empty directory.
  std::remove(name.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace core
