// The text viewer: scanning for line ends in both directions, folded pieces, tabs, moving,
// bookmarks, the block, a missing file and the stored form.
#include "core/app_hooks.h"
#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/stream_registry.h"
#include "core/word_wrap.h"
#include "dialogs/viewer_search.h"
#include "dialogs_fixture.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"

namespace dialogs {
namespace {

using testing_support::Bytes;
using testing_support::CommandEv;
using testing_support::KeyEv;

class TextViewerTest : public testing_support::DialogsTest {
 protected:
  TTextBrowser* Open(std::string_view text, int w = 20, int h = 3) {
    auto* s = new core::tRamStream(64, 1024);
    if (!text.empty()) s->Write(text.data(), uint16_t(text.size()));
    s->Seek(0);
    auto* v = new TTextBrowser(tRect{{0, 0}, {int16_t(w), int16_t(h)}}, nullptr, nullptr, s);
    cellui::Desktop()->Insert(v);
    return v;
  }
  // The rows as shown, trailing blanks kept.
  static std::vector<std::string> Rows(TTextBrowser* v) {
    v->DrawView();
    cellui::tPoint o;
    v->MakeGlobal({0, 0}, o);
    std::vector<std::string> rows;
    for (int y = 0; y < v->Height; ++y) rows.push_back(Row(o.X, o.Y + y, v->Width));
    return rows;
  }
  static void Command(TTextBrowser* v, uint16_t cmd, uintptr_t info = 0) {
    TEvent e = CommandEv(cmd);
    e.Info = info;
    v->HandleEvent(e);
  }
};

// The editor's keys in the viewer: the key map and the two-key keys, each reaching its action.
TEST_F(TextViewerTest, EditorKeysReachTheirActions) {
  constexpr uint16_t kCtrlQ = 0x1011, kCtrlK = 0x250B;
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line" + std::to_string(i) + "\r\n";  // 7 bytes each
  int asked_line = 0;
  GoToLineDialog() = [&](int32_t& line) {
    ++asked_line;
    line = 4;
    return uint16_t(cellui::cmOK);
  };
  // Dialogs run on the desktop are noted by title and cancelled.
  std::vector<std::string> runs;
  cellui::testing_support::Hook dialogs([&runs](core::tEventCall& call) {
    auto* p = static_cast<cellui::tEvent_ExecView*>(call.Data);
    auto* w = dynamic_cast<cellui::tWindow*>(p->View);
    runs.push_back(w != nullptr ? w->GetTitle(255) : "?");
    p->Result = cellui::cmCancel;
    call.Handled = true;
  });
  core::InstallEventHandler(cellui::Desktop(), cellui::kEvExecView, dialogs.Handler());
  struct Case {
    const char* name;
    std::vector<TEvent> keys;
    int64_t top;                // before
    int64_t top_after;
    uint8_t flags_after;        // of bfMarking | bfBlockShown
    size_t runs;                // dialogs run on the desktop (the search dialog)
    size_t messages;            // boxes shown ("not found")
  } cases[] = {
      {"Down", {KeyEv(0x5000)}, 0, 7, 0, 0, 0},
      {"Up", {KeyEv(0x4800)}, 14, 7, 0, 0, 0},
      {"PgDn", {KeyEv(0x5100)}, 0, 14, 0, 0, 0},
      {"Ctrl+PgDn", {KeyEv(0x7600)}, 0, 49, 0, 0, 0},
      {"Ctrl+PgUp", {KeyEv(0x8400)}, 21, 0, 0, 0, 0},
      {"Ctrl+Q C", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2E63)}, 0, 49, 0, 0, 0},
      {"Ctrl+Q R", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x1372)}, 21, 0, 0, 0, 0},
      {"Ctrl+Q G", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2267)}, 0, 21, 0, 0, 0},
      {"Ctrl+K B", {KeyEv(kCtrlK, cellui::kbCtrl), KeyEv(0x3062)}, 7, 7, bfMarking | bfBlockShown, 0, 0},
      {"Ctrl+K K", {KeyEv(kCtrlK, cellui::kbCtrl), KeyEv(0x3062), KeyEv(kCtrlK, cellui::kbCtrl),
                    KeyEv(0x256B)}, 7, 7, bfBlockShown, 0, 0},
      {"Ctrl+K H", {KeyEv(kCtrlK, cellui::kbCtrl), KeyEv(0x3062), KeyEv(kCtrlK, cellui::kbCtrl),
                    KeyEv(0x2368)}, 7, 7, bfMarking, 0, 0},
      {"Ctrl+Q F", {KeyEv(kCtrlQ, cellui::kbCtrl), KeyEv(0x2166)}, 0, 0, 0, 1, 0},
      {"Ctrl+L", {KeyEv(0x000C, cellui::kbCtrl)}, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TTextBrowser* v = Open(text, 20, 3);
    v->SearchText = "nowhere";
    v->ScrollToTop(0, c.top);
    messages.clear();
    runs.clear();
    for (TEvent e : c.keys) {
      v->DoHandleEvent(e);
      while (app->PendingAvailable()) {
        TEvent put;
        app->GetPendingEvent(put);
        v->DoHandleEvent(put);
      }
    }
    EXPECT_EQ(v->Top(), c.top_after) << c.name;
    EXPECT_EQ(v->Flags & (bfMarking | bfBlockShown), c.flags_after) << c.name;
    EXPECT_EQ(messages.size(), c.messages) << c.name;
    EXPECT_EQ(runs.size(), c.runs) << c.name;
    if (!runs.empty()) {
      EXPECT_EQ(runs[0], "Поиск") << c.name;
    }
    cellui::Desktop()->Delete(v);
    cellui::DestroyView(v);
  }
  EXPECT_EQ(asked_line, 1);
  GoToLineDialog() = nullptr;
  core::RemoveEventHandler(cellui::Desktop(), cellui::kEvExecView, dialogs.Handler());
}

