// Embedded blocks written through a document's write method: their lines for streams of the
// sizes where the base64 lines break, the ids of two pictures, and the temporary files behind
// the ids.
#include <gtest/gtest.h>

#include "reportwriter/embed_binary.h"
#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

std::string& Written() {
  static std::string text;
  return text;
}
void Collect(std::string_view text) { Written().append(text); }

class EmbedBinaryTest : public ReportWriterTest {
 protected:
  void SetUp() override {
    ReportWriterTest::SetUp();
    Written().clear();
    doc_ = std::make_unique<print::grTAbsDoc>(print::grTAbsDoc::tPageEvent(),
                                              print::grTAbsDoc::tWriteString::FromProc(&Collect));
  }
  void TearDown() override {
    doc_.reset();
    ReportWriterTest::TearDown();
  }
  std::string Embed(size_t size, std::string* ref = nullptr) {
    core::Owned<core::tStream> stream(new core::tRamStream(1, 4096));
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    if (size != 0) stream->WriteRaw(bytes.data(), size);
    Written().clear();
    const std::string name = EmbedBinaryStream(doc_.get(), *stream);
    if (ref != nullptr) *ref = name;
    return Written();
  }

  std::unique_ptr<print::grTAbsDoc> doc_;
};

// The block's lines without their CR LF, the id replaced by "ID".
std::vector<std::string> BlockLines(const std::string& text, const std::string& id) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = text.substr(at, end - at);
    if (line == "#CNT" + id + "#") line = "#CNTID#";
    lines.push_back(line);
  }
  EXPECT_EQ(at, text.size()) << "the block does not end with CR LF";
  return lines;
}

TEST_F(EmbedBinaryTest, BlocksBreakTheirBase64IntoLinesOf76) {
  new thEmbedBinaryToPlaneText(doc_.get());
  new thgrdocGetWriteString(doc_.get());
  struct Case {
    size_t size;
    size_t data_lines;
    std::vector<size_t> lengths;  // of the data lines, by position from the end
  } cases[] = {
      {0, 0, {}},
      {57, 2, {0, 76}},   // a multiple of 57 ends with an empty data line
      {1024, 18, {76}},   // 18 full lines, the last ending "=="
      {1025, 19, {4, 76}},  // the second piece of one byte: one line of 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string ref;
    const std::string text = Embed(c.size, &ref);
    ASSERT_EQ(ref.substr(0, 10), "%EMBEDED%\\");
    const std::string id = ref.substr(10);
    const std::vector<std::string> lines = BlockLines(text, id);
    ASSERT_EQ(lines.size(), c.data_lines + 2);
    EXPECT_EQ(lines.front(), "#CNTID#");
    EXPECT_EQ(lines.back(), "#END#");
    // Every line holds whole groups of four, so each decodes on its own.
    std::string decoded;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      ASSERT_TRUE(lines[i].starts_with("#BIN") && lines[i].ends_with("#")) << lines[i];
      decoded += print::Base64Decode(lines[i].substr(4, lines[i].size() - 5));
    }
    for (size_t k = 0; k < c.lengths.size(); ++k)
      EXPECT_EQ(lines[lines.size() - 2 - k].size(), c.lengths[k] + 5) << k;
    if (c.size == 1024) {
      EXPECT_TRUE(lines[18].ends_with("==#"));
      for (size_t i = 1; i <= 18; ++i) EXPECT_EQ(lines[i].size(), 81u);
    }
    if (c.size == 1025) {
      EXPECT_TRUE(lines[19].ends_with("==#"));
    }
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    EXPECT_EQ(decoded, bytes);
  }
}

TEST_F(EmbedBinaryTest, TwoPicturesGetTwoIdsOfTemporaryFilesThatGoWithTheDocument) {
  auto* embedder = new thEmbedBinaryToPlaneText(doc_.get());
  new thgrdocGetWriteString(doc_.get());
  std::string first, second;
  Embed(10, &first);
  Embed(10, &second);
  EXPECT_NE(first, second);
  const std::vector<std::string> files = embedder->TempNames();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    EXPECT_TRUE(core::FileExists(f)) << f;
    EXPECT_EQ(core::GetTempDir(), f.substr(0, core::GetTempDir().size()));
  }
  EXPECT_TRUE(first.ends_with(files[0].substr(files[0].find_last_of("\\/") + 1)));
  doc_.reset();  // the embedder closes with its document
  for (const std::string& f : files) EXPECT_FALSE(core::FileExists(f)) << f;
}

TEST_F(EmbedBinaryTest, ADocumentWithoutAWriteMethodGetsNoBlock) {
  new thEmbedBinaryToPlaneText(doc_.get());  // nobody answers for the write method
  std::string ref = "x";
  EXPECT_EQ(Embed(100, &ref), "");
  EXPECT_EQ(ref, "");
}

}  // namespace
}  // namespace reportwriter::testing
