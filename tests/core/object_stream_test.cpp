// Object streams: the object format and the type registry, strings and lines in every form,
// versioned blocks, block copies and the stream errors, against fixed bytes.
#include "core/object_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/object_stream_format.h"
#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::kPlainHeader;
using testing_support::ShortText;
using testing_support::TestItem;
using testing_support::Text;
using testing_support::VectorStream;

// Its number comes from StoreID alone; the metaclass record says nothing of it.
class Numbered : public tSObject {
  VT_CLASS(Numbered)
 public:
  // 300 is 0x012C, so objects of this class carry the tag bytes 2C 01 in old data. NumberedChild
  // and OtherNumbered answer the same number on purpose, to collide with this one.
  int16_t StoreID() const override { return 300; }
  void Load(tStream& s) override { value = s.ReadU8(); }
  uint8_t value = 0;
};
VT_DEFINE_CLASS(Numbered, tSObject, 0)

// Inherits StoreID 300 without overriding it.
class NumberedChild : public Numbered {
  VT_CLASS(NumberedChild)
};
VT_DEFINE_CLASS(NumberedChild, Numbered, 0)

class OtherNumbered : public tSObject {
  VT_CLASS(OtherNumbered)
 public:
  int16_t StoreID() const override { return 300; }
};
VT_DEFINE_CLASS(OtherNumbered, tSObject, 0)

// Stores a block of version 2 (a, b); reads 255 (a only), 1 and 2, and skips any other.
class Versioned : public tSObject {
  VT_CLASS(Versioned)
 public:
  void Store(tStream& s) override {
    // The returned start ties the two calls together: CommitDataWrite needs it to fill in the
    // block header once the data length is known. With two data bytes the block is FA 02 07 00 FB
    // a b, where 7 is the five header bytes plus two.
    int32_t start = PrepareDataWrite(s);
    s.WriteU8(a);
    s.WriteU8(b);
    CommitDataWrite(s, start, 2);
  }
  void Load(tStream& s) override {
    tVersionRec v;
    // When no block header is found, ReadVersion reports 255 and leaves the position where it was,
    // so the byte read next as `a` is the first byte of the old, headerless data.
    ReadVersion(s, v);
    version = v.Version;
    switch (v.Version) {
      case 255:
        a = s.ReadU8();
        break;
      case 1:
        a = s.ReadU8();
        break;
      case 2:
        a = s.ReadU8();
        b = s.ReadU8();
        break;
      default:
        // Without this jump the unread data of an unknown version would be taken for the tag of
        // the next object.
        s.Seek(v.End);
    }
  }
  uint8_t a = 0, b = 0, version = 0;
};
VT_DEFINE_CLASS(Versioned, tSObject, 0)

// Puts a nil inside its own data.
class WithNil : public tSObject {
  VT_CLASS(WithNil)
 public:
  void Store(tStream& s) override { s.Put(nullptr); }
  // The nil has to be consumed here. Its two bytes would otherwise be read as the object that
  // follows this one in the stream.
  void Load(tStream& s) override { EXPECT_EQ(s.Get(), nullptr); }
};
VT_DEFINE_CLASS(WithNil, tSObject, 0)

class ObjectStreamFormatTest : public testing_support::ObjectStreamTest {
 protected:
  void SetUp() override {
    ObjectStreamTest::SetUp();
    // Registration comes after the base SetUp, which starts the object-stream units. NumberedChild
    // and OtherNumbered stay out because their StoreID 300 clashes with Numbered; the tests that
    // need Counted and TestItems register them themselves.
    RegisterTypes({Numbered::StaticClass(), Versioned::StaticClass(), WithNil::StaticClass()});
  }
};