// A file far larger than memory, made up as it is read: a small file in memory stands for it
// and every read of it is answered from `Byte`, counted.
class GiantFileEnv : public platform::EnvWrapper {
 public:
  GiantFileEnv(platform::MemoryEnv* memory, std::string name, int64_t size,
               std::function<char(int64_t)> byte)
      : EnvWrapper(memory), name_(std::move(name)), size_(size), byte_(std::move(byte)) {
    platform::WriteWholeFile(*memory, name_, "x");
  }
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    if (rc == 0 && name == name_) handles_.push_back(*handle);
    return rc;
  }
  uint32_t GetFileSize(platform::FileHandle handle, int64_t* size) override {
    if (!Giant(handle)) return EnvWrapper::GetFileSize(handle, size);
    *size = size_;
    return 0;
  }
  uint32_t ReadFileAt(platform::FileHandle handle, int64_t offset, void* buffer, size_t count,
                      size_t* done) override {
    if (!Giant(handle)) return EnvWrapper::ReadFileAt(handle, offset, buffer, count, done);
    const size_t n = size_t(std::clamp<int64_t>(size_ - offset, 0, int64_t(count)));
    for (size_t i = 0; i < n; ++i) static_cast<char*>(buffer)[i] = byte_(offset + int64_t(i));
    *done = n;
    read += n;
    return 0;
  }
  uint64_t read = 0;

 private:
  bool Giant(platform::FileHandle h) const {
    return std::find(handles_.begin(), handles_.end(), h) != handles_.end();
  }
  std::string name_;
  int64_t size_;
  std::function<char(int64_t)> byte_;
  std::vector<platform::FileHandle> handles_;
};

// Past 4 GB: the file opens, its end is reached and shown, and the offsets are the file's own.
TEST_F(TextViewerTest, AFileOverFourGigabytesOpensWhole) {
  constexpr int64_t kSize = (int64_t{5} << 30) + 20;  // lines of 20 bytes: 19 digits and LF
  platform::MemoryEnv memory;
  GiantFileEnv env(&memory, "/big.txt", kSize, [](int64_t at) {
    const int64_t line = at / 20 * 20;
    if (at - line == 19) return '\n';
    const std::string digits = std::to_string(line);
    const int64_t i = at - line - (19 - int64_t(digits.size()));
    return i >= 0 ? digits[size_t(i)] : '0';
  });
  platform::ScopedEnv use(&env);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {20, 3}}, nullptr, nullptr, "/big.txt");
  cellui::Desktop()->Insert(v);
  EXPECT_EQ(v->StreamSize(), kSize);
  Command(v, cmTextEnd);
  EXPECT_EQ(v->Top(), kSize - 60);
  EXPECT_EQ(Rows(v), (std::vector<std::string>{"0000000005368709080 ", "0000000005368709100 ",
                                               "0000000005368709120 "}));
  Command(v, cmLineUp);
  EXPECT_EQ(v->Top(), kSize - 80);
  EXPECT_LT(env.read, uint64_t(1) << 20);
}

// The window entry point shows the whole of such a file too; a file it cannot read is refused
// with the file stream's error and no window.
TEST_F(TextViewerTest, ViewerWindowsShowFilesOverFourGigabytes) {
  constexpr int64_t kSize = int64_t{5} << 30;
  platform::MemoryEnv memory;
  GiantFileEnv env(&memory, "/big.txt", kSize, [](int64_t at) { return at % 10 == 9 ? '\n' : 'z'; });
  platform::ScopedEnv use(&env);
  cellui::tWindow* w = CreateTextWindow("/big.txt");
  ASSERT_NE(w, nullptr);
  auto* b = dynamic_cast<TTextBrowser*>(w->Current);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->StreamSize(), kSize);
  EXPECT_EQ(b->FileName, "/big.txt");
  EXPECT_EQ(w->GetTitle(255), "/big.txt");
  cellui::DestroyView(w);

  platform::OpenMode exclusive;
  exclusive.write = true;
  platform::FileHandle h = platform::kInvalidHandle;
  ASSERT_EQ(platform::WriteWholeFile(memory, "/held.txt", "x"), 0u);
  ASSERT_EQ(memory.OpenFile("/held.txt", exclusive, &h), 0u);
  EXPECT_THROW(CreateTextWindow("/held.txt"), core::EStreamException);
  memory.CloseFile(h);
}

