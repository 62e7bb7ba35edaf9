#include "core/scoped_hook.h"
#include "view_fixture.h"

namespace cellui {
namespace {

using testing_support::ViewTest;

// The prepare hook (the project services' check that source and target are there) decides
// whether an export may start; without one every export may.
struct Seen {
  tExport* target = nullptr;
  core::tSObject* source = nullptr;
  bool answer = true;
};
Seen* g_seen = nullptr;
bool Prepare(tExport* target, core::tSObject* source, void*) {
  g_seen->target = target;
  g_seen->source = source;
  return g_seen->answer;
}

using ExportBaseTest = ViewTest;

TEST_F(ExportBaseTest, ThePrepareHookDecidesWhetherTheExportStarts) {
  InitExportUnit();
  tDummyExport target;
  core::tSObject source;
  EXPECT_TRUE(target.PrepareForImport(&source)) << "no hook installed";
  Seen seen;
  g_seen = &seen;
  core::ScopedHook<&SetExportHooks> hooks(tExportHooks{&Prepare, nullptr});
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    seen = Seen{};
    seen.answer = answer;
    EXPECT_EQ(target.PrepareForImport(&source), answer);
    EXPECT_EQ(seen.target, &target);
    EXPECT_EQ(seen.source, &source);
  }
  g_seen = nullptr;
  DoneExportUnit();
}

}  // namespace
}  // namespace cellui