TEST_F(ObjectStreamFormatTest, NilAndObjects) {
  VectorStream s;
  s.Put(nullptr);
  EXPECT_EQ(s.bytes(), Cat({kPlainHeader, {0, 0}}));
  WithNil with_nil;
  s.Put(&with_nil);  // the inner nil is two bytes, without a header of its own
  TestItem item(0x01020304);
  s.Put(&item);
  // Each outermost Put writes its own eight-byte header. FF FF says that the class follows by
  // name, as a length byte and characters; then comes whatever the object's Store wrote, here the
  // number with its low byte first.
  EXPECT_EQ(s.bytes(), Cat({kPlainHeader,
                            {0, 0},
                            kPlainHeader,
                            {0xFF, 0xFF},
                            ShortText("WithNil"),
                            {0, 0},
                            kPlainHeader,
                            {0xFF, 0xFF},
                            ShortText("TestItem"),
                            {4, 3, 2, 1}}));
  s.Seek(0);
  EXPECT_EQ(s.Get(), nullptr);
  // Eight header bytes and two for the nil make 10, so Get consumed exactly one graph and the next
  // call starts at the second header.
  EXPECT_EQ(s.GetPos(), 10);
  tSObject* a = s.Get();
  tSObject* b = s.Get();
  EXPECT_EQ(dynamic_cast<TestItem*>(b)->value, 0x01020304);
  EXPECT_EQ(s.GetPos(), s.GetSize());
  DisposeObject(a);
  DisposeObject(b);
}

TEST_F(ObjectStreamFormatTest, UnregisteredClassIsPutButNotGot) {
  OtherNumbered unregistered;
  VectorStream s;
  // Put succeeds without a registration and writes the class by name, even though its StoreID is
  // 300. That is why the error code below is -1, the name tag FF FF read as a signed 16-bit
  // number, and not 300.
  s.Put(&unregistered);
  s.Seek(0);
  try {
    s.Get();
    FAIL();
  } catch (const EStreamException& e) {
    EXPECT_EQ(e.Status(), stGetError);
    EXPECT_EQ(e.Code(), -1);
    EXPECT_STREQ(
        e.what(),
        "Ошибка потока: Get для незарегистрированного типа объекта.(статус : -5, код : -1)");
  }
}

TEST_F(ObjectStreamFormatTest, OldNumericTagsAndAliases) {
  // Older data: no graph header, a numeric tag.
  VectorStream numbered(Bytes{0x2C, 0x01, 42});
  // The tag 2C 01 is 300 with its low byte first, which finds Numbered; the 42 after it is left
  // for Numbered::Load.
  tSObject* o = numbered.Get();
  ASSERT_NE(dynamic_cast<Numbered*>(o), nullptr);
  EXPECT_EQ(static_cast<Numbered*>(o)->value, 42);
  DisposeObject(o);

  // The number 0 registers the alias by name only, next to the name TestItem already has from the
  // fixture. The stream below spells it "toldITEM" to show that the lookup ignores case.
  RegisterTypeAs(TestItem::StaticClass(), 0, "TOldItem");
  VectorStream aliased(Cat({{0xFF, 0xFF}, ShortText("toldITEM"), {9, 0, 0, 0}}));
  o = aliased.Get();
  ASSERT_NE(dynamic_cast<TestItem*>(o), nullptr);
  EXPECT_EQ(static_cast<TestItem*>(o)->value, 9);
  DisposeObject(o);

  VectorStream unknown(Bytes{0x2D, 0x01});
  try {
    unknown.Get();
    FAIL();
  } catch (const EStreamException& e) {
    EXPECT_EQ(e.Status(), stGetError);
    // A refused numeric tag is reported as the error code: 2D 01 is 0x012D, or 301.
    EXPECT_EQ(e.Code(), 301);
  }
}

// Counts what is made of it, to show a refused class is never built.
class Counted : public tSObject {
  VT_CLASS(Counted)
 public:
  Counted() { ++made; }
  // Takes one byte, which matches the single 7 that follows the name in the test data below.
  void Load(tStream& s) override { s.ReadU8(); }
  static inline int made = 0;
};
VT_DEFINE_CLASS(Counted, tSObject, 0)