// One line of 2 GB without a line end: opening it, drawing it and going to its end read a few
// megabytes, not the line; the line goes on through rows of kLongLine bytes each.
TEST_F(TextViewerTest, AGigabyteLineIsNeverReadWhole) {
  constexpr int64_t kSize = int64_t{2} << 30;
  platform::MemoryEnv memory;
  GiantFileEnv env(&memory, "/line.txt", kSize, [](int64_t at) {
    return at >= kSize - 3 ? "END"[at - (kSize - 3)] : char('a' + at % 26);
  });
  platform::ScopedEnv use(&env);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {10, 3}}, nullptr, nullptr, "/line.txt");
  cellui::Desktop()->Insert(v);
  EXPECT_EQ(Rows(v), (std::vector<std::string>{"abcdefghij", "qrstuvwxyz", "ghijklmnop"}));
  Command(v, cmTextEnd);
  EXPECT_EQ(v->Top(), kSize - 3 * kLongLine);
  Command(v, cmLineDown);
  Command(v, cmLineDown);
  EXPECT_EQ(v->Top(), kSize - 3 * kLongLine);  // the last full screen
  EXPECT_LT(env.read, uint64_t(16) << 20);
}

// A UTF-8 text file (a Linux user's) is shown in the code page: its letters as themselves, a
// character the code page lacks as "?", a character that a piece read cuts off never as "?".
// A file in the code page itself is shown as it is.
TEST_F(TextViewerTest, AUtf8FileIsShownInTheCodePage) {
  platform::MemoryEnv memory;
  platform::ScopedEnv use(&memory);
  const std::string long_line(300, '\xA6');  // "ж" 300 times: its UTF-8 crosses every piece
  const std::string utf8 = core::OemToUtf8("Привет, мир\n") + "\xE2\x82\xAC x\n" +
                           core::OemToUtf8(long_line) + "\n";
  ASSERT_EQ(platform::WriteWholeFile(memory, "/utf8.txt", utf8), 0u);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {12, 3}}, nullptr, nullptr, "/utf8.txt");
  cellui::Desktop()->Insert(v);
  EXPECT_TRUE(v->ShowsUtf8());
  EXPECT_EQ(Rows(v), (std::vector<std::string>{"Привет, мир ", "? x         ", std::string(12, '\xA6')}));
  // Folded, the long line's pieces are whole letters each.
  v->Folded = true;
  const std::vector<std::string> folded = Rows(v);
  EXPECT_EQ(folded[0], "Привет, мир ");
  EXPECT_EQ(folded[2], std::string(12, '\xA6'));
  ASSERT_EQ(platform::WriteWholeFile(memory, "/long.txt", core::OemToUtf8(long_line)), 0u);
  TTextBrowser* pieces = TTextBrowser::OpenFile(tRect{{0, 0}, {12, 3}}, nullptr, nullptr, "/long.txt");
  cellui::Desktop()->Insert(pieces);
  pieces->Folded = true;
  for (const std::string& row : Rows(pieces)) EXPECT_EQ(row, std::string(12, '\xA6'));

  ASSERT_EQ(platform::WriteWholeFile(memory, "/oem.txt", "Привет\n"), 0u);
  TTextBrowser* oem = TTextBrowser::OpenFile(tRect{{0, 0}, {8, 1}}, nullptr, nullptr, "/oem.txt");
  cellui::Desktop()->Insert(oem);
  EXPECT_FALSE(oem->ShowsUtf8());
  EXPECT_EQ(Rows(oem), std::vector<std::string>{"Привет  "});
  ASSERT_EQ(platform::WriteWholeFile(memory, "/ascii.txt", "plain\n"), 0u);
  TTextBrowser* ascii = TTextBrowser::OpenFile(tRect{{0, 0}, {8, 1}}, nullptr, nullptr, "/ascii.txt");
  cellui::Desktop()->Insert(ascii);
  EXPECT_FALSE(ascii->ShowsUtf8());
}

// A file that is there but cannot be read is refused with the file stream's error, not shown
// as an empty text.
TEST_F(TextViewerTest, AFileThatCannotBeReadIsRefused) {
  platform::MemoryEnv env;
  platform::ScopedEnv use(&env);
  ASSERT_EQ(platform::WriteWholeFile(env, "/held.txt", "text"), 0u);
  platform::OpenMode exclusive;
  exclusive.read = true;
  exclusive.write = true;
  platform::FileHandle h = platform::kInvalidHandle;
  ASSERT_EQ(env.OpenFile("/held.txt", exclusive, &h), 0u);
  try {
    cellui::DestroyView(TTextBrowser::OpenFile(tRect{{0, 0}, {20, 3}}, nullptr, nullptr, "/held.txt"));
    ADD_FAILURE() << "opened";
  } catch (const core::EStreamException& x) {
    EXPECT_NE(std::string(x.what()).find("/held.txt"), std::string::npos) << x.what();
  }
  env.CloseFile(h);
  // A missing file is the empty device, as before.
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {20, 3}}, nullptr, nullptr, "/none.txt");
  EXPECT_EQ(v->FileName, "NUL");
  cellui::DestroyView(v);
}

