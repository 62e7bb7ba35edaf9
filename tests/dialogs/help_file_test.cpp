// Help files: the stored bytes of a compiled two-topic file, folding of paragraphs around
// cross references, the screen table, and damaged files read as the invalid topic.
#include "dialogs/help_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/collections.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/stream_registry.h"
#include "core/unfreed_memory.h"

namespace dialogs {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixture source of tests/dialogs/help_source.txt; sources are UTF-8.
constexpr char8_t kSourceText[] = u8"; Two topics for the help tests.\n.topic 1\nСм. {Тема:2}, и всё.\n\n"
                                  u8".topic 2\n Строка\n";
// The source is UTF-8 in a char8_t array, so the cast is needed to view it as char. The minus 1
// drops the closing NUL, which would otherwise be compiled as text.
const std::string_view kSource(reinterpret_cast<const char*>(kSourceText), sizeof kSourceText - 1);

class HelpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::InitNamedEvents();
    core::InitObjectStreams();
    InitHelpFile();
  }
  void TearDown() override {
    core::DoneObjectStreams();
    core::DoneNamedEvents();
  }
  // The bytes go in through a write, which leaves the position at the end, so the stream is
  // rewound for the reader to start at the header. Empty input skips the write and gives a stream
  // of size 0.
  static std::unique_ptr<core::tRamStream> StreamOf(const Bytes& b) {
    auto s = std::make_unique<core::tRamStream>(16, 1024);
    if (!b.empty()) s->WriteRaw(b.data(), b.size());
    s->Seek(0);
    return s;
  }
  // Reads from offset 0 whatever the position was, and leaves the stream at its end.
  static Bytes BytesOf(core::tStream& s) {
    Bytes b(size_t(s.GetSize()));
    s.Seek(0);
    if (!b.empty()) s.ReadRaw(b.data(), b.size());
    return b;
  }
  static Bytes Compiled() {
    core::tRamStream out(16, 1024);
    CompileHelpSource(kSource, out);
    return BytesOf(out);
  }
  static void Append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
  // Every line of a topic at a width.
  static std::vector<std::string> Lines(THelpTopic& t, int16_t width) {
    // The width must be set before the lines are counted, because folding decides how many there
    // are. Lines are numbered from 1.
    t.SetWidth(width);
    std::vector<std::string> lines;
    for (int i = 1, n = t.NumLines(); i <= n; ++i) lines.push_back(t.GetLine(i));
    return lines;
  }
  // The caller owns the topic that GetTopic returns, so it is freed here and the text goes back as
  // a copy. A topic without paragraphs gives an empty string.
  static std::string FirstText(THelpFile& f, int n) {
    std::unique_ptr<THelpTopic> t(f.GetTopic(n));
    return t->Paragraphs().empty() ? "" : t->Paragraphs()[0].Text;
  }
};

const std::string kInvalid = std::string("\r ") + kNoHelpTopicText;

TEST_F(HelpFileTest, CompiledTwoTopicFileHasFixedBytes) {
  // After the four signature bytes come two little-endian numbers: the file size less 8 (137 - 8 =
  // 129 = 0x81) and the offset of the index, 102.
  Bytes want = {'F', 'B', 'H', 'F', 0x81, 0, 0, 0, 102, 0, 0, 0};
  const Bytes graph = {0xD4, 0x02, 0x96, 0x49, 0, 0, 0, 0, 0xFF, 0xFF};
  // Topic 1 at 12: a folded paragraph, an empty line, a reference to 2 at offset 5, length 4.
  want.insert(want.end(), graph.begin(), graph.end());
  Append(want, "\x0aTHelpTopic");
  // Two paragraphs, then the first one's size 17 and its fold flag 1. The explicit length 5 keeps
  // the zero bytes, at which a plain literal would end. Size 17 also means one byte per Cyrillic
  // letter in the stored text, although the source is UTF-8.
  Append(want, std::string("\x02\x00\x11\x00\x01", 5));
  Append(want, "См. Тема, и всё.\r");
  // The empty line is a paragraph of size 1, flag 0, holding just a carriage return. Then follow
  // one reference, its topic 2, offset 5 and length 4. Offsets count from 1: the four characters
  // "См. " come before "Тема".
  Append(want, std::string("\x01\x00\x00\r\x01\x00\x02\x00\x05\x00\x04", 11));
  // Topic 2 at 66: one paragraph kept as it stands.
  want.insert(want.end(), graph.begin(), graph.end());
  Append(want, "\x0aTHelpTopic");
  Append(want, std::string("\x01\x00\x08\x00\x00", 5));
  Append(want, " Строка\r");
  Append(want, std::string("\x00\x00", 2));
  // The index at 102: topics 0 (none), 1 and 2.
  want.insert(want.end(), graph.begin(), graph.end());
  Append(want, "\x0atHelpIndex");
  // Three entries of four bytes each: 0 for no topic, then 12 and 66 (0x42), where the two topics
  // above begin.
  Append(want, std::string("\x03\x00\x00\x00\x00\x00\x0C\x00\x00\x00\x42\x00\x00\x00", 14));
  ASSERT_EQ(want.size(), 137u);
  EXPECT_EQ(Compiled(), want);

  THelpFile f(StreamOf(want).release());
  std::unique_ptr<THelpTopic> t(f.GetTopic(1));
  EXPECT_EQ(Lines(*t, 40), (std::vector<std::string>{"См. Тема, и всё.", ""}));
  EXPECT_EQ(FirstText(f, 2), " Строка\r");
  EXPECT_FALSE(f.Modified());
}

