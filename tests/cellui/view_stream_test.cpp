/*
 * Tests the stored byte form of views in both directions: saved bytes are compared with fixed
 * arrays, and hand-built streams are loaded, older and damaged forms among them. Put and Stored
 * serve the writing side, while Cat, Named and the fixture's StreamOf build input for Get.
 * References between views travel as indices within their group, so the group and window tests
 * check that the same subview is found again after loading.
 */
#include "core/object_stream.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::ViewTest;
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The tag that precedes an object's data: two 0xFF bytes, a length byte and the name. The length
// has one byte, so a name can have at most 255 characters.
Bytes Named(std::string_view name) {
  Bytes b{0xFF, 0xFF, uint8_t(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// The view part of a 10 x 5 view at (1, 2), state Visible, options 0x12345, id "AB".
const Bytes kViewV2 = {0xFA, 0x02, 0x20, 0x00, 0xFB, 0x01, 0x00, 0x02, 0x00, 0x0A, 0x00,
                       0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01,
                       0x00, 0x45, 0x23, 0x01, 0x00, 0x11, 0x01, 0x02, 'A',  'B'};

class StreamTest : public ViewTest {
 protected:
  core::tSObject* Read(const Bytes& b) {
    auto s = StreamOf(b);
    return s->Get();
  }
  // The object as Put writes it: the graph header, the named tag, then its own data.
  Bytes Put(core::tSObject* object) {
    core::tRamStream s(64, 1024);
    s.Put(object);
    return StreamBytes(s);
  }
  // Its own data only.
  Bytes Stored(core::tSObject* object) {
    Bytes b = Put(object);
    // Eight bytes of graph header, three of the tag before the name, then the name: 16 for tView.
    // This holds for the first object in a stream, as Put writes it.
    size_t skip = 8 + 3 + std::string_view(object->ClassName()).size();
    return Bytes(b.begin() + long(skip), b.end());
  }
};

TEST_F(StreamTest, ViewVersionTwoDropsLiveStateFlags) {
  tView v(tRect{{1, 2}, {11, 7}});
  v.State |= sfActive | sfSelected | sfFocused | sfExposed;
  v.Options = 0x12345;
  v.StatusLineID = "AB";
  EXPECT_EQ(Stored(&v), kViewV2);
  // Saving must not disturb the live view: the flags left out of the bytes are still set in State.
  EXPECT_EQ(v.State, sfVisible | sfActive | sfSelected | sfFocused | sfExposed);
}

TEST_F(StreamTest, ViewLoadsEveryForm) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t options;
    std::string id;
    int16_t width;
  };
  Bytes old_body = {0x01, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x45, 0x23, 0x11, 0x01};
  // Version 1 is the old body with a header in front and the id behind. Both carry only the low 16
  // bits of the options, so 0x12345 comes back as 0x2345.
  Bytes v1 = Cat({{0xFA, 0x01, 0x1E, 0x00, 0xFB}, old_body, {0x02, 'A', 'B'}});
  Case cases[] = {
      {"v2", kViewV2, 0x12345, "AB", 10},
      {"v1", v1, 0x2345, "AB", 10},
      {"old", old_body, 0x2345, "", 10},
      {"v9", {0xFA, 0x09, 0x07, 0x00, 0xFB, 0x55, 0x66}, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra 0x7E stands for whatever follows the view. Reading it back proves that each form,
    // even the unknown version 9, consumed exactly its own bytes.
    auto s = StreamOf(Cat({Named("tView"), c.data, {0x7E}}));
    core::tSObject* o = s->Get();
    auto* v = dynamic_cast<tView*>(o);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Options, c.options);
    EXPECT_EQ(v->StatusLineID, c.id);
    EXPECT_EQ(v->Width, c.width);
    EXPECT_EQ(s->ReadU8(), 0x7E);  // the next item lines up
    DestroyView(v);
  }
}

TEST_F(StreamTest, GroupWithCurrentIndexAndPeers) {
  tGroup g(tRect{{0, 0}, {20, 10}});
  auto* a = new tView(tRect{{0, 0}, {1, 1}});
  auto* b = new tView(tRect{{1, 0}, {2, 1}});
  a->Options |= ofSelectable;
  b->Options |= ofSelectable;
  g.tInsert(a);
  g.tInsert(b);
  g.SetCurrent(b, 0);
  Bytes bytes = Stored(&g);
  Bytes tail(bytes.end() - 2, bytes.end());
  // The current view is stored as its index in the group, low byte first; b went in second and has
  // index 2.
  EXPECT_EQ(tail, (Bytes{0x02, 0x00}));
  auto s = StreamOf(Put(&g));
  auto* loaded = dynamic_cast<tGroup*>(s->Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->IndexOf(loaded->Current), 2);
  // The selected flag is not among the stored state, so loading has to select the current view
  // again.
  EXPECT_TRUE(loaded->Current->GetState(sfSelected));
  DestroyView(loaded);
}

TEST_F(StreamTest, WindowAndScrollBarTails) {
  tWindow w(tRect{{1, 1}, {21, 11}}, "T", 4);
  auto* bar = w.StandardScrollBar(sbVertical);
  bar->SetParams(5, 0, 50, 10, 1);
  Bytes bytes = Stored(&w);
  Bytes tail(bytes.end() - 17, bytes.end());
  EXPECT_EQ(tail, (Bytes{0x0F, 0x01, 0x00, 0x01, 0x00, 0x15, 0x00, 0x0B, 0x00, 0x04, 0x00, 0x00,
                         0x00, 0x02, 0x00, 0x01, 'T'}));
  Bytes bar_bytes = Stored(bar);
  Bytes bar_tail(bar_bytes.end() - 25, bar_bytes.end());
  // The arguments of SetParams come first, as five 32-bit values with the low byte first and in
  // the order given, and five more bytes follow.
  EXPECT_EQ(bar_tail, (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0x1E,
                             0x1F, 0xB1, 0xFE, 0xB2}));
  auto s = StreamOf(Put(&w));
  auto* loaded = dynamic_cast<tWindow*>(s->Get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Title, "T");
  EXPECT_EQ(loaded->Number, 4);
  ASSERT_NE(loaded->Frame, nullptr);
  // The frame is stored as an index too. The scroll bar went in front of it, so it has index 2 and
  // First finds the bar.
  EXPECT_EQ(loaded->IndexOf(loaded->Frame), 2);
  auto* lbar = dynamic_cast<tScrollBar*>(loaded->First());
  ASSERT_NE(lbar, nullptr);
  EXPECT_EQ(lbar->Max, 50);
  DestroyView(loaded);
}

