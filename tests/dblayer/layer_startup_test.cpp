// The layer's start-up table: its order, a second start that changes nothing, and the stream
// classes it makes loadable.
#include "core/stream_registry.h"
#include "dblayer/bound_record.h"
#include "dblayer/codifier.h"
#include "dblayer/compound_record.h"
#include "dblayer/db_stat.h"
#include "dblayer/dblayer.h"
#include "dblayer/engine_start.h"
#include "dblayer/field_text.h"
#include "dblayer/field_types.h"
#include "dblayer/layer_startup.h"
#include "dblayer/schema.h"
#include "dblayer/sub_scan.h"
#include "dblayer/tab_select.h"
#include "dblayer/trans_man.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

// The object core alone: the layer's classes come only from the start-up under test.
class LayerStartUpTest : public core::testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
  }
  void TearDown() override {
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    RuntimeTest::TearDown();
  }
};

std::string Marked(const void*, uint16_t, uint32_t, std::string_view, uint32_t) { return "marked"; }

TEST_F(LayerStartUpTest, TheUnitsInTheirOrder) {
  std::vector<std::pair<int, std::string_view>> seen;
  for (const tStartUpUnit& u : LayerStartUpUnits()) seen.emplace_back(u.Order, u.Name);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string_view>>{
                      {53, "Type2Str"}, {54, "IntData"}, {74, "znDescr"}, {77, "IntData4"},
                      {99, "TimeSync"}, {100, "Zn_Init"}, {101, "TransMan"}, {107, "Changer"},
                      {108, "DBUtils"}, {109, "DBStat"}}));
}

TEST_F(LayerStartUpTest, ASecondStartChangesNothingAndTheLastEndUndoes) {
  LayerStartUp();
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(ValueToText(ftAsciz, "ab", 2, 0, {}, 0), "ab");
  EXPECT_EQ(GetConverter(8), GetConverter(0));
  // What the first start set up is left as it is now by the second.
  SetConverter(ftAsciz, Marked);
  LayerStartUp();
  EXPECT_EQ(GetConverter(ftAsciz), &Marked);
  EXPECT_EQ(TransState(), 2);
  LayerShutDown();
  EXPECT_EQ(TransState(), 2);
  LayerShutDown();
  EXPECT_EQ(TransState(), 0);
  InitConverters();
}

TEST_F(LayerStartUpTest, TheLayerStartRunsTheTableOnceForEveryCaller) {
  InitDbLayer();
  EXPECT_EQ(TransState(), 2);
  EXPECT_EQ(core::FindStreamClass(std::string_view("tTabSelect")), tTabSelect::StaticClass());
  EXPECT_EQ(core::FindStreamClass(std::string_view("tCode")), tCode::StaticClass());
  // The statistics hook the engine's start record.
  tEvent_ConfigureZnInit e;
  core::SendEvent(core::GetAppEventList(), kEvConfigureZnInit, &e);
  EXPECT_EQ(e.Init.event_handler.routine, &Proto);
  // A second caller registers nothing twice (a class registered again would raise).
  InitDbLayer();
  DoneDbLayer();
  EXPECT_EQ(TransState(), 2);
  DoneDbLayer();
  EXPECT_EQ(TransState(), 0);
  tEvent_ConfigureZnInit after;
  core::SendEvent(core::GetAppEventList(), kEvConfigureZnInit, &after);
  EXPECT_FALSE(after.Init.event_handler);
}

TEST_F(LayerStartUpTest, EachListedClassLoadsFromAStream) {
  LayerStartUp();
  const struct {
    int16_t id;
    const core::TMetaClass* cls;
  } listed[] = {
      {1287, tGRecord::StaticClass()},         {1240, tRecord::StaticClass()},
      {1242, tMemRecord::StaticClass()},       {1002, tpSchemaField::StaticClass()},
      {1008, TpSchemaSpecField::StaticClass()}, {1003, TpSchemaDiapField::StaticClass()},
      {1004, TpSchemaRealField::StaticClass()}, {1005, TSubSchema::StaticClass()},
      {1007, tpSubSchemaField::StaticClass()}, {1235, tSRecord::StaticClass()},
  };
  for (const auto& c : listed) {
    EXPECT_EQ(core::FindStreamClass(c.id), c.cls) << c.id;
    EXPECT_EQ(core::FindStreamClass(std::string_view(c.cls->name)), c.cls) << c.id;
  }
  // The description reads itself, and the walk's objects are never stored.
  for (const char* other :
       {"TSchemaDef", "tSubScanner", "thScanEntities", "thSelector", "tTabSelect", "tCode"})
    EXPECT_EQ(core::FindStreamClass(std::string_view(other)), nullptr) << other;
  // A record stored and loaded back.
  core::Owned<tMemRecord> r(new tMemRecord(1, "R", "R"));
  r->AddField(ftLongInt, 4, "N");
  r->AllocateRecord();
  r->SetAsInteger("N", 5);
  core::Owned<core::tStream> s(new core::tRamStream(1, 4096));
  s->Put(r.get());
  s->Seek(0);
  core::Owned<core::tSObject> back(s->Get());
  auto* loaded = dynamic_cast<tMemRecord*>(back.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetAsInteger("N"), 5);
  LayerShutDown();
}

}  // namespace
}  // namespace dblayer::testing