// Items must be TestItems.
class TestItems : public tCollection {
  VT_CLASS(TestItems)
 public:
  TestItems() : tCollection(2, 2) {}
  int16_t StoreID() const override { return 0; }  // by name
  // Loading a collection restricts each item to this class, so a stored item of another class
  // makes the whole Get fail.
  const TMetaClass* ItemClass() const override { return TestItem::StaticClass(); }
};
VT_DEFINE_CLASS(TestItems, tCollection, 0)

TEST_F(ObjectStreamFormatTest, TypedGetRefusesAnotherClassBeforeMakingIt) {
  RegisterTypes({Counted::StaticClass(), TestItems::StaticClass()});
  const Bytes counted = Cat({{0xFF, 0xFF}, ShortText("Counted"), {7}});
  const Bytes item = Cat({{0xFF, 0xFF}, ShortText("TestItem"), {9, 0, 0, 0}});
  const Bytes numbered = {0x2C, 0x01, 42};
  struct Case {
    Bytes bytes;
    std::vector<const TMetaClass*> allowed;
    bool got;
    int code;
  };
  // `code` is the tag of the refused object, -1 for a name and 300 for Numbered, or 0 when Get
  // succeeds. An empty list stands for the untyped Get, and a null class restricts nothing either.
  const Case cases[] = {
      {counted, {TestItem::StaticClass()}, false, -1},
      {counted, {Counted::StaticClass()}, true, 0},
      {counted, {tSObject::StaticClass()}, true, 0},  // a descendant is taken
      {numbered, {TestItem::StaticClass()}, false, 300},
      {numbered, {TestItem::StaticClass(), Numbered::StaticClass()}, true, 0},
      {item, {}, true, 0},
      {item, {nullptr}, true, 0},
      {{0, 0}, {Counted::StaticClass()}, true, 0},  // nil is nil whatever is wanted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VectorStream s(c.bytes);
    // The counter is static and outlives each case, so it starts again from zero before every Get.
    Counted::made = 0;
    tSObject* got = nullptr;
    int code = 0;
    try {
      got = c.allowed.empty()     ? s.Get()
            : c.allowed.size() == 1 ? s.Get(c.allowed[0])
                                    : s.Get({c.allowed[0], c.allowed[1]});
    } catch (const EStreamException& e) {
      EXPECT_EQ(e.Status(), stGetError);
      code = e.Code();
    }
    // Success is judged by the absence of an error and not by the pointer, because the nil case
    // succeeds with a null result.
    EXPECT_EQ(code == 0, c.got);
    EXPECT_EQ(code, c.code);
    if (!c.got) {
      EXPECT_EQ(Counted::made, 0);
    }
    DisposeObject(got);
  }

  VectorStream typed(item);
  TestItem* t = GetAs<TestItem>(typed);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value, 9);
  DisposeObject(t);
  VectorStream wrong(counted);
  Counted::made = 0;
  EXPECT_EQ(StatusOf([&] { GetAs<TestItem>(wrong); }), stGetError);
  EXPECT_EQ(Counted::made, 0);

  // A collection's items pass its item class: the stranger in second place is never made.
  TestItems list;
  TestItem a(1);
  Counted b;
  list.Insert(&a);
  list.Insert(&b);
  VectorStream stored;
  stored.Put(&list);
  // The items are local variables, so they are taken out of the list before it goes out of scope.
  list.DeleteAll();
  stored.Seek(0);
  // Constructing `b` above already raised the counter; from here on it counts only what the stream
  // makes.
  Counted::made = 0;
  EXPECT_EQ(StatusOf([&] {
              tSObject* o = stored.Get();
              DisposeObject(o);
            }),
            stGetError);
  EXPECT_EQ(Counted::made, 0);
}

