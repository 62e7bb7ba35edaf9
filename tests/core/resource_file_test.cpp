// Resource files of objects: the stored bytes after one Put and Flush, reopening, replacing
// and packing, a resource file appended to an executable image, the label, and the header
// scan over crafted bytes that must end in "not found".
#include "core/resource_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/resource_file_format.h"
#include "object_stream_fixture.h"

namespace core::testing_support {

// Storing it fails halfway.
class FailingItem : public tSObject {
  VT_CLASS(FailingItem)
 public:
  // Four bytes are already written when the error is raised, so Put has to cope with an item that
  // is only partly stored.
  void Store(tStream& s) override {
    s.WriteI32(1);
    Raise(EError("сбой записи"));
  }
};
VT_DEFINE_CLASS(FailingItem, tSObject, 0)

namespace {

// Low byte first: 0x0102 gives 02 01.
Bytes U16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
// The low half goes first, so 0x01020304 is stored as 04 03 02 01.
Bytes U32(uint32_t v) {
  return Cat({U16(static_cast<uint16_t>(v)), U16(static_cast<uint16_t>(v >> 16))});
}

// TestItem(value) as the first Put on a stream writes it: 23 bytes.
Bytes StoredItem(uint32_t value) {
  // After kPlainHeader come 2 marker bytes, 9 for the class name with its length byte and 4 for
  // the value.
  return Cat({kPlainHeader, {0xFF, 0xFF}, ShortText("TestItem"), U32(value)});
}

// An empty label item: 51 bytes.
Bytes EmptyLabel() {
  return Cat({ShortText(resource_format::kLabelTag), U32(0), U32(0), Bytes(7, 0)});
}

struct FileDeleter {
  // Resetting the pointer is how the tests close a file: pending changes are flushed and the
  // stream the file owns is freed.
  void operator()(tResourceFile* f) const { DisposeObject(f); }
};
using FilePtr = std::unique_ptr<tResourceFile, FileDeleter>;

// A stream that leaves its bytes behind when the file that owns it frees it.
class RecordedStream : public VectorStream {
 public:
  RecordedStream(Bytes bytes, Bytes* sink, bool* alive)
      : VectorStream(std::move(bytes)), sink_(sink), alive_(alive) {
    *alive_ = true;
  }
  // The bytes are copied out while the base part still exists. The sink and the flag belong to the
  // fixture, so the stream has to die before the fixture does.
  ~RecordedStream() override {
    *sink_ = this->bytes();
    *alive_ = false;
  }

 private:
  Bytes* sink_;
  bool* alive_;
};

class ResourceFileTest : public ObjectStreamTest {
 protected:
  // A resource file over a new stream holding `bytes`, positioned at `start`.
  FilePtr Open(const Bytes& bytes, int32_t start = 0) {
    // The previous file must be reset before this call. Otherwise its stream would die after the
    // new one is made, clear alive_ and overwrite kept_, and Stored() would return the old bytes.
    stream_ = new RecordedStream(bytes, &kept_, &alive_);
    // The file takes the stream's current position as the place to start looking for its header.
    stream_->Seek(start);
    return FilePtr(new tResourceFile(stream_));
  }
  // The bytes of the last stream opened, also once it is freed.
  const Bytes& Stored() const { return alive_ ? stream_->bytes() : kept_; }

  // Get hands over a new object, which is freed here. A missing key and an object of another class
  // both give -1, so the stored test values must not be negative.
  static int32_t ValueOf(tResourceFile& file, std::string_view key) {
    std::unique_ptr<tSObject> object(file.Get(key));
    auto* item = dynamic_cast<TestItem*>(object.get());
    return item ? item->value : -1;
  }

