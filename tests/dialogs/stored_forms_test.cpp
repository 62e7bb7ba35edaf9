/*
 * Checks the bytes that dialog controls leave in a stream and the objects read back from them. A
 * control is built over plain variables and the end of its stored form is compared with a byte
 * list, then RoundTrip puts it through a stream and hands back a second object. That object
 * belongs to the caller, which ends it with cellui::DestroyView. Two of the tests also feed
 * shortened copies of the stored bytes to the reader.
 */
#include "core/stream_registry.h"
#include "dialogs_fixture.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::DialogsTest;

class StoredFormTest : public DialogsTest {
 protected:
  // Writes the object with the registry's Put and reads it back.
  template <class T>
  T* RoundTrip(cellui::tView* v, Bytes* stored = nullptr) {
    core::tRamStream s(64, 1024);
    s.Put(v);
    if (stored) *stored = StreamBytes(s);
    // Get reads from the current position, so the stream has to stand at the first byte of the
    // object again.
    s.Seek(0);
    core::tSObject* got = s.Get();
    // A null or an object of another class both end as null here. The expectation below does not
    // stop the test, so callers assert the result before using it.
    auto* typed = dynamic_cast<T*>(got);
    EXPECT_NE(typed, nullptr);
    return typed;
  }
  // Every cut of the stored bytes fails with a stream error or reads an object; none crashes.
  void EveryCutFailsCleanly(const Bytes& stored) {
    // The cuts run from an empty stream up to one byte short: a form of 3 bytes is read as 0, 1
    // and 2 bytes. Another kind of exception is not caught and fails the test.
    for (size_t n = 0; n < stored.size(); ++n) {
      auto s = StreamOf(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(n)));
      try {
        core::tSObject* got = s->Get();
        if (auto* v = dynamic_cast<cellui::tView*>(got)) cellui::DestroyView(v);
      } catch (const core::EStreamException&) {
      }
    }
  }
};

const tRect kBox{{0, 0}, {10, 1}};

TEST_F(StoredFormTest, CountInputTail) {
  uint16_t w = 7;
  // Both limits are passed as 0, yet the stored form holds 0 to 0xFFFF, the whole range of a word.
  TInputWord in(&w, kBox, 5, 0, 0);
  // The filter is a bit per character code, 32 bytes in all. '0' is code 48, byte 6 bit 0, and '9'
  // is code 57, byte 7 bit 1, which gives 0xFF and 0x03.
  const Bytes tail = {0x00, 0x0C,                                      // flags: both trims
                      0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0,  // digits only
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x00, 0x00, 0xFF, 0xFF};                         // Min, Max
  EXPECT_EQ(StoredTail(in, StoredSize(in) - tail.size()), tail);
  Bytes stored;
  auto* back = RoundTrip<TInputWord>(&in, &stored);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Data, "7");
  EXPECT_EQ(back->Max[0], 0xFF);
  EXPECT_TRUE(back->Filter.test('5'));
  EXPECT_FALSE(back->Filter.test('a'));
  cellui::DestroyView(back);
  EveryCutFailsCleanly(stored);
}

TEST_F(StoredFormTest, StringInputTailHoldsTheFilter) {
  // The first byte is the length, so the value is the two characters after it.
  uint8_t text[8] = {2, 'o', 'k'};
  TInputString in(text, kBox, 6);
  in.SetFlags(ifHidden);
  Bytes tail = {0x40, 0x0C, 0, 0, 0, 0};  // hidden, both trims; codes 0 to 31 refused
  // Four zero bytes cover codes 0 to 31 and these 28 cover 32 to 255. So the space, code 32,
  // passes and the tab, code 9, does not.
  tail.insert(tail.end(), 28, 0xFF);
  EXPECT_EQ(StoredTail(in, StoredSize(in) - tail.size()), tail);
  auto* back = RoundTrip<TInputString>(&in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Data, "ok");
  EXPECT_EQ(back->InputFlags, ifHidden | ifTrimLeft | ifTrimRight);
  EXPECT_TRUE(back->Filter.test(' '));
  EXPECT_FALSE(back->Filter.test('\t'));
  cellui::DestroyView(back);
}