TEST_F(ObjectStreamFormatTest, RegistrationClashes) {
  struct Case {
    const TMetaClass* cls;
    int16_t id;
    const char* name;
    const char* message;
  } cases[] = {
      {Versioned::StaticClass(), 0, "", "Повторная регистрация класса Versioned"},
      {NumberedChild::StaticClass(), 300, "", "Метод класса NumberedChild.StoreID не переписан"},
      {OtherNumbered::StaticClass(), 300, "",
       "Классы Numbered и OtherNumbered имеют одинаковый StoreID"},
      {OtherNumbered::StaticClass(), 0, "testitem",
       "Под именем testitem зарегистрирован класс TestItem"},
  };
  // The four refusals in order: a class registered twice, a StoreID inherited without an override,
  // one number for two unrelated classes, and a name already taken, compared without regard to
  // case.
  for (const Case& k : cases) {
    try {
      RegisterTypeAs(k.cls, k.id, k.name);
      ADD_FAILURE() << k.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), k.message);
    }
  }
  // A refused registration must leave the table as it was: 300 still leads to Numbered and the
  // name still leads to TestItem.
  EXPECT_EQ(IsRegistred(300, "")->Class, Numbered::StaticClass());
  EXPECT_EQ(IsRegistred(0, "TESTITEM")->Class, TestItem::StaticClass());
  EXPECT_EQ(IsRegistred(0, "nothing"), nullptr);
}

