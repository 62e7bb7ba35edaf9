/*
 * Checks how renderers save a document and keep their page settings. BraceRender is a minimal
 * stream renderer: TextOut hands its text to Put, and SaveToFile writes the collected body between
 * header and footer. The saving tests install a MemoryEnv, or a FaultEnv around one, as the
 * current environment, and read the outcome straight from memory. The last test follows
 * orientation, scale and line spacing through tCanvasRender.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

// A document format of braces around its body.
class BraceRender : public tAStreamRender {
 public:
  uint8_t GetOrientation() override { return 0; }
  void SetOrientation(uint8_t) override {}
  void GetResolution(int32_t* x, int32_t* y) override { *x = *y = 1440; }
  void GetPixSize(int32_t* w, int32_t* h) override { *w = *h = 1000; }
  void GetSize(int32_t* w, int32_t* h) override { *w = *h = 18; }
  void StretchDraw(const core::TRect&, const tBitmap&, int32_t) override {}
  // Position and width are dropped, so the saved bytes depend on the text and the order of calls
  // alone.
  void TextOut(int32_t, int32_t, long double, std::string_view text) override { Put(text); }
  std::string GetHeader() override { return "{"; }
  std::string GetFooter() override { return "}"; }
};

using RenderersTest = cellui::testing_support::AppTest;

TEST_F(RenderersTest, ADocumentFormatSavesHeaderBodyAndFooter) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  const struct {
    size_t body;  // bytes of body
  } cases[] = {{0}, {3}, {200000}};
  for (const auto& c : cases) {
    BraceRender render;
    EXPECT_FALSE(render.IsGraphic());
    std::string body;
    for (size_t i = 0; i < c.body; ++i) body += char('a' + i % 26);
    // The body goes in by pieces of 1000 bytes: 200000 bytes take 200 calls, and an empty body
    // takes none.
    for (size_t at = 0; at < body.size(); at += 1000)
      render.TextOut(0, 0, 1, std::string_view(body).substr(at, 1000));
    render.SaveToFile("/doc.rtf");
    std::string saved;
    const uint32_t error = platform::ReadWholeFile(env, "/doc.rtf", &saved);
    if (c.body == 0) {
      // Code 2 means the file was not found: not even a bare "{}" may be written.
      EXPECT_EQ(error, 2u) << "an empty body writes nothing";
    } else {
      ASSERT_EQ(error, 0u);
      EXPECT_EQ(saved, "{" + body + "}");
    }
    env.DeleteFile("/doc.rtf");
  }
}

TEST_F(RenderersTest, ADocumentThatFailsToBeSavedLeavesTheOldOneWhole) {
  platform::MemoryEnv env;
  env.MakeDirectories("/w");
  platform::FaultEnv faults(&env);
  platform::ScopedEnv scoped(&faults);
  const std::string body(150000, 'b');
  const struct {
    const char* name;
    platform::FaultEnv::Op op;  // kCount: the disk fills half way
  } cases[] = {{"disk full", platform::FaultEnv::Op::kCount},
               {"sync", platform::FaultEnv::Op::kSync},
               {"replace", platform::FaultEnv::Op::kRename}};
  auto names = [&env] {
    std::vector<platform::DirEntry> entries;
    env.ListDirectory("/w", &entries);
    std::vector<std::string> found;
    for (const auto& e : entries) found.push_back(e.name);
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old document is written through env, below the fault layer, so the setup can't use up
    // the fault meant for SaveToFile.
    ASSERT_EQ(platform::WriteWholeFile(env, "/w/doc.rtf", "old document"), 0u);
    BraceRender render;
    render.TextOut(0, 0, 1, body);
    // Room for 75000 of the 150000 body bytes makes the save break off midway. The other cases
    // fail the first sync or rename with code 29.
    if (c.op == platform::FaultEnv::Op::kCount)
      faults.DiskFullAfter(int64_t(body.size() / 2));
    else
      faults.FailNth(c.op, 1, 29);
    EXPECT_THROW(render.SaveToFile("/w/doc.rtf"), core::EStreamException);
    faults.DiskFullAfter(-1);
    faults.FailNth(c.op == platform::FaultEnv::Op::kCount ? platform::FaultEnv::Op::kWrite : c.op,
                   0, 0);
    std::string saved;
    ASSERT_EQ(platform::ReadWholeFile(env, "/w/doc.rtf", &saved), 0u);
    // The cut keeps a failure message short and still exposes a new document, since the old text
    // has only 12 bytes.
    EXPECT_EQ(saved.substr(0, 40), "old document");
    // A temporary file left behind by the failed save would show up as a second name.
    EXPECT_EQ(names(), std::vector<std::string>{"doc.rtf"});
  }
  // Saved whole, it takes the old one's place.
  BraceRender render;
  render.TextOut(0, 0, 1, body);
  render.SaveToFile("/w/doc.rtf");
  std::string saved;
  ASSERT_EQ(platform::ReadWholeFile(env, "/w/doc.rtf", &saved), 0u);
  EXPECT_TRUE(saved == "{" + body + "}");
  EXPECT_EQ(names(), std::vector<std::string>{"doc.rtf"});
}

TEST_F(RenderersTest, CanvasRenderersKeepANewOrientationEvenWhenItsHandlerRaises) {
  tCanvasRender render;
  int32_t w = 0, h = 0;
  render.GetPixSize(&w, &h);
  // This is A4 at 300 dots per inch: 210 / 25.4 * 300 is about 2480 and 297 / 25.4 * 300 about
  // 3508.
  EXPECT_EQ(w, 2480);
  EXPECT_EQ(h, 3508);
  render.OnChangeOrientation = [](tARender*, uint8_t) { core::Raise(core::EError("refused")); };
  EXPECT_THROW(render.SetOrientation(1), core::EError);
  EXPECT_EQ(render.GetOrientation(), 1);
  render.GetPixSize(&w, &h);
  EXPECT_EQ(w, 3508);
  EXPECT_EQ(h, 2480);
  render.PageScale = 2;
  int32_t x = 0, y = 0;
  render.GetResolution(&x, &y);
  EXPECT_EQ(x, 600);
  // At scale 2 the resolution is 600, so 300 pixels are stored as 300 / 600 = 0.5 and come back as
  // 300.
  render.SetInterLine(kInterLinePixels, 300);
  EXPECT_EQ(render.InterLine, 0.5L);
  EXPECT_EQ(render.GetInterLine(kInterLinePixels), 300);
}

}  // namespace
}  // namespace print
