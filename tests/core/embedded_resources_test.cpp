// The program's own resources: an object registered by a unit loads by name in any case, a
// missing one is nil or the message naming the program, and the stream over a resource is
// read-only and sized in 32 bits.
#include "core/embedded_resources.h"

#include <gtest/gtest.h>

#include <memory>

#include "object_stream_fixture.h"

namespace core::testing_support {
namespace {

class EmbeddedResourcesTest : public ObjectStreamTest {
 protected:
  void TearDown() override {
    UnregisterResource("ПРОБНЫЙДИАЛОГ", kObjectResourceType);
    UnregisterResource("BLOB", 6);
    ObjectStreamTest::TearDown();
  }
};

TEST_F(EmbeddedResourcesTest, RegisteredObjectLoadsByName) {
  TestItem item(1234);
  RegisterObjectResource("ПробныйДиалог", &item);
  std::unique_ptr<tSObject> object(Get(kMainInstance, "пробныйдиалог", false));
  auto* loaded = dynamic_cast<TestItem*>(object.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 1234);
  // The type is part of the name.
  EXPECT_EQ(GetStreamForLoadResource(kMainInstance, "ПРОБНЫЙДИАЛОГ", 6, false), nullptr);
  // The stream holds the object as Put wrote it.
  std::unique_ptr<tStream> stream(GetForLoad(kMainInstance, "ПРОБНЫЙДИАЛОГ", false));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 8 + 2 + 9 + 4);
}

TEST_F(EmbeddedResourcesTest, MissingResourceIsNilOrTheMessage) {
  EXPECT_EQ(Get(kMainInstance, "НЕТТАКОГО", false), nullptr);
  EXPECT_EQ(GetForLoad(kMainInstance, "НЕТТАКОГО", false), nullptr);
  const std::string expected =
      "Ресурс \"НЕТТАКОГО\" отсутствует в модуле \"" + ModuleFileName(kMainInstance) + "\".";
  EXPECT_FALSE(ModuleFileName(kMainInstance).empty());
  for (bool via_get : {false, true}) {
    try {
      if (via_get)
        Get(kMainInstance, "нетТакого", true);
      else
        tResourceStream stream(kMainInstance, kObjectResourceType, "нетТакого");
      ADD_FAILURE();
    } catch (const EError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
}

TEST_F(EmbeddedResourcesTest, StreamIsReadOnlyAndSizedIn32Bits) {
  // Beyond what 16 bits could hold.
  std::string bytes(70000, 'x');
  bytes.back() = 'z';
  RegisterResource("blob", 6, bytes);
  tResourceStream stream(kMainInstance, 6, "Blob");
  EXPECT_EQ(stream.GetSize(), 70000);
  stream.Seek(69999);
  EXPECT_EQ(stream.ReadU8(), 'z');
  EXPECT_EQ(StatusOf([&] { stream.ReadU8(); }), stReadError);
  EXPECT_EQ(StatusOf([&] { stream.Seek(70001); }), stReadError);
  EXPECT_EQ(StatusOf([&] { stream.WriteU8(1); }), stWriteError);
  // The bytes stay with the stream when the resource goes.
  UnregisterResource("BLOB", 6);
  EXPECT_FALSE(ResourceExists(kMainInstance, "blob", 6));
  stream.Seek(0);
  EXPECT_EQ(stream.ReadU8(), 'x');
}

}  // namespace
}  // namespace core::testing_support