TEST_F(HelpFileTest, TopicNumbersWithoutAnEntryGiveTheInvalidTopic) {
  THelpFile f(StreamOf(Compiled()).release());
  // Topic 0 has an entry, but its offset is 0; 3 and 100 lie beyond the three entries and -1
  // before them.
  for (int n : {0, 3, 100, -1}) EXPECT_EQ(FirstText(f, n), kInvalid) << n;
  EXPECT_EQ(kInvalid.size(), 27u);
}

// A folded line keeps its trailing blank, so "aaaa bbbb " fills the width of 10 exactly. A word
// longer than the width is cut at the width, a carriage return ends a line early, and unfolded
// text ignores the width.
TEST_F(HelpFileTest, FoldingKeepsReferencesWhole) {
  struct Case {
    std::string text;
    bool wrap;
    int16_t width;
    uint16_t ref_offset;
    uint8_t ref_length;
    std::vector<std::string> lines;
  } cases[] = {
      {"aaaa bbbb cccc", true, 10, 0, 0, {"aaaa bbbb ", "cccc"}},
      {"abcdefghijkl", true, 5, 0, 0, {"abcde", "fghij", "kl"}},
      // The break falls inside "Ref Name": the line runs on over the comma and the blank.
      {"see Ref Name, more", true, 10, 5, 8, {"see Ref Name, ", "more"}},
      {"one\rtwo three\r", true, 40, 0, 0, {"one", "two three"}},
      {"not folded at all", false, 5, 0, 0, {"not folded at all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    THelpTopic t;
    t.AddParagraph(c.text, c.wrap);
    if (c.ref_length != 0) t.AddCrossRef(7, c.ref_offset, c.ref_length);
    EXPECT_EQ(Lines(t, c.width), c.lines);
  }
}

// A line holds at most 255 bytes, so 600 come out as 255 + 255 + 90 even without folding. A line
// number past the end gives a single blank.
TEST_F(HelpFileTest, LongLinesAreCutToShortStrings) {
  THelpTopic t;
  t.AddParagraph(std::string(600, 'x'), false);
  const auto lines = Lines(t, 78);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[1].size(), 255u);
  EXPECT_EQ(lines[2].size(), 90u);
  EXPECT_EQ(t.GetLine(4), " ");
  EXPECT_EQ(t.GetLine(1).size(), 255u);  // reading again from the start
}

TEST_F(HelpFileTest, ScreenTableFollowsTheWidth) {
  THelpTopic t;
  t.AddParagraph("see Ref Name, more words here and {x}\r", true);
  t.AddParagraph("Second\r", false);
  t.AddCrossRef(3, 5, 8);   // "Ref Name"
  // Offsets run on through all paragraphs. The first has 38 characters, counting the braces and
  // the carriage return, so "Second" starts at 39.
  t.AddCrossRef(4, 39, 6);  // "Second"
  struct Case {
    int16_t width;
    int16_t x1, y1, x2, y2;
  } cases[] = {{10, 4, 1, 0, 5}, {80, 4, 1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    t.SetWidth(c.width);
    core::tPoint p;
    uint16_t topic = 0;
    uint8_t len = 0;
    t.GetCrossRef(1, p, topic, len);
    EXPECT_EQ(p.X, c.x1);
    EXPECT_EQ(p.Y, c.y1);
    EXPECT_EQ(topic, 3);
    EXPECT_EQ(len, 8);
    t.GetCrossRef(2, p, topic, len);
    EXPECT_EQ(p.X, c.x2);
    EXPECT_EQ(p.Y, c.y2);
    EXPECT_EQ(topic, 4);
  }
}

TEST_F(HelpFileTest, DamagedFilesReadAsTheInvalidTopic) {
  // The offsets below rest on the layout fixed in CompiledTwoTopicFileHasFixedBytes. Each stored
  // object opens with 21 bytes of graph data and class name, so topic 1 has its paragraph count at
  // 12 + 21 = 33, and the index its entry count at 102 + 21 = 123. The entry for topic 1 follows
  // at 129.
  const Bytes good = Compiled();
  struct Case {
    const char* what;
    size_t at;  // where the bytes go; past the end cuts the file there
    Bytes bytes;
  } cases[] = {
      {"cut inside topic 1", 40, {}},
      {"cut inside the index", 130, {}},
      {"index offset past the end", 8, {0xFF, 0, 0, 0}},
      {"index offset inside the header", 8, {4, 0, 0, 0}},
      {"index count past the end", 123, {0xFF, 0x7F}},
      {"topic offset past the end", 129, {0xFF, 0xFF, 0, 0}},
      {"topic offset inside a topic", 129, {40, 0, 0, 0}},
      {"paragraph count past the end", 33, {0xFF, 0xFF}},
      {"paragraph size past the end", 35, {0xFF, 0x7F}},
      {"reference count past the end", 59, {0xFF, 0x00}},
      {"reference past the text", 63, {0x20, 0x00}},
      {"reference from offset 0", 63, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    if (c.bytes.empty()) b.resize(c.at);
    else std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + std::ptrdiff_t(c.at));
    // The file takes over the stream, and this raw pointer is kept to read the bytes back. That
    // has to happen after Close but before f goes out of scope. Equal bytes show that a damaged
    // file is not rewritten.
    auto* s = StreamOf(b).release();
    {
      THelpFile f(s);
      EXPECT_EQ(FirstText(f, 1), kInvalid);
      EXPECT_FALSE(f.Modified());
      f.Close();
      EXPECT_EQ(BytesOf(*s), b);
    }
  }
}

// A class missing from the list of live objects counts as 0.
int32_t LiveTopics() {
  for (const core::tLiveClass& live : core::LiveObjects())
    if (live.meta == THelpTopic::StaticClass()) return live.count;
  return 0;
}

// An object of another class where the index or a topic belongs is freed with what it owns.
TEST_F(HelpFileTest, ForeignObjectsAreFreedWithTheirItems) {
  core::InitCollections();
  // At 12 a collection of two topics; after it an index whose topic 0 is that collection.
  core::tRamStream s(16, 1024);
  s.WriteRaw("FBHF\0\0\0\0\0\0\0\0", 12);
  auto* items = new core::tCollection(2, 2);
  for (int i = 0; i < 2; ++i) {
    auto* t = new THelpTopic();
    t->AddParagraph("text\r", false);
    items->Insert(t);
  }
  s.Put(items);
  core::tSObject* stored = items;
  // The collection frees its two topics with it, so the count taken below holds none of them and a
  // later rise can come only from loading.
  core::DisposeObject(stored);
  const int32_t index_at = s.GetPos();
  tHelpIndex index;
  index.Add(0, 12);
  s.Put(&index);
  const int32_t before = LiveTopics();
  // The first round has the header point at the collection in place of an index; the second reads
  // the real index, whose topic 0 leads to the collection.
  for (int32_t index_offset : {12, index_at}) {
    SCOPED_TRACE(index_offset);
    s.Seek(8);
    s.WriteI32(index_offset);
    THelpFile f(s);
    EXPECT_EQ(FirstText(f, 0), kInvalid);
    // Counted while the file is still open, so it must not be holding on to loaded topics either.
    EXPECT_EQ(LiveTopics(), before);
  }
}

TEST_F(HelpFileTest, OnlyAnEmptyFileBecomesANewHelpFile) {
  struct Case {
    Bytes bytes;
    bool written;
  } cases[] = {{{}, true}, {{'F', 'B', 'H', 'F'}, false}, {{'M', 'Z', 0, 0, 0, 0, 0, 0}, false}};
  for (const Case& c : cases) {
    auto s = StreamOf(c.bytes);
    {
      THelpFile f(*s);
      EXPECT_EQ(FirstText(f, 0), kInvalid);
      EXPECT_EQ(f.Modified(), c.written);
    }
    // The empty index sits at 12 and takes 23 bytes, 21 of opening data and a two-byte count. The
    // file is then 35 long, and 35 - 8 = 27.
    const Bytes empty_help = {'F', 'B', 'H', 'F', 27, 0, 0, 0, 12, 0, 0, 0};
    // Read after the help file is gone, so that whatever it writes on closing is included.
    const Bytes after = BytesOf(*s);
    if (c.written) EXPECT_EQ(Bytes(after.begin(), after.begin() + 12), empty_help);
    else EXPECT_EQ(after, c.bytes);
  }
}

TEST_F(HelpFileTest, NullStreamIsRefused) {
  try {
    // The cast selects the constructor that takes a stream pointer.
    THelpFile f(static_cast<core::tStream*>(nullptr));
    FAIL();
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Ошибка инициализации файла помощи: некорректный поток");
  }
}

TEST_F(HelpFileTest, SourceErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"text first\n", "строка 1: текст вне раздела"},
      {".topic x\n", "строка 1: неверный номер раздела"},
      {".topic 1\nA\n.topic 2\nB\n.topic 1\nC\n", "строка 5: неверный номер раздела"},
      {".topic 1\nsee {this\n", "строка 2: ссылка без \"}\" или номера"},
      {".topic 1\nsee {this:99999}\n", "строка 2: неверная ссылка"},
  };
  for (const Case& c : cases) {
    core::tRamStream out(16, 1024);
    try {
      CompileHelpSource(c.source, out);
      // Unlike FAIL, this lets the remaining cases run.
      ADD_FAILURE() << c.source;
    } catch (const core::EError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace dialogs