// A FIFO or a device to view is refused naming it; the FIFO's open never waits for a writer.
TEST_F(TextViewerTest, AFifoOrADeviceIsRefusedWithoutWaiting) {
  platform::MemoryEnv memory;
  memory.MakeDirectories("/d");
  testing_support::SpecialFilesEnv env(&memory);
  platform::ScopedEnv use(&env);
  for (const char* name : {testing_support::SpecialFilesEnv::kFifo, testing_support::SpecialFilesEnv::kDevice}) {
    SCOPED_TRACE(name);
    try {
      cellui::DestroyView(TTextBrowser::OpenFile(tRect{{0, 0}, {20, 3}}, nullptr, nullptr, name));
      ADD_FAILURE() << "opened";
    } catch (const core::EStreamException& x) {
      EXPECT_NE(std::string(x.what()).find(name), std::string::npos) << x.what();
    }
  }
  EXPECT_EQ(env.waits, 0);
}

TEST_F(TextViewerTest, ScanningFindsLineEndsBothWays) {
  // A CR that ends a 258-byte chunk with its LF in the next one.
  std::string chunk(257, 'x');
  chunk += "\r\nend";
  struct Case {
    std::string text;
    int32_t from, forward, backward, begin;
  } cases[] = {
      {"ab\r\ncd\r\nef", 4, 8, 0, 4},     // from a line start
      {"ab\r\ncd\r\nef", 6, 8, 4, 4},     // from inside a line
      {"ab\ncd\nef", 3, 6, 0, 3},         // lone LF ends a line too
      {"ab\n\ncd", 4, 6, 3, 4},           // an empty line is a line
      {"a\rb\rc", 0, 5, 0, 0},            // a lone CR does not end a line
      {chunk, 1, 259, 0, 0},
      {chunk, 262, 262, 259, 259},
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TTextBrowser* v = Open(c.text);
    SCOPED_TRACE(c.from);
    EXPECT_EQ(v->SeekToForwardLine(c.from), c.forward);
    EXPECT_EQ(v->SeekToBackwardLine(c.from), c.backward);
    EXPECT_EQ(v->SeekToLineBegining(c.from), c.begin);
    cellui::DestroyView(v);
  }
}

TEST_F(TextViewerTest, BackwardFromTheFirstBytesGoesToTheStart) {
  TTextBrowser* v = Open("\r\nab\r\n");
  for (int32_t p : {0, 1, 2}) EXPECT_EQ(v->SeekToBackwardLine(p), 0) << p;
  // One byte into a line is inside it: its own start, not the line before.
  EXPECT_EQ(v->SeekToBackwardLine(3), 2);
  EXPECT_EQ(v->SeekToBackwardLine(6), 2);
}

TEST_F(TextViewerTest, ShowsLinesWithTabsAsEightBlanksAndBlankRowsPastTheEnd) {
  TTextBrowser* v = Open("a\tb\r\nline2\n", 12, 4);
  auto rows = Rows(v);
  EXPECT_EQ(rows[0], "a        b  ");
  EXPECT_EQ(rows[1], "line2       ");
  EXPECT_EQ(rows[2], std::string(12, ' '));
  EXPECT_EQ(v->Bottom, 11);
}

TEST_F(TextViewerTest, EmptyFileHasTopAndLimitZero) {
  TTextBrowser* v = Open("", 10, 3);
  Command(v, cmPageDown);
  Command(v, cmTextEnd);
  EXPECT_EQ(v->Top(), 0);
  EXPECT_EQ(v->LimitTop(), 0);
  EXPECT_EQ(Rows(v)[0], std::string(10, ' '));
}

TEST_F(TextViewerTest, FoldedLinesBreakAtBlanksAndMarkDividedWords) {
  const char* text = "one two three four five six seven\r\nxy\r\n";
  TTextBrowser* all = Open(text, 10, 6);
  Command(all, cmBrowserFold);
  auto rows = Rows(all);
  EXPECT_EQ(rows[0], "one two   ");
  EXPECT_EQ(rows[1], "three four");
  EXPECT_EQ(rows[2], "five six  ");
  EXPECT_EQ(rows[3], "seven     ");
  EXPECT_EQ(rows[4], "xy        ");
  EXPECT_EQ(rows[5], std::string(10, ' '));
  EXPECT_EQ(all->LimitTop(), 0);
  // Moving counts pieces, and back again; the last screen starts three pieces from the end.
  TTextBrowser* v = Open(text, 10, 3);
  Command(v, cmBrowserFold);
  Command(v, cmLineDown);
  Command(v, cmLineDown);
  EXPECT_EQ(Rows(v)[0], "five six  ");
  Command(v, cmLineUp);
  EXPECT_EQ(Rows(v)[0], "three four");
  // A word longer than the width is divided.
  TTextBrowser* w = Open("abcdefghijklmnopqrstuvwxyz\r\n", 10, 4);
  Command(w, cmBrowserFold);
  auto wr = Rows(w);
  EXPECT_EQ(wr[0].substr(0, wr[0].find_last_not_of(' ') + 1).back(), '-') << wr[0];
  std::string joined;
  for (auto& r : wr) {
    std::string t = r.substr(0, r.find_last_not_of(' ') + 1);
    if (!t.empty() && t.back() == '-') t.pop_back();
    joined += t;
  }
  EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
  // Unfolding goes back to the start of the line.
  Command(w, cmLineDown);
  Command(w, cmBrowserFold);
  EXPECT_EQ(w->Top(), 0);
}