TEST_F(StoredFormTest, RealInputTail) {
  double v = 0;
  TInputDouble in(&v, kBox, 8, 2, -10, 10);
  const Bytes block = {0x02,                                                  // Decimals
                       0, 0, 0, 0, 0, 0, 0, 0xA0, 0x02, 0xC0,                 // -10
                       0, 0, 0, 0, 0, 0, 0, 0xA0, 0x02, 0x40};                // 10
  // The block has 1 + 10 + 10 = 21 bytes. Its first 16 come once by themselves and then the whole
  // block follows, 37 bytes in all.
  Bytes tail(block.begin(), block.begin() + 16);  // in the count type's place
  tail.insert(tail.end(), block.begin(), block.end());
  EXPECT_EQ(StoredTail(in, StoredSize(in) - tail.size()), tail);
  Bytes stored;
  auto* back = RoundTrip<TInputDouble>(&in, &stored);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Decimals, 2);
  EXPECT_EQ(back->RMin, -10);
  EXPECT_EQ(back->RMax, 10);
  cellui::DestroyView(back);
  EveryCutFailsCleanly(stored);
}

TEST_F(StoredFormTest, PictureInputsStoreThePicture) {
  uint16_t day = 0;
  TInputDate in(&day, kBox, "##/##/##");
  // The picture is stored behind a length byte, 8, without padding.
  const Bytes tail = {0x02, 0x00, 0x08, '#', '#', '/', '#', '#', '/', '#', '#',
                      0x00, 0x00, 0x62, 0xFF};
  EXPECT_EQ(StoredTail(in, StoredSize(in) - tail.size()), tail);
  auto* back = RoundTrip<TInputDate>(&in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Picture(), "##/##/##");
  EXPECT_TRUE(back->PictureMode());
  cellui::DestroyView(back);
}

TEST_F(StoredFormTest, EveryRegisteredClassKeepsItsId) {
  uint8_t buf[32] = {};
  std::vector<std::pair<cellui::tView*, int>> views = {
      {new tDialogCont(tRect{{0, 0}, {20, 6}}, "A"), 210},
      {new TInputWord(buf, kBox, 5), 211},
      {new TInputByte(buf, kBox, 3), 212},
      {new TInputString(buf, kBox, 5), 213},
      {new TInputInteger(buf, kBox, 5), 224},
      {new TInputShortInt(buf, kBox, 4), 235},
      {new TInputLongInt(buf, kBox, 8), 236},
      {new TInputComp(buf, kBox, 8), 241},
      {new TInputReal(buf, kBox, 8, 2), 237},
      {new TInputDouble(buf, kBox, 8, 2), 238},
      {new TInputExtended(buf, kBox, 8, 2), 239},
      {new TInputSingle(buf, kBox, 8, 2), 240},
      {new tInputTime(buf, kBox, "##:##"), 242},
      {new TInputDate(buf, kBox, "##/##/##"), 243},
      {new TInputCheckBox(buf, kBox, cellui::NewSItem("a", nullptr)), 244},
      {new TInputRadioButton(buf, kBox, cellui::NewSItem("a", nullptr)), 245},
      {new TInputASCIIZ(buf, kBox, 5), 246},
      {new TInputBoolean(buf, kBox, cellui::NewSItem("a", nullptr)), 247},
      {new tMultiDialog(tRect{{0, 0}, {20, 6}}, "M"), 2374},
  };
  for (auto& [v, id] : views) {
    EXPECT_EQ(v->StoreID(), id) << v->ClassName();
    EXPECT_EQ(v->ClassType()->type_id, id) << v->ClassName();
    // The class name after the trip shows that the id leads the reader back to the same class, not
    // merely to some view.
    auto* back = RoundTrip<cellui::tView>(v);
    ASSERT_NE(back, nullptr) << v->ClassName();
    EXPECT_STREQ(back->ClassName(), v->ClassName());
    cellui::DestroyView(back);
    cellui::DestroyView(v);
  }
}

}  // namespace
}  // namespace dialogs
