/*
 * Runs whole print jobs through a TPrinter on the file back end and checks what reaches the memory
 * file system. BeginDoc opens a job, BeforeDraw comes before the drawing of each page, and EndDoc
 * writes the PDF to the back end's path. A job with nothing drawn, or one ended by Abort, leaves
 * no file.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping matches are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PdfPagesTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseDrawingCaches(); }
};

TEST_F(PdfPagesTest, AGraphicJobOnTheFileDeviceWritesItsPagesOnly) {
  platform::MemoryEnv memory;
  platform::ScopedEnv scoped(&memory);
  tFileBackEnd back_end("/job.pdf");
  TPrinter printer(&back_end);
  EXPECT_EQ(printer.Printers(), std::vector<std::string>{"file:"});
  // Nothing drawn: no page, nothing written.
  printer.BeginDoc();
  printer.EndDoc();
  EXPECT_EQ(memory.FileData("/job.pdf"), nullptr);

  printer.BeginDoc();
  printer.BeforeDraw();
  back_end.Pages()->TextOut(300, 300, tFontInfo(), "PORTRAIT");
  tBitmap picture;
  picture.Width = 2;
  picture.Height = 1;
  picture.Pixels = {0xFFFF0000, 0xFF0000FF};
  back_end.Pages()->DrawPicture(core::Rect(10, 20, 110, 70), picture, 180);
  // The new orientation applies to the page begun by the next BeforeDraw; the page already drawn
  // keeps its portrait box.
  printer.SetOrientation(kLandscape);
  printer.BeforeDraw();
  back_end.Pages()->TextOut(600, 450, tFontInfo(), "LANDSCAPE");
  printer.EndDoc();
  const std::vector<uint8_t>* written = memory.FileData("/job.pdf");
  ASSERT_NE(written, nullptr);
  const std::string pdf(written->begin(), written->end());
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // The character after /Page is part of the search, so that the /Pages node of the page tree is
  // not counted.
  EXPECT_EQ(Count(pdf, "/Type /Page\n") + Count(pdf, "/Type /Page "), 2u);
  // Each page has its own box: portrait, then landscape.
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 595.275591 841.889764 ]"), std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 841.889764 595.275591 ]"), std::string::npos);
}

TEST_F(PdfPagesTest, AnAbortedGraphicJobWritesNothing) {
  platform::MemoryEnv memory;
  platform::ScopedEnv scoped(&memory);
  tFileBackEnd back_end("/job.pdf");
  TPrinter printer(&back_end);
  printer.BeginDoc();
  printer.BeforeDraw();
  back_end.Pages()->TextOut(0, 0, tFontInfo(), "X");
  printer.Abort();
  EXPECT_FALSE(printer.Printing);
  EXPECT_EQ(memory.FileData("/job.pdf"), nullptr);
}

}  // namespace
}  // namespace print