TEST_F(TextViewerTest, FoldedPiecesOfALongLineAgreeBothWays) {
  // Words of 1 to 12 letters and one of 100, all on one line, then a short line.
  std::string line;
  for (int i = 0; line.size() < 30000; ++i) {
    line.append(size_t(i == 900 ? 100 : 1 + (i * 7) % 12), char('a' + i % 26));
    line += ' ';
  }
  const std::string text = line + "\r\nend\r\n";
  // The pieces as folding the whole rest of the line each time gives them.
  std::vector<int32_t> want;
  for (size_t pos = 0; pos < line.size();) {
    want.push_back(int32_t(pos));
    const std::string_view rest = std::string_view(line).substr(pos);
    size_t used = size_t(std::clamp(core::DivString(rest, 20), 1, 20));
    if (used < rest.size() && rest[used] == ' ') ++used;
    pos += used;
  }
  want.push_back(int32_t(line.size() + 2));
  TTextBrowser* v = Open(text, 20, 5);
  std::vector<int32_t> forward;
  for (int32_t pos = 0; pos < int32_t(text.size()); pos = v->SeekFixOnly(pos, 1, 20)) forward.push_back(pos);
  EXPECT_EQ(forward, want);
  std::vector<int32_t> backward;
  for (int32_t pos = int32_t(text.size()); pos > 0;) backward.insert(backward.begin(), pos = v->SeekFixOnly(pos, -1, 20));
  EXPECT_EQ(backward, want);
  // Jumps of several pieces, and from inside the line back to the end and again.
  EXPECT_EQ(v->SeekFixOnly(int32_t(text.size()), -7, 20), want[want.size() - 7]);
  EXPECT_EQ(v->SeekFixOnly(want[5], 40, 20), want[45]);
  EXPECT_EQ(v->SeekFixOnly(want[45], -40, 20), want[5]);
  // Folding the view keeps the top on a piece start and pages to the end.
  Command(v, cmBrowserFold);
  Command(v, cmTextEnd);
  EXPECT_EQ(v->Top(), want[want.size() - 5]);
}

// Hides the markup characters '#', as a report viewer hides its print codes.
class HidingBrowser : public TTextBrowser {
 public:
  using TTextBrowser::TTextBrowser;
  void Filter(std::string_view raw, std::string& text) override {
    text.clear();
    for (char c : raw)
      if (c != '#') text += c;
  }
};

TEST_F(TextViewerTest, FoldingGoesThroughTheFilter) {
  auto* s = new core::tRamStream(64, 1024);
  const std::string text = "##aa ##bb\tcc dd##\r\nee\r\n";
  s->Write(text.data(), uint16_t(text.size()));
  auto* v = new HidingBrowser(tRect{{0, 0}, {6, 2}}, nullptr, nullptr, s);
  cellui::Desktop()->Insert(v);
  Command(v, cmBrowserFold);
  auto rows = Rows(v);
  EXPECT_EQ(rows[0], "aa bb ");
  EXPECT_EQ(rows[1], "cc dd ");
  // The next piece starts after the tab in the raw line, markup included before it.
  Command(v, cmLineDown);
  EXPECT_EQ(v->Top(), 10);
  rows = Rows(v);
  EXPECT_EQ(rows[0], "cc dd ");
  EXPECT_EQ(rows[1], "ee    ");
  Command(v, cmLineUp);
  EXPECT_EQ(v->Top(), 0);
}

TEST_F(TextViewerTest, MovesByLinesPagesAndEndsWithinTheLimit) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "L" + std::to_string(i) + "\r\n";
  TTextBrowser* v = Open(text, 10, 3);
  EXPECT_EQ(v->LimitTop(), 7 * 4);
  Command(v, cmLineDown);
  EXPECT_EQ(Rows(v)[0].substr(0, 2), "L1");
  Command(v, cmPageDown);
  EXPECT_EQ(Rows(v)[0].substr(0, 2), "L3");
  Command(v, cmTextEnd);
  EXPECT_EQ(Rows(v)[2].substr(0, 2), "L9");
  Command(v, cmPageDown);
  EXPECT_EQ(v->Top(), v->LimitTop());
  Command(v, cmTextStart);
  EXPECT_EQ(v->Top(), 0);
}