  VectorStream* stream_ = nullptr;
  Bytes kept_;
  bool alive_ = false;
};

TEST_F(ResourceFileTest, OnePutAndFlushWriteTheWholeLayout) {
  FilePtr file = Open({});
  TestItem item(0x01020304);
  file->Put("Item", &item);
  file->Flush();
  // The header takes 12 bytes (a tag and two numbers), so the item lies at 12, the label at 35 and
  // the index at 86.
  const uint32_t index = 12 + 23 + 51;
  // The index takes 34 bytes: 6 for the three counts, 13 for the "Item" entry, 14 for "Label" and
  // 1 closing zero. The trailer therefore starts at 120 and the file ends at 128. The header
  // stores 120, the length after its own first 8 bytes, while the trailer stores 128, the distance
  // from its end back to the base.
  const uint32_t trailer = index + 34;
  const Bytes expected = Cat({Text("FBPR"),
                              U32(trailer),
                              U32(index),
                              StoredItem(0x01020304),
                              EmptyLabel(),
                              // Count, Limit, Delta; "Item" sorts before "Label"
                              U16(2),
                              U16(8),
                              U16(8),
                              U32(12),
                              U32(23),
                              ShortText("Item"),
                              U32(35),
                              U32(51),
                              ShortText("Label"),
                              {0},
                              // trailer
                              Text("FBBL"),
                              U32(trailer + 8)});
  EXPECT_EQ(Stored(), expected);
  EXPECT_EQ(Stored().size(), trailer + 8);
  // Flush clears the mark, so closing the file has nothing left to write.
  EXPECT_FALSE(file->Modified());
}

TEST_F(ResourceFileTest, ReopeningGivesTheItemsAndTheLabelBack) {
  Bytes bytes;
  {
    FilePtr file = Open({});
    TestItem item(42);
    file->Put("Отчет", &item);
    tResourceLabel label;
    label.Numbers[0] = label.Numbers[1] = 2;
    label.Strings[1].Assign("Отчетная форма");
    label.Strings[2].Assign("2.0.0.0");
    file->SetLabel(label);
    file.reset();  // flushes
    bytes = Stored();
  }
  FilePtr file = Open(bytes);
  // The stored index has two entries, but opening takes the label out of it, so only the report is
  // counted and "Label" is not found as a key.
  ASSERT_EQ(file->Count(), 1);
  std::string key;
  file->KeyAt(0, key);
  EXPECT_EQ(key, "Отчет");
  // Keys are compared without regard to case, Cyrillic letters included, while KeyAt gives the
  // spelling they were stored with.
  EXPECT_TRUE(file->Exist("ОТЧЕТ"));
  EXPECT_FALSE(file->Exist("Label"));
  EXPECT_EQ(ValueOf(*file, "отчет"), 42);
  EXPECT_EQ(file->Get("нет такого"), nullptr);
  ASSERT_NE(file->Label(), nullptr);
  EXPECT_EQ(file->Label()->Numbers[1], 2);
  EXPECT_EQ(file->Label()->Strings[1].view(), "Отчетная форма");
  EXPECT_EQ(file->Label()->Strings[2].view(), "2.0.0.0");
  // The label lay right before the index: the next items go over it.
  EXPECT_EQ(file->IndexPosition(), 12 + 23);
}

TEST_F(ResourceFileTest, ReplacedItemLeavesDeadSpaceUntilPack) {
  FilePtr file = Open({});
  TestItem first(1), second(2), other(3);
  file->Put("A", &first);
  file->Put("B", &other);
  // The key matches "A", so the entry now points at a new copy behind B, and the 23 bytes of the
  // first copy stay in the file unused.
  file->Put("a", &second);
  file->Flush();
  EXPECT_EQ(file->Count(), 3);  // A, B and the label written by Flush
  EXPECT_EQ(ValueOf(*file, "A"), 2);
  const size_t before = Stored().size();
  file->Pack();
  file->Flush();
  // Exactly one stored TestItem, the replaced copy of A, has gone.
  EXPECT_EQ(Stored().size(), before - 23);
  file.reset();
  file = Open(Bytes(Stored()));
  EXPECT_EQ(file->Count(), 2);
  EXPECT_EQ(ValueOf(*file, "A"), 2);
  EXPECT_EQ(ValueOf(*file, "B"), 3);
}

TEST_F(ResourceFileTest, AppendedToAnExecutableImageItOpensAtItsBase) {
  // A DOS header whose field at 0x3C points at a 16-bit "NE" header.
  Bytes image(0x60, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // The field at 0x3C holds 0x40, the offset where the "NE" letters are placed.
  image[0x3C] = 0x40;
  image[0x40] = 'N';
  image[0x41] = 'E';
  // The stream stands at its end, where there is no header to read, so the base stays at the
  // starting position 0x60.
  FilePtr file = Open(image, static_cast<int32_t>(image.size()));
  EXPECT_EQ(file->Base(), 0x60);
  TestItem item(7), older(6);
  file->Put("Dead", &older);
  file->Put("Item", &item);
  // The entry goes but its 23 bytes remain; the later Pack is expected to recover exactly these.
  file->Delete("dead");
  file.reset();
  // This time the stream starts at 0, on the "MZ" bytes, so the scan has to get past the image to
  // reach the same base.
  file = Open(Bytes(Stored()));
  EXPECT_EQ(file->Base(), 0x60);
  EXPECT_EQ(ValueOf(*file, "Item"), 7);
  // Packing rewrites only the appended part.
  const size_t appended = Stored().size();
  file->Pack();
  file.reset();
  EXPECT_EQ(Stored().size(), appended - 23);
  // Offsets are relative to the base, so packing must leave the 0x60 bytes in front of it as they
  // were.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Stored().begin()));
  file = Open(Bytes(Stored()));
  EXPECT_EQ(file->Base(), 0x60);
  EXPECT_EQ(file->Count(), 1);
  EXPECT_EQ(ValueOf(*file, "Item"), 7);
}

TEST_F(ResourceFileTest, CraftedMarksEndInNotFound) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t start;
  };
  // A trailer's number is counted back from the trailer's end. For one at 0 that end is 8, so the
  // number 8 leads to 0 (itself), 0 leads forward to 8 and 100 leads to -92. In the pair,
  // 0xFFFFFFF8 is -8 and leads from 8 to 16, while the second trailer ends at 24 and its number 24
  // leads back to 0, so a scan that just followed the numbers would never end.
  const Case cases[] = {
      {"trailer pointing at itself", Cat({Text("FBBL"), U32(8)}), 0},
      {"trailer pointing forward", Cat({Text("FBBL"), U32(0)}), 0},
      {"trailer pointing before 0", Cat({Text("FBBL"), U32(100)}), 0},
      {"trailers pointing at each other",
       Cat({Text("FBBL"), U32(0xFFFFFFF8), Bytes(8, 0), Text("FBBL"), U32(24)}), 16},
      {"skip mark before 0", Cat({Text("FBHF"), U32(0)}), 0},
      {"debug trailer of offset 0", Cat({Text("NB02"), U32(0)}), 0},
      {"new header at the end", Cat({Text("NE"), Bytes(6, 0)}), 0},
      {"DOS header pointing at itself", Cat({Text("MZ"), Bytes(60, 0)}), 0},
      {"DOS header cut short", Cat({Text("MZ"), Bytes(10, 0)}), 0},
      {"unknown bytes", Text("12345678"), 0},
      {"fewer than eight bytes", Text("FBPR"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilePtr file = Open(c.bytes, c.start);
    // When no header is found, a new empty file begins where the stream stood, with its index
    // position right behind the 12 header bytes and a label of its own.
    EXPECT_EQ(file->Base(), c.start);
    EXPECT_EQ(file->Count(), 0);
    EXPECT_EQ(file->IndexPosition(), 12);
    EXPECT_NE(file->Label(), nullptr);
    // Opening writes nothing by itself, so bytes of another format stay untouched until something
    // is put into the file.
    EXPECT_EQ(Stored(), c.bytes);
    file->Delete("x");  // nothing to write
  }
}

TEST_F(ResourceFileTest, LabelAwayFromTheIndexStaysAsDeadSpace) {
  FilePtr file = Open({});
  TestItem a(1), b(2), c(3);
  file->Put("A", &a);
  file->Flush();  // the label follows A
  file->Put("B", &b);
  file.reset();  // B follows the label, the index follows B
  file = Open(Bytes(Stored()));
  const int32_t end_of_b = 12 + 23 + 51 + 23;
  // The label at 35 is followed by B and so does not touch the index at 109. Its space cannot be
  // taken back as in the reopening test, where the index position fell to 35; C goes behind B
  // instead.
  EXPECT_EQ(file->IndexPosition(), end_of_b);
  file->Put("C", &c);
  file.reset();
  file = Open(Bytes(Stored()));
  EXPECT_EQ(ValueOf(*file, "A"), 1);
  EXPECT_EQ(ValueOf(*file, "B"), 2);
  EXPECT_EQ(ValueOf(*file, "C"), 3);
  // A label is still found after C was added, although the first one was left behind as dead
  // space.
  ASSERT_NE(file->Label(), nullptr);
}

TEST_F(ResourceFileTest, FileWithAnotherTagHasNoLabel) {
  const Bytes foreign = Cat({ShortText("not our tag"), U32(0), U32(0)});
  // The index holds one entry: 6 bytes of counts, 14 for the "Label" entry and the closing zero,
  // which is the 6 + 14 + 1 used below.
  const uint32_t index = 12 + static_cast<uint32_t>(foreign.size());
  const Bytes bytes = Cat({Text("FBPR"),
                           U32(index + 6 + 14 + 1),
                           U32(index),
                           foreign,
                           U16(1),
                           U16(8),
                           U16(8),
                           U32(12),
                           U32(static_cast<uint32_t>(foreign.size())),
                           ShortText("Label"),
                           {0},
                           Text("FBBL"),
                           U32(index + 6 + 14 + 1 + 8)});
  FilePtr file = Open(bytes);
  // The key alone does not make a label, the tag must match as well. The entry still leaves the
  // index, so the count is 0.
  EXPECT_EQ(file->Label(), nullptr);
  EXPECT_EQ(file->Count(), 0);
}

TEST_F(ResourceFileTest, DamagedIndexIsAReadError) {
  FilePtr file = Open({});
  TestItem item(1);
  file->Put("Item", &item);
  file.reset();
  struct Case {
    const char* what;
    size_t at;
    Bytes patch;
  };
  const uint32_t index = 12 + 23 + 51;
  // The patches go over an intact file: offset 8 is the index position in the header, 86 the count
  // of entries, and 92 and 96 the position and size of the first entry.
  const Case cases[] = {
      {"index position past the end", 8, U32(100000)},
      {"index position inside the header", 8, U32(4)},
      {"count past the end", index, U16(3000)},
      {"item past the data area", index + 6, U32(index)},
      {"item size past the data area", index + 10, U32(0xFFFFFFF0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so the damage of one does not carry over to the next.
    Bytes bytes = Stored();
    std::copy(c.patch.begin(), c.patch.end(), bytes.begin() + static_cast<ptrdiff_t>(c.at));
    // A plain VectorStream is used because a RecordedStream would replace the bytes Stored()
    // returns for the later cases.
    EXPECT_EQ(StatusOf([&] { tResourceFile f(new VectorStream(bytes)); }), stReadError);
  }
}

TEST_F(ResourceFileTest, NilStreamIsRefused) {
  try {
    tResourceFile file(nullptr);
    FAIL();
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Некорректный поток при создании ресурсного файла");
  }
}

TEST_F(ResourceFileTest, FailedPutKeepsTheOlderItem) {
  FilePtr file = Open({});
  TestItem item(5);
  file->Put("Kept", &item);
  file->Flush();
  FailingItem bad;
  // The entry of the older item may change only after the new one is stored completely, otherwise
  // "Kept" would now lead to half an item.
  EXPECT_THROW(file->Put("Kept", &bad), EError);
  EXPECT_THROW(file->Put("New", &bad), EError);
  // Even a failed Put leaves the file marked as modified, so the index is written again by the
  // next flush.
  EXPECT_TRUE(file->Modified());
  EXPECT_FALSE(file->Exist("New"));
  EXPECT_EQ(ValueOf(*file, "Kept"), 5);
}

TEST_F(ResourceFileTest, StreamsAndOtherFilesGiveTheirBytes) {
  FilePtr source = Open({});
  TestItem item(9);
  source->Put("Src", &item);
  // A stream's whole content becomes the item.
  VectorStream raw(StoredItem(11));
  FilePtr file(new tResourceFile(new VectorStream()));
  file->IntPut("Raw", &raw, false);
  // The raw bytes are those of a stored TestItem, so Get can build an object from them although no
  // object was put.
  EXPECT_EQ(ValueOf(*file, "Raw"), 11);
  file->PutFrom(*source, "SRC", "Copy");
  EXPECT_EQ(ValueOf(*file, "Copy"), 9);
  // A key missing in the source removes the target's entry of that name; the older "Copy" does not
  // survive.
  file->PutFrom(*source, "missing", "Copy");
  EXPECT_FALSE(file->Exist("Copy"));
  // Moving the file as it lies keeps its bytes and its dead space.
  auto* target = new VectorStream(Text("xyz"));
  target->Seek(3);
  // The old stream is handed back and the caller must free it; the new one now belongs to the
  // file.
  tStream* old = file->SwitchTo(target, false);
  DisposeObject(old);
  // The base is where the new stream stood, behind "xyz".
  EXPECT_EQ(file->Base(), 3);
  EXPECT_EQ(ValueOf(*file, "Raw"), 11);
  file->Flush();
  // In order: the prefix, the header, Raw, the dead Copy, the label, the counts, the entries "Raw"
  // (12) and "Label" (14), the closing zero and the trailer, 153 bytes in all.
  EXPECT_EQ(target->bytes().size(), 3u + 12 + 23 + 23 + 51 + 6 + 12 + 14 + 1 + 8);
}

}  // namespace
}  // namespace core::testing_support
