// The layer's tests: a fixture with the core's object streams and the layer started, a memory
// stream to write into, and a scratch directory.
#ifndef TESTS_DBLAYER_DBLAYER_FIXTURE_H_
#define TESTS_DBLAYER_DBLAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/collections.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/scoped_hook.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "dblayer/settings.h"
#include "engine/context.h"
#include "tests/core/runtime_fixture.h"
#include "tests/platform/test_support.h"

namespace dblayer::testing {

// Text written as UTF-8 source (the tools speak UTF-8; the narrow literals here are CP866).
inline std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

using Bytes = std::vector<uint8_t>;

class DbLayerTest : public core::testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    InitDbLayer();
  }
  void TearDown() override {
    DoneDbLayer();
    SetKeyRotations(kDefaultKeyRotations);
    SetOperationPasswordConstant(kDefaultOperationPasswordConstant);
    SetConstOpenOverride(0);
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    RuntimeTest::TearDown();
  }

  // Every byte of a file; none when it cannot be read. Read past the share modes: a program
  // of the test may hold it open still, as one that just answered does.
  static Bytes FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Every byte of a stream.
  static Bytes Contents(core::tStream& s) {
    Bytes bytes(static_cast<size_t>(s.GetSize()));
    s.Seek(0);
    if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
    return bytes;
  }
  static core::Owned<core::tStream> MemoryStream(const Bytes& bytes = {}) {
    core::Owned<core::tStream> s(new core::tRamStream(1, 4096));
    if (!bytes.empty()) s->WriteRaw(bytes.data(), bytes.size());
    s->Seek(0);
    return s;
  }
  // The description as its file holds it.
  static Bytes Written(TSchemaDef& def) {
    core::Owned<core::tStream> s = MemoryStream();
    SchemaDefToStream(def, s.get());
    return Contents(*s);
  }

  platform::testing::TempDir dir_;
};

// The engine started for a test as one station (the layer's start prepared the transaction
// manager); Stop reports what is left open, which ends the transactions, and shuts the engine.
struct EngineRun {
  engine::INIT init;
  engine::tZnContext* context = nullptr;

  void Start(const std::string& temp, const std::string& trans, uint16_t mode) {
    init.temp_directory = temp;
    init.trans_directory = trans;
    init.mode = mode;
    ASSERT_EQ(engine::znCreate(context), 0);
    ASSERT_EQ(engine::znInit(context, &init), 0);
  }
  void Stop() {
    ShowLeakObjects();
    engine::znShut(context);
  }
};

// The message of the EError `f` raises; empty when it raises none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const core::Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace dblayer::testing

#endif  // TESTS_DBLAYER_DBLAYER_FIXTURE_H_