TEST_F(TextViewerTest, DraggedBarSeeksToALineStart) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "L" + std::to_string(i) + "\r\n";
  auto* bar = new cellui::tScrollBar(tRect{{20, 0}, {21, 3}});
  cellui::Desktop()->Insert(bar);
  auto* s = new core::tRamStream(64, 1024);
  s->Write(text.data(), uint16_t(text.size()));
  auto* v = new TTextBrowser(tRect{{0, 0}, {10, 3}}, nullptr, bar, s);
  cellui::Desktop()->Insert(v);
  EXPECT_EQ(bar->Max, 28);
  bar->SetValue(9);  // forward into line 2: the next line's start
  EXPECT_EQ(v->Top(), 12);
  bar->SetValue(6);  // backward into line 1: its own start
  EXPECT_EQ(v->Top(), 4);
  bar->SetValue(28);
  EXPECT_EQ(Rows(v)[2].substr(0, 2), "L9");
  // Moving by commands sets the bar back to the top.
  Command(v, cmTextStart);
  EXPECT_EQ(bar->Value, 0);
}

TEST_F(TextViewerTest, BookmarksOneToFive) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "L" + std::to_string(i) + "\n";
  TTextBrowser* v = Open(text, 10, 3);
  for (int n = 1; n <= 5; ++n) {
    Command(v, cmLineDown);
    Command(v, cmBrowserSetBookmark, uintptr_t(n));
  }
  Command(v, cmTextStart);
  Command(v, cmBrowserGoBookmark, 3);
  EXPECT_EQ(v->Top(), 9);
  Command(v, cmBrowserGoBookmark, 5);
  EXPECT_EQ(v->Top(), 15);
  // Out of range numbers and unset marks change nothing.
  Command(v, cmBrowserSetBookmark, 6);
  v->Bookmarks[0] = 0;
  Command(v, cmBrowserGoBookmark, 1);
  Command(v, cmBrowserGoBookmark, 0);
  EXPECT_EQ(v->Top(), 15);
}

TEST_F(TextViewerTest, BlockFollowsTheTopWhileMarking) {
  TTextBrowser* v = Open("a\r\nb\r\nc\r\nd\r\ne\r\n", 10, 2);
  Command(v, cmStartSelect);
  Command(v, cmLineDown);
  Command(v, cmLineDown);
  Command(v, cmBrowserEndBlock);
  Command(v, cmLineDown);
  EXPECT_EQ(v->BlockStart, 0);
  EXPECT_EQ(v->BlockEnd, 6);
  Command(v, cmTextStart);
  v->DrawView();
  cellui::tPoint o;
  v->MakeGlobal({0, 0}, o);
  const uint8_t block = uint8_t(v->GetColor(2)), normal = uint8_t(v->GetColor(1));
  EXPECT_EQ(AttrAt(o.X, o.Y), block);
  EXPECT_EQ(AttrAt(o.X, o.Y + 1), block);
  Command(v, cmHideSelect);
  v->DrawView();
  EXPECT_EQ(AttrAt(o.X, o.Y), normal);
}

TEST_F(TextViewerTest, NullStreamIsRefusedAndMissingFileShowsNul) {
  EXPECT_THROW(TTextBrowser(tRect{{0, 0}, {10, 3}}, nullptr, nullptr, nullptr), core::EError);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {10, 3}}, nullptr, nullptr, "NOFILE.TXT");
  cellui::Desktop()->Insert(v);
  EXPECT_EQ(v->FileName, "NUL");
  EXPECT_EQ(v->StreamSize(), 0);
  EXPECT_EQ(Rows(v)[0], std::string(10, ' '));
}

TEST_F(TextViewerTest, StoredFormIsFixedAndCutsFailCleanly) {
  TTextBrowser* v = Open("a\r\nb\r\n", 10, 2);
  v->BlockStart = 0x11;
  v->BlockEnd = 0x22;
  v->Flags = bfBlockShown;
  v->SearchText = "ab";
  v->SearchOptions = 3;
  v->Folded = true;
  v->FileName = "X.TXT";
  core::tRamStream s(64, 1024);
  v->Store(s);
  Bytes all = StreamBytes(s);
  Bytes want = {0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x01, 2, 'a', 'b'};
  want.resize(12 + 78, 0);
  for (int b : {3, 0, 0, 0, 0, 0, 0, 0, 1, 5, int('X'), int('.'), int('T'), int('X'), int('T')}) want.push_back(uint8_t(b));
  ASSERT_EQ(want.size(), 105u);
  EXPECT_EQ(Bytes(all.end() - 105, all.end()), want);
  // The block header: version 1 before the fields.
  EXPECT_EQ(all[all.size() - 110 + 1], 1);
  EXPECT_EQ(all[all.size() - 110 + 2], 110);
  EXPECT_EQ(all[all.size() - 110 + 3], 0);
  // The whole object through the registry, then every cut.
  core::tRamStream p(64, 1024);
  p.Put(v);
  Bytes stored = StreamBytes(p);
  p.Seek(0);
  auto* back = dynamic_cast<TTextBrowser*>(p.Get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->BlockEnd, 0);  // clamped: the named file is missing, the viewer shows "NUL"
  EXPECT_EQ(back->SearchText, "ab");
  EXPECT_TRUE(back->Folded);
  EXPECT_EQ(back->FileName, "NUL");
  cellui::DestroyView(back);
  // Viewer windows read back as plain windows by number and by name.
  EXPECT_EQ(core::FindStreamClass(int16_t(2372)), cellui::tWindow::StaticClass());
  EXPECT_EQ(core::FindStreamClass("TBrowserWindow"), cellui::tWindow::StaticClass());
  for (size_t n = 0; n < stored.size(); ++n) {
    auto cut = StreamOf(Bytes(stored.begin(), stored.begin() + std::ptrdiff_t(n)));
    try {
      if (auto* got = dynamic_cast<cellui::tView*>(cut->Get())) cellui::DestroyView(got);
    } catch (const core::EStreamException&) {
    }
  }
}

