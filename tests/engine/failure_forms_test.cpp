// The public answers of routines whose failures cross both forms below the bracket (raised
// and returned codes): each failure keeps its result code, and damage found on the way keeps
// its line in the program log.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "engine/key_search.h"
#include "engine/result_logic.h"
#include "engine/table_api.h"
#include "engine/table_verify.h"
#include "tests/engine/search_fixture.h"

namespace engine {
namespace {

class FailureFormsTest : public testing::SearchTest {
 protected:
  // A table of 20 records with changes in its log, closed.
  void Make(const std::string& name) {
    std::map<uint32_t, testing::Rec> model;
    Build(name, 20, 8, 7, model);
    amTableClose(handles_.back());
    handles_.pop_back();
  }
  // Runs `routine` with the program log caught.
  tZnResult Logged(const std::function<tZnResult()>& routine, std::string& log) {
    core::ScopedHook<&core::SetLogHook> logged(core::LogHook{
        [](void* text, std::string_view line) { *static_cast<std::string*>(text) += line; },
        &log});
    return routine();
  }
};

TEST_F(FailureFormsTest, EachFailureKeepsItsResultCodeAndItsLogLine) {
  struct Case {
    const char* what;
    std::function<tZnResult()> run;
    tZnResult expected;
    const char* log;  // the start of the program log, or empty for none
  };
  const Case cases[] = {
      {"a sort by a key the table lacks",
       [this]() -> tZnResult {
         tTableHandle h = nullptr;
         EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
         std::unique_ptr<tReqResult> all, sorted;
         EXPECT_EQ(amCreateRecPhotoSAB(nullptr, all, **h), 0);
         const tZnResult rc = znSortResultsByUser(sorted, all.get(), {{9, 0}}, nullptr, 0);
         all.reset();
         amTableClose(h);
         return rc;
       },
       -kZnBadKeyNumber, ""},
      {"a unique lookup of a record number past the last",
       [this]() -> tZnResult {
         tTableHandle h = nullptr;
         EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
         uint32_t reference = 0, number = 999;
         const tZnResult rc = static_cast<tZnResult>(znRecordByUniq(nullptr, h, 0, reference, &number));
         amTableClose(h);
         return rc;
       },
       0, ""},
      {"a unique lookup by an element the table lacks",
       [this]() -> tZnResult {
         tTableHandle h = nullptr;
         EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmShared), 0);
         uint32_t reference = 0, number = 1;
         const tZnResult rc = static_cast<tZnResult>(znRecordByUniq(nullptr, h, 9, reference, &number));
         amTableClose(h);
         return rc;
       },
       -kZnBadOperand, ""},
      {"a check of a constant part whose checksum is wrong",
       [this]() -> tZnResult {
         tTableHandle h = nullptr;
         EXPECT_EQ(amTableOpen(Path("T"), "", "", h, kOmWriteAll), 0);
         tTab& tab = **h;
         tab.SetConstPart(tab.ConstRecords(), tab.DataLength(), tab.ConstSurrogate(),
                          tab.ConstCrc() ^ 1);
         EXPECT_EQ(tab.VetlanDataHead(), 0);
         amTableClose(h);
         return znTableVerify(Path("T"), "", "", 0);
       },
       -kZnBadDataFile, "ZARNEX: damaged data, error 12, found at table_verify.cpp:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make("T");
    ASSERT_EQ(znTableVerify(Path("T"), "", "", 0), 0);
    std::string log;
    EXPECT_EQ(Logged([&] { return c.run(); }, log), c.expected);
    if (*c.log == 0) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(log.rfind(c.log, 0), 0u) << log;
      EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // one line
    }
    ASSERT_EQ(znDropTable(Path("T"), "", ""), 0);
  }
}

}  // namespace
}  // namespace engine
