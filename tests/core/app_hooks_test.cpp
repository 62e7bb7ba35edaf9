// Application hooks: raises announced as an application event (once, even when a handler
// raises), the earlier hook still called, the cache following the handlers, the quiet
// shut-down and import names.
#include "core/app_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/named_events.h"
#include "core/sobject.h"
#include "runtime_fixture.h"

namespace core {
namespace {

std::vector<std::string> g_seen;
int g_earlier_calls = 0;

class AppHooksTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
    g_seen.clear();
    g_earlier_calls = 0;
    counting_.emplace([](const Exception& e, const void* a) {
      ++g_earlier_calls;
      if (kept_) kept_(e, a);
    });
    kept_ = counting_->Earlier();
    InitAppHooks();
  }
  void TearDown() override {
    DoneAppHooks();
    counting_.reset();
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }
  // The hook the application hooks find in force, counting its calls; between the runtime's
  // and theirs, so installed in this order.
  std::optional<ScopedHook<&SetPreRaiseHook>> counting_;
  static inline PreRaiseHook kept_ = nullptr;
};

void Record(tEventCall& call) {
  g_seen.push_back(static_cast<tEvent_AppException*>(call.Data)->Error->Message());
}

void RecordAndRaise(tEventCall& call) {
  Record(call);
  Raise(EError("из обработчика"));
}

TEST_F(AppHooksTest, EveryRaiseIsAnnouncedAndTheEarlierHookRuns) {
  EXPECT_THROW(Raise(EError("первая")), EError);  // nobody listens yet
  InstallAppEventHandler(kEvAppException, Proc2EventHandler(&Record));
  EXPECT_THROW(Raise(EError("вторая")), EError);
  RemoveAppEventHandler(kEvAppException, Proc2EventHandler(&Record));
  EXPECT_THROW(Raise(EError("третья")), EError);
  EXPECT_EQ(g_seen, std::vector<std::string>{"вторая"});
  EXPECT_EQ(g_earlier_calls, 3);
}

TEST_F(AppHooksTest, RaiseInsideAHandlerIsNotAnnouncedAgainAndIsDropped) {
  InstallAppEventHandler(kEvAppException, Proc2EventHandler(&RecordAndRaise));
  try {
    Raise(EError("исходная"));
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "исходная");
  }
  EXPECT_EQ(g_seen, std::vector<std::string>{"исходная"});
  // The handler's own raise passes the whole hook by, the earlier one included.
  EXPECT_EQ(g_earlier_calls, 1);
}

TEST_F(AppHooksTest, ShutDownRaisesEAppShutDown) {
  EXPECT_THROW(ShutDownApp(), EAppShutDown);
}

class Named : public tSObject {
 public:
  explicit Named(int mode) : mode_(mode) {}
  void DispatchById(tMessage& m) override {
    if (m.MessageId != kMsgGetImportName) return;
    if (mode_ == 1) {
      auto* buffer = static_cast<uint8_t*>(m.Extra);
      buffer[0] = 5;
      std::memcpy(buffer + 1, "Имя.1", 5);
    }
    if (mode_ == 2) m.Extra = nullptr;
    ClearMessage(m);
  }

 private:
  int mode_;
};

TEST_F(AppHooksTest, ImportName) {
  struct Case {
    int mode;
    const char* name;
  };
  for (const Case& c : {Case{0, ""}, Case{1, "Имя.1"}, Case{2, ""}}) {
    Named object(c.mode);
    std::string name = "old";
    GetImportName(&object, name);
    EXPECT_EQ(name, c.name) << c.mode;
  }
  TObject plain;
  std::string name = "old";
  GetImportName(&plain, name);
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace core