TEST_F(TextViewerTest, OpensAFileAndReopensItWhenLoaded) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  env.CreateDirectory("/d");
  ASSERT_EQ(platform::WriteWholeFile(env, "/d/V.TXT", text), 0u);
  TTextBrowser* v = TTextBrowser::OpenFile(tRect{{0, 0}, {12, 3}}, nullptr, nullptr, "/d/V.TXT");
  cellui::Desktop()->Insert(v);
  Command(v, cmTextEnd);
  EXPECT_EQ(Rows(v)[2], "line 1999   ");
  Command(v, cmStartSelect);
  Command(v, cmLineUp);
  Command(v, cmBrowserSetBookmark, 1);
  core::tRamStream s(64, 1024);
  s.Put(v);
  cellui::DestroyView(v);
  s.Seek(0);
  auto* back = dynamic_cast<TTextBrowser*>(s.Get());
  ASSERT_NE(back, nullptr);
  cellui::Desktop()->Insert(back);
  EXPECT_EQ(back->FileName, "/d/V.TXT");
  EXPECT_EQ(back->StreamSize(), int32_t(text.size()));
  EXPECT_EQ(back->BlockStart, back->LimitTop());
  EXPECT_NE(back->BlockEnd, back->BlockStart);
  EXPECT_EQ(Rows(back)[0], "line 1996   ");
  Command(back, cmTextStart);
  Command(back, cmLineDown);
  EXPECT_EQ(Rows(back)[0], "line 1      ");
  cellui::DestroyView(back);
}


TEST_F(TextViewerTest, LocalMenuItems) {
  TTextBrowser* v = Open("a\r\n", 10, 3);
  struct Item {
    std::string name, key;
    uint16_t command;
  };
  auto items = [&](cellui::TMenuItem* list) {
    std::vector<Item> out;
    for (cellui::TMenuItem* i = list; i != nullptr; i = i->Next) out.push_back({i->Name, i->KeyText, i->Command});
    return out;
  };
  auto expect = [](const std::vector<Item>& got, const std::vector<Item>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << what << " " << i;
      EXPECT_EQ(got[i].key, want[i].key) << what << " " << i;
      EXPECT_EQ(got[i].command, want[i].command) << what << " " << i;
    }
  };
  for (bool printing : {false, true}) {
    if (printing) ExportTargetChooser() = [] { return static_cast<cellui::tExport*>(nullptr); };
    cellui::TMenuItem* list = nullptr;
    core::SendEvent(v, cellui::kEvBuildLocalMenu, &list);
    std::vector<Item> want = {{"~П~оиск", "", 0},
                              {"Ра~б~ота с блоками", "", 0},
                              {"", "", 0},
                              {"Предварительный просмотр", "", cmPreview},
                              {"", "", 0},
                              {"Перенос", " нет", cmBrowserFold}};
    if (printing) want.insert(want.begin() + 3, {"Печать", "Ctrl+Ins", cmExportText});
    expect(items(list), want, printing ? "with printing" : "without printing");
    ASSERT_NE(list->SubMenu, nullptr);
    expect(items(list->SubMenu->Items),
           {{"~Н~ачать поиск...", "Ctrl+Q+F", cmFind},
            {"Продолж~и~ть поиск", "Ctrl+L  ", cmSearchAgain},
            {"Перейти на строку номер ...", "Ctrl+Q+G", cmGoToLine}},
           "search");
    expect(items(list->Next->SubMenu->Items),
           {{"Начать выделение", "Ctrl+K+B", cmStartSelect},
            {"Закончить выделение", "Ctrl+K+K", cmBrowserEndBlock},
            {"Погасить блок", "Ctrl+K+H", cmHideSelect},
            {"Копирование блока", "Ctrl+Ins", cmExportText},
            {"Копировать в буфер обмена Windows", "Ctrl+C", cellui::cmWinCopy}},
           "block");
    cellui::TMenu* menu = cellui::NewMenu(list);
    cellui::DisposeMenu(menu);
  }
  ExportTargetChooser() = nullptr;
}