TEST_F(StreamTest, DamagedFormsGiveStreamErrors) {
  Bytes negative = kViewV2;
  negative[9] = 0xFF;
  negative[10] = 0xFF;  // width -1
  // Claims 0xFFFF subviews with no data behind the count. The other cases are a negative width, a
  // tag that names no view class, and a subview that ends after its name.
  Bytes huge_count = Cat({Named("tGroup"), kViewV2, {0xFF, 0xFF}});
  Bytes wrong_class = Cat({Named("tGroup"), kViewV2, {0x01, 0x00}, Named("tStream"), {0, 0}});
  Bytes cut = Cat({Named("tWindow"), kViewV2, {0x01, 0x00}, Named("tView")});
  for (const Bytes& b : {Cat({Named("tView"), negative}), huge_count, wrong_class, cut}) {
    auto s = StreamOf(b);
    EXPECT_THROW(s->Get(), core::EStreamException);
  }
}

TEST_F(StreamTest, PeerIndexOutsideTheGroupReadsAsNone) {
  auto s = StreamOf({0x05, 0x00, 0x00, 0x00});
  tView v(tRect{{0, 0}, {1, 1}});
  // Starts non-null, so the null below has to come from the call.
  tView* ref = &v;
  v.GetPeerViewPtr(*s, ref);
  EXPECT_EQ(ref, nullptr);
  tGroup g(tRect{{0, 0}, {1, 1}});
  // Reads the second index, 0. The first was 5, for a view that has no owner to look in.
  EXPECT_EQ(g.GetSubViewPtr(*s), nullptr);
}

}  // namespace
}  // namespace cellui