// RegisterType asks the class's StoreID, inherited ones included.
TEST_F(ObjectStreamFormatTest, RegisterTypeTakesTheInheritedStoreID) {
  const std::pair<const TMetaClass*, const char*> cases[] = {
      {NumberedChild::StaticClass(), "Метод класса NumberedChild.StoreID не переписан"},
      {OtherNumbered::StaticClass(), "Классы Numbered и OtherNumbered имеют одинаковый StoreID"},
  };
  for (const auto& [cls, message] : cases) {
    try {
      RegisterType(cls);
      ADD_FAILURE() << message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  EXPECT_EQ(IsRegistred(300, "")->StoreID, 300);
}

// The two low bits of the first byte give the number of further length bytes, and the length sits
// above them, low byte first. So 63 is 63*4 = 252 in one byte, and 64 is 64*4+1 = 257, stored as
// 01 01. The cases sit on both sides of each change of size.
TEST_F(ObjectStreamFormatTest, CompactStringLengths) {
  struct Case {
    size_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0x00}},
      {63, {252}},
      {64, {0x01, 0x01}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const Case& k : cases) {
    std::string text(k.length, 'q');
    // A different last character exposes a read that is shifted or stops one short, which a run of
    // equal letters would hide.
    if (k.length) text.back() = 'z';
    VectorStream s;
    WriteString(s, text);
    EXPECT_EQ(Bytes(s.bytes().begin(), s.bytes().begin() + k.prefix.size()), k.prefix) << k.length;
    EXPECT_EQ(s.GetSize(), static_cast<int32_t>(k.prefix.size() + k.length));
    s.Seek(0);
    // The old contents show that reading a length of 0 clears the string and does not leave it
    // untouched.
    std::string back = "old";
    ReadString(s, back);
    EXPECT_EQ(back, text) << k.length;
  }
}

TEST_F(ObjectStreamFormatTest, StringForms) {
  VectorStream s;
  s.WriteStr(PString(nullptr));
  s.WriteStr("ab");
  s.WriteAnsiStr("xyz");
  s.StrWrite(nullptr);
  s.StrWrite("cd");
  s.WriteLine("ln");
  // The forms differ in the width of their length: one byte for WriteStr, four for WriteAnsiStr,
  // two for StrWrite, and none for WriteLine, which ends with CR LF. A null pointer is written as
  // a zero length.
  EXPECT_EQ(s.bytes(), Bytes({0, 2, 'a', 'b', 3,   0,   0,   0,   'x',  'y', 'z',
                              0, 0, 2,   0,   'c', 'd', 'l', 'n', '\r', '\n'}));
  s.Seek(0);
  // An empty string comes back as the shared EmptyShortStr, so it is not disposed, unlike `ab`
  // below.
  PString empty = s.ReadStr();
  EXPECT_EQ(empty, EmptyShortStr());
  PString ab = s.ReadStr();
  EXPECT_EQ(ShortStrView(ab), "ab");
  DisposeShortStr(ab);
  std::string text;
  s.ReadAnsiStr(text);
  EXPECT_EQ(text, "xyz");
  EXPECT_EQ(s.StrRead(), nullptr);
  char* cd = s.StrRead();
  EXPECT_STREQ(cd, "cd");
  // StrRead hands its caller a buffer to be released with free, not delete.
  std::free(cd);
  s.ReadLine(text);
  EXPECT_EQ(text, "ln");
}

TEST_F(ObjectStreamFormatTest, LengthsPastTheEndAreRefusedBeforeAllocating) {
  std::string text;
  // The length reads as 2147483647 with a single byte left in the stream.
  VectorStream ansi(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'a'});
  EXPECT_EQ(StatusOf([&] { ansi.ReadAnsiStr(text); }), stReadError);
  // The same field with its top bit set is -1, and a negative length gives an empty string, not an
  // error.
  VectorStream negative(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  negative.ReadAnsiStr(text);
  EXPECT_EQ(text, "");
  // In the compact form the low bits 11 announce four length bytes, leaving 0xFFFFFFFF / 4 =
  // 1073741823 characters, far past the end.
  VectorStream compact(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  EXPECT_EQ(StatusOf([&] { ReadString(compact, text); }), stReadError);
  VectorStream shortstr(Bytes{9, 'a'});
  EXPECT_EQ(StatusOf([&] { shortstr.ReadStr(); }), stReadError);
  VectorStream counted(Bytes{9, 0, 'a'});
  EXPECT_EQ(counted.StrRead(), nullptr);  // unreadable characters give nil
}

TEST_F(ObjectStreamFormatTest, ReadLine) {
  VectorStream s(Text("ab\r\ncd"));
  std::string line;
  s.ReadLine(line);
  EXPECT_EQ(line, "ab");
  // The last line has no CR LF and ends with the stream. Only a further read, started at the very
  // end, is an error.
  s.ReadLine(line);
  EXPECT_EQ(line, "cd");
  EXPECT_EQ(StatusOf([&] { s.ReadLine(line); }), stReadError);

  // CR ends the first 255-byte window, LF begins the next.
  std::string first(254, 'x');
  VectorStream split(Text(first + "\r\nnext\r\n"));
  split.ReadLine(line);
  EXPECT_EQ(line, first);
  // An LF left behind by the first call would show up here as an empty line.
  split.ReadLine(line);
  EXPECT_EQ(line, "next");
}

TEST_F(ObjectStreamFormatTest, ReadVersion) {
  struct Case {
    Bytes bytes;
    uint8_t version;
    int32_t end, pos;
  } cases[] = {
      {{0xFA, 1, 5, 0}, 255, 0, 0},           // fewer than five bytes
      {{0xFA, 1, 5, 0, 0xFC}, 255, 0, 0},     // not ending with FB
      {{0xFB, 1, 5, 0, 0xFB}, 255, 0, 0},     // not starting with FA
      {{0xFA, 7, 6, 0, 0xFB, 9}, 7, 6, 5},    // a block
      {{0xFA, 3, 0x10, 1, 0xFB}, 3, 272, 5},  // its length is not checked against the stream
  };
  for (const Case& k : cases) {
    VectorStream s(k.bytes);
    tVersionRec v;
    // End is the block's start plus its stored length, which includes the five header bytes:
    // length 6 means one data byte, and 10 01 is 0x0110 = 272. A failed match puts the position
    // back to 0, so the caller can read the same bytes as plain data.
    ReadVersion(s, v);
    EXPECT_EQ(v.Version, k.version);
    EXPECT_EQ(v.End, k.end);
    EXPECT_EQ(s.GetPos(), k.pos);
  }
}

TEST_F(ObjectStreamFormatTest, VersionedObjectsAndUnknownVersions) {
  Versioned v;
  v.a = 5;
  v.b = 6;
  VectorStream s;
  s.Put(&v);
  Bytes object = Cat({{0xFF, 0xFF}, ShortText("Versioned")});
  EXPECT_EQ(s.bytes(), Cat({kPlainHeader, object, {0xFA, 2, 7, 0, 0xFB, 5, 6}}));

  // Version 9 is unknown: skipped to its end, and the next object reads normally.
  VectorStream later(
      Cat({object, {0xFA, 9, 8, 0, 0xFB, 1, 2, 3}, object, {0xFA, 1, 6, 0, 0xFB, 4}, object, {8}}));
  Versioned* got[3];
  // The three objects stand for a newer block, a version 1 block and data without a block. In the
  // last only the byte 8 remains, fewer than the five of a header, so it is read as `a`.
  for (auto*& g : got) g = dynamic_cast<Versioned*>(later.Get());
  EXPECT_EQ(got[0]->version, 9);
  EXPECT_EQ(got[1]->a, 4);
  EXPECT_EQ(got[2]->version, 255);  // written before the class used blocks
  EXPECT_EQ(got[2]->a, 8);
  EXPECT_EQ(later.GetPos(), later.GetSize());
  for (auto* g : got) {
    tSObject* o = g;
    DisposeObject(o);
  }
}

TEST_F(ObjectStreamFormatTest, BlockLongerThan65535IsRefused) {
  VectorStream s;
  int32_t start = PrepareDataWrite(s);
  s.WriteRaw(std::string(65530, 'x').data(), 65530);
  // Five header bytes and 65530 of data fill the 16-bit length field, so both of its bytes are FF.
  CommitDataWrite(s, start, 1);  // exactly 65535
  EXPECT_EQ(s.bytes()[2], 0xFF);
  EXPECT_EQ(s.bytes()[3], 0xFF);
  // The second block begins at 65535, not at 0. Its length is counted from its own start, 5 +
  // 65531 = 65536, and that refused length becomes the error code.
  start = PrepareDataWrite(s);
  s.WriteRaw(std::string(65531, 'x').data(), 65531);
  try {
    CommitDataWrite(s, start, 1);
    FAIL();
  } catch (const EStreamException& e) {
    EXPECT_EQ(e.Status(), stWriteError);
    EXPECT_EQ(e.Code(), 65536);
  }
}

TEST_F(ObjectStreamFormatTest, WideElementsRefuseTextAndObjects) {
  // Eight bytes in elements of two make a stream of four elements; text and object formats are
  // defined in single bytes.
  VectorStream s(Bytes(8, 0), 0, 2);
  EXPECT_EQ(StatusOf([&] { s.WriteStr("a"); }), stElemSizeError);
  EXPECT_EQ(StatusOf([&] { s.Get(); }), stElemSizeError);
  EXPECT_EQ(StatusOf([&] { s.Put(nullptr); }), stElemSizeError);
  std::string line;
  EXPECT_EQ(StatusOf([&] { s.ReadLine(line); }), stElemSizeError);
  VectorStream bytes;
  EXPECT_EQ(StatusOf([&] { s.CopyFrom(bytes, 1); }), stElemSizeError);
  EXPECT_EQ(StatusOf([&] { s.Lock(0, 1); }), stError);
}

TEST_F(ObjectStreamFormatTest, MessagesWithAndWithoutCode) {
  VectorStream s;
  try {
    s.RaiseException(stReadError, 0);
  } catch (const EStreamException& e) {
    // A code of 0 is left out of the message, while a status without a text of its own, as below,
    // gets the general wording and keeps its number.
    EXPECT_STREQ(e.what(), "Ошибка потока: Чтение за концом потока.(статус : -3)");
  }
  try {
    s.RaiseException(-42, 7);
  } catch (const EStreamException& e) {
    EXPECT_STREQ(e.what(), "Ошибка потока: Неизвестная ошибка.(статус : -42, код : 7)");
  }
}

TEST_F(ObjectStreamFormatTest, ConfigIdAndFindPos) {
  VectorStream s;
  s.SetConfigID("SIG1", 4);
  // WriteString adds no length, so the needle begins at 4 + 600 = 604, right after the four
  // signature bytes and the dots.
  s.WriteString(std::string(600, '.') + "needle" + std::string(10, '.'));
  s.Seek(0);
  EXPECT_TRUE(s.CheckConfigID("SIG1", 4));
  s.Seek(0);
  EXPECT_FALSE(s.CheckConfigID("SIG2", 4));
  VectorStream tiny(Text("SI"));
  // A stream shorter than the signature answers false and does not raise a read error.
  EXPECT_FALSE(tiny.CheckConfigID("SIG1", 4));

  char buffer[64];
  // Windows of 64 bytes overlapping by 5: the needle crosses window borders at most offsets.
  for (int32_t start : {0, 1, 2, 3, 500, 604}) {
    EXPECT_EQ(s.FindPos("needle", start, sizeof buffer, buffer, 1000), 604) << start;
  }
  // A start one past the needle's first character must miss it.
  EXPECT_EQ(s.FindPos("needle", 605, sizeof buffer, buffer, 1000), -1);
  EXPECT_EQ(s.FindPos("needle", 0, sizeof buffer, buffer, 609), -1);  // cut before its end
  // The needle fills positions 604 to 609, so 610 is the smallest limit that still takes it in
  // whole.
  EXPECT_EQ(s.FindPos("needle", 0, sizeof buffer, buffer, 610), 604);
}

TEST_F(ObjectStreamFormatTest, MoveFromEveryPairOfKinds) {
  Bytes data(5000);
  // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a piece copied to a
  // slightly wrong place shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (uint16_t source_page : {0, 100}) {
    // Page 0 leaves only Read and Write to copy with, while the others offer memory directly.
    // Pages of 100 and 64 have borders that rarely meet, so a copy between them has to be cut at
    // both.
    for (uint16_t dest_page : {0, 64}) {
      VectorStream source(data, source_page);
      VectorStream dest(Bytes(10, 0xEE), dest_page);
      // The arguments are the destination position, the count and the source position. Of the ten
      // EE bytes the first three survive, the rest are overwritten, and the stream grows to 3 +
      // 4000 = 4003.
      dest.MoveFrom(source, 3, 4000, 500);
      Bytes want = Cat({Bytes(3, 0xEE), Bytes(data.begin() + 500, data.begin() + 4500)});
      EXPECT_EQ(dest.bytes(), want) << source_page << "/" << dest_page;
      EXPECT_EQ(dest.GetPos(), 4003);
    }
  }
}

TEST_F(ObjectStreamFormatTest, LargeBlocksAndExtended) {
  Bytes data(70000, 3);
  VectorStream s;
  StreamWriteLargeBlock(s, data.data(), 70000);
  // One Write takes a 16-bit count, at most 65535, so 70000 bytes need two calls.
  EXPECT_EQ(s.writes, 2);
  s.Seek(0);
  Bytes back(70000);
  StreamReadLargeBlock(s, back.data(), 70000);
  EXPECT_EQ(back, data);

  VectorStream x;
  x.WriteExtended(1.0L);
  // This is the ten-byte x87 format, low byte first: a 64-bit mantissa whose leading one is stored
  // explicitly (80 in its top byte), then sign and exponent, 0x3FFF for 2 to the power 0.
  EXPECT_EQ(x.bytes(), Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  x.Seek(0);
  EXPECT_EQ(x.ReadExtended(), 1.0L);
}

}  // namespace
}  // namespace core