TEST_F(TextViewerTest, MouseMarksLinesAndScrollsAtTheEdges) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "L" + std::to_string(i) + "\r\n";  // lines every 4 bytes
  TTextBrowser* v = Open(text, 10, 3);
  cellui::tPoint o;
  v->MakeGlobal({0, 0}, o);
  auto mouse = [&](uint16_t what, int row, bool twice = false, uint8_t buttons = 1) {
    TEvent e = cellui::testing_support::MouseEv(what, o.X + 2, o.Y + row);
    e.Double = twice;
    e.Buttons = buttons;
    return e;
  };
  // A double click on the second row starts a block there; dragging to the third row takes it in.
  Script({mouse(cellui::evMouseMove, 2), mouse(cellui::evMouseUp, 2)});
  TEvent down = mouse(cellui::evMouseDown, 1, true);
  v->HandleEvent(down);
  EXPECT_EQ(v->BlockStart, 4);
  EXPECT_EQ(v->BlockEnd, 12);
  EXPECT_TRUE(v->Flags & bfBlockShown);
  // Dragging below the view scrolls a line at a time, the block following.
  Script({mouse(cellui::evMouseMove, 5), mouse(cellui::evMouseMove, 5), mouse(cellui::evMouseUp, 5)});
  down = mouse(cellui::evMouseDown, 1, true);
  v->HandleEvent(down);
  EXPECT_EQ(v->Top(), 8);
  EXPECT_EQ(v->BlockStart, 4);
  EXPECT_EQ(v->BlockEnd, 20);
  // A single click ends the extension: dragging then changes nothing.
  Script({mouse(cellui::evMouseMove, 0), mouse(cellui::evMouseUp, 0)});
  down = mouse(cellui::evMouseDown, 2);
  v->HandleEvent(down);
  EXPECT_EQ(v->BlockEnd, 20);
  // The middle button shows or hides the block once released.
  Script({mouse(cellui::evMouseUp, 1, false, 0)});
  down = mouse(cellui::evMouseDown, 1, false, 4);
  v->HandleEvent(down);
  EXPECT_FALSE(v->Flags & bfBlockShown);
  app->Pending.clear();
}

TEST_F(TextViewerTest, ImportNameIsTheWindowTitle) {
  auto* w = new cellui::tWindow(tRect{{0, 0}, {30, 8}}, "Отчет \"Итоги\" за год", 0);
  auto* s = new core::tRamStream(64, 1024);
  auto* v = new TTextBrowser(tRect{{1, 1}, {29, 7}}, nullptr, nullptr, s);
  w->Insert(v);
  std::string name;
  core::GetImportName(v, name);
  EXPECT_EQ(name, "ОТЧЕТ ИТОГИ ЗА ГОД");
  cellui::DestroyView(w);
}

TEST_F(TextViewerTest, FoundTextIsDrawnInItsColourUntilTheNextCommand) {
  const char* text = "one\r\ntwo\r\nthe found word\r\nfour\r\nfive\r\nsix\r\n";
  TTextBrowser* v = Open(text, 20, 3);
  v->FoundText = "found";
  v->FoundLine = 10;
  v->FoundColumn = 5;
  v->Highlight = true;
  auto rows = Rows(v);
  EXPECT_EQ(v->Top(), 10) << "the found line comes to the top";
  cellui::tPoint o;
  v->MakeGlobal({0, 0}, o);
  const uint8_t found = uint8_t(v->GetColor(5)), normal = uint8_t(v->GetColor(1));
  ASSERT_NE(found, normal);
  std::string marks;
  for (int x = 0; x < 12; ++x) marks += AttrAt(o.X + x, o.Y) == found ? '#' : '.';
  EXPECT_EQ(marks, "....#####...");
  EXPECT_EQ(AttrAt(o.X + 4, o.Y + 1), normal);
  Command(v, cmLineDown);
  EXPECT_FALSE(v->Highlight);
  // Folded into pieces of 6 columns the match spans two rows.
  v = Open(text, 6, 3);
  v->MakeGlobal({0, 0}, o);
  Command(v, cmBrowserFold);
  v->FoundText = "found";
  v->FoundLine = 10;
  v->FoundColumn = 5;
  v->Highlight = true;
  rows = Rows(v);
  EXPECT_EQ(rows[0], "the   ");
  EXPECT_EQ(rows[1], "found ");
  marks.clear();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) marks += AttrAt(o.X + x, o.Y + y) == found ? '#' : '.';
  EXPECT_EQ(marks, "......#####.");
}


TEST_F(TextViewerTest, LineNumbersCountFromTheLastOneReached) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "L" + std::to_string(i) + "\r\n";
  TTextBrowser* v = Open(text, 10, 3);
  auto line_at = [&](int32_t offset) {
    v->SeekText(offset);
    std::string l;
    v->ReadLine(l);
    return l;
  };
  struct Case {
    int32_t number;
    const char* shown;  // the line at the returned offset
    int32_t remembered;
  } cases[] = {
      {20, "L20", 20}, {25, "L25", 25},  // from the last one reached
      {11, "L11", 11},                   // below half: from the start
      {7, "L7", 7},
      {0, "L1", 1},
      {99, "L30", 30},                   // past the end: the last line, the last screen
      {29, "L29", 29},
  };
  for (const Case& c : cases) {
    const int32_t at = v->ShowLineNumber(c.number);
    EXPECT_EQ(line_at(at), c.shown) << c.number;
    EXPECT_EQ(v->LastGotoLine, c.remembered) << c.number;
    EXPECT_EQ(v->LastGotoPos, at) << c.number;
    EXPECT_EQ(v->Top(), std::min<int64_t>(at, v->LimitTop())) << c.number;
  }
  EXPECT_EQ(Rows(v)[2].substr(0, 3), "L30");
}

}  // namespace
}  // namespace dialogs
