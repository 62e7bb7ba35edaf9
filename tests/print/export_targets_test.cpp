/*
 * Checks the export targets themselves, writing into an in-memory file system. First comes the
 * choice of a kind: the master builds a menu from its kinds, and application events decide whether
 * export is allowed and which kinds drop out. Then each target goes through PrepareForImport, one
 * or more Import calls and CloseImport, and the tests look at what ended up in the file or
 * clipboard. For files created anew, injected disk errors, cancelling and an abandoned target must
 * all leave the old file whole. File names come from a chooser hook, so no dialog appears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/scoped_hook.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "tests/cellui/app_fixture.h"

namespace print {
namespace {

using cellui::testing_support::AppTest;
using cellui::testing_support::Hook;
using cellui::testing_support::KeyEv;

// Key codes with the scan code in the high byte and the character in the low one: Enter is 0x1C
// with 0x0D, while the arrow has no character and ends in 00.
constexpr uint16_t kDown = 0x5000, kEnter = 0x1C0D, kEsc = 0x011B;

// A kind that only has a name.
class NamedKind : public cellui::tDummyExport {
 public:
  explicit NamedKind(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

std::string Bytes(platform::MemoryEnv& env, const std::string& name) {
  const std::vector<uint8_t>* data = env.FileData(name);
  return data == nullptr ? "<none>" : std::string(data->begin(), data->end());
}

// The caller owns the stream, which is rewound to its start. The length goes through uint16_t, so
// the text must be shorter than 64 KB.
core::tStream* StreamOf(std::string_view text) {
  auto* s = new core::tRamStream(1, 4096);
  s->Write(text.data(), uint16_t(text.size()));
  s->Seek(0);
  return s;
}

class ExportTargetsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    env.MakeDirectories("/work");
    InitExportTargets();
  }
  void TearDown() override {
    // Takes away a master that a test has set, before the application fixture goes down.
    cellui::SetExportMaster(nullptr);
    AppTest::TearDown();
  }
  // Allows exports, refuses the kinds named in `refused`.
  void Answer(std::vector<std::string> refused) {
    allow = std::make_unique<Hook>([](core::tEventCall& c) { *static_cast<uint8_t*>(c.Data) = 1; });
    // The list is captured by value because the handler outlives this call.
    refuse = std::make_unique<Hook>([refused](core::tEventCall& c) {
      auto* rec = static_cast<tEvent_CanUseExport*>(c.Data);
      for (const std::string& n : refused)
        if (rec->Kind->Name() == n) rec->Refused = 1;
    });
    core::InstallAppEventHandler(kEvExportAllowed, allow->Handler());
    core::InstallAppEventHandler(kEvCanUseExport, refuse->Handler());
  }
  void Unanswer() {
    if (allow) core::RemoveAppEventHandler(kEvExportAllowed, allow->Handler());
    if (refuse) core::RemoveAppEventHandler(kEvCanUseExport, refuse->Handler());
  }

  platform::MemoryEnv env;
  platform::ScopedEnv scoped{&env};
  std::unique_ptr<Hook> allow, refuse;
};

TEST_F(ExportTargetsTest, TheKindMenuShowsTheKindsTheSourceMayUse) {
  // A leading "-" is not shown; it asks for a separator on both sides of the kind. None is put at
  // the very start or end of the menu, and neighbours share one: "A", "-B", "-C" gives A,
  // separator, B, separator, C.
  const struct {
    std::vector<std::string> kinds;
    std::vector<std::string> refused;
    std::vector<std::string> lines;  // "" is a separator
  } cases[] = {
      {{"A", "B", "C"}, {}, {"A", "B", "C"}},
      {{"A", "B", "C"}, {"B"}, {"A", "C"}},
      {{"A", "-B", "C"}, {}, {"A", "", "B", "", "C"}},
      {{"A", "B", "-C"}, {}, {"A", "B", "", "C"}},
      {{"-A", "B"}, {}, {"A", "", "B"}},
      {{"A", "-B", "-C"}, {}, {"A", "", "B", "", "C"}},
  };
  for (const auto& c : cases) {
    Answer(c.refused);
    tExpMaster master;
    // A new master comes with kinds of its own, which have to go before the row's kinds are
    // inserted.
    master.DisposeSubjects();
    for (const std::string& k : c.kinds) master.Insert(new NamedKind(k));
    std::vector<std::string> lines;
    for (const tKindMenuLine& l : master.KindMenu(nullptr)) lines.push_back(l.Name);
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.kinds);
    Unanswer();
  }
}

TEST_F(ExportTargetsTest, TheUserPicksAKindFromTheMenuOnlyWhenExportIsAllowed) {
  auto* master = new tExpMaster;
  cellui::SetExportMaster(master);
  ASSERT_EQ(master->Count(), 3);
  std::vector<std::string> names;
  // KindMenu lists the kinds although no handler has allowed export yet; the permission is asked
  // for in GetImportObj.
  for (const tKindMenuLine& l : master->KindMenu(nullptr)) names.push_back(l.Name);
  EXPECT_EQ(names, (std::vector<std::string>{kKindClipName, kKindFileName, kKindWinClipName}));
  // Nobody allows it: no menu at all.
  Script({KeyEv(kEnter)});
  EXPECT_EQ(master->GetImportObj(nullptr), nullptr);
  // As no menu opened, the scripted Enter is still waiting. It is taken out here, or it would
  // answer the next menu.
  cellui::TEvent left;
  app->GetPendingEvent(left);
  Answer({kKindClipName});
  // With the program's clipboard refused, the menu holds the file and the system clipboard. One
  // step down from the first line therefore picks the system clipboard.
  Script({KeyEv(kDown), KeyEv(kEnter)});
  cellui::tExport* chosen = master->GetImportObj(nullptr);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Name(), kKindWinClipName);
  Script({KeyEv(kEsc)});
  EXPECT_EQ(master->GetImportObj(nullptr), nullptr);
  Unanswer();
}

TEST_F(ExportTargetsTest, AFileExportCreatesOrAppendsAsTheSettingSays) {
  core::ScopedHook<&SetExportFileChooser> chooser([](std::string& name) {
    name = "/work/out.txt";
    return true;
  });
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append);
    ExportSettings().AppendToFile = append;
    // Each pass starts without the file, so the first export creates it under both settings.
    env.DeleteFile("/work/out.txt");
    tFileExport target;
    core::tSObject source;
    // The same target is used twice. That works because the close drops the stream and the file
    // name, and the next PrepareForImport asks the chooser again.
    for (const char* text : {"first", "second"}) {
      ASSERT_TRUE(target.PrepareForImport(&source));
      EXPECT_EQ(target.ExportType, kExportTypeFile);
      EXPECT_EQ(target.Completed, 1);
      EXPECT_EQ(target.GetInName(), "в файл /work/out.txt");
      EXPECT_TRUE(target.Import(text));
      target.CloseImport(0, 0);
      EXPECT_EQ(target.Stream(), nullptr);
      EXPECT_TRUE(target.FileName.empty());
    }
    // Import ends each text with a line break, unlike ImportChar. When appending both lines
    // remain; otherwise the second export replaces the first.
    EXPECT_EQ(Bytes(env, "/work/out.txt"), append ? "first\r\nsecond\r\n" : "second\r\n");
  }
  ExportSettings().AppendToFile = false;
  // No name chosen: the export does not start.
  core::ScopedHook<&SetExportFileChooser> none([](std::string&) { return false; });
  // The inner hook takes over from the outer one until the end of the test, so the chooser now
  // answers that no name was given.
  tFileExport target;
  EXPECT_FALSE(target.PrepareForImport(nullptr));
}

// The names in /work.
std::vector<std::string> Names(platform::Env& env) {
  std::vector<platform::DirEntry> entries;
  env.ListDirectory("/work", &entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ExportTargetsTest, AFileCreatedAnewThatFailsToBeWrittenLeavesTheOldFileWhole) {
  core::ScopedHook<&SetExportFileChooser> chooser([](std::string& name) {
    name = "/work/out.txt";
    return true;
  });
  ExportSettings().AppendToFile = false;
  platform::FaultEnv faults(&env);
  // From here on the targets write through the faulty layer. The test itself reads and prepares
  // files through env below it, so injected errors do not touch its own work.
  platform::ScopedEnv on_faults(&faults);
  // More than the target holds back before it writes.
  const std::string report(200 * 1024, 'x');
  struct tCase {
    const char* name;
    std::function<void()> arm;
  };
  const tCase cases[] = {
      {"the disk fills half way", [&] { faults.DiskFullAfter(100 * 1024); }},
      {"the disk fills at the last piece", [&] { faults.DiskFullAfter(report.size() - 10); }},
      {"the sync fails", [&] { faults.FailNth(platform::FaultEnv::Op::kSync, 1, 29); }},
      {"the replace fails", [&] { faults.FailNth(platform::FaultEnv::Op::kRename, 1, 5); }},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(platform::WriteWholeFile(env, "/work/out.txt", "old report"), 0u);
    tFileExport target;
    core::tSObject source;
    // Armed just before the export, after the old report has been written.
    c.arm();
    ASSERT_TRUE(target.PrepareForImport(&source));
    // Where the error surfaces depends on the case: a full disk can stop a piece, a failing sync
    // or replace shows later. The pieces and the close are therefore checked together. The 204800
    // bytes go in four pieces, three of 61440 and one of 20480.
    EXPECT_THROW(
        {
          for (size_t at = 0; at < report.size(); at += 0xF000)
            target.ImportChar(std::string_view(report).substr(at, 0xF000));
          target.CloseImport(0, 0);
        },
        core::EStreamException);
    // The faults are taken off before the second close, so that close has a working disk and must
    // still leave the old report alone.
    faults.DiskFullAfter(-1);
    faults.FailNth(platform::FaultEnv::Op::kSync, 0, 0);
    faults.FailNth(platform::FaultEnv::Op::kRename, 0, 0);
    // The first 40 characters are enough to tell the files apart, and a failed check does not
    // print 200 KB.
    EXPECT_EQ(Bytes(env, "/work/out.txt").substr(0, 40), "old report");
    // A producer that closes the target after the failure puts nothing in place either.
    target.CloseImport(0, 0);
    EXPECT_EQ(Bytes(env, "/work/out.txt").substr(0, 40), "old report");
    // Finding just out.txt shows that the file written on the way has been removed.
    EXPECT_EQ(Names(env), std::vector<std::string>{"out.txt"});
  }
  // Broken off by the user, or closed as failed (as the export log closes it when the log
  // cannot be written), the export is no success and the old file stays.
  for (const bool broken_off : {true, false}) {
    SCOPED_TRACE(broken_off);
    tFileExport target;
    // Answers the progress event as a user who cancels, which makes StepProgress return false. In
    // the other pass no progress is reported and Completed is cleared directly; CloseImport must
    // treat both as no success, without raising.
    Hook cancel([](core::tEventCall& c) {
      static_cast<cellui::tEvent_ExportStep*>(c.Data)->Cancelled = 1;
      c.Handled = true;
    });
    core::InstallEventHandler(&target, cellui::kEvExportStep, cancel.Handler());
    ASSERT_TRUE(target.PrepareForImport(nullptr));
    EXPECT_TRUE(target.ImportChar(report));
    if (broken_off)
      EXPECT_FALSE(target.StepProgress(0.5f));
    else
      target.Completed = 0;
    target.CloseImport(0, 0);
    core::RemoveEventHandler(&target, cellui::kEvExportStep, cancel.Handler());
    EXPECT_EQ(Bytes(env, "/work/out.txt").substr(0, 40), "old report");
  }
  {
    // Destroyed without a close: the destructor has to discard the unfinished file.
    tFileExport target;
    ASSERT_TRUE(target.PrepareForImport(nullptr));
    target.ImportChar("x");
  }
  EXPECT_EQ(Names(env), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(Bytes(env, "/work/out.txt").substr(0, 40), "old report");
  // Written whole, the new file takes the old one's place; a new name is made the same way.
  for (const char* name : {"/work/out.txt", "/work/new.txt"}) {
    core::ScopedHook<&SetExportFileChooser> named([name](std::string& chosen) {
      chosen = name;
      return true;
    });
    tFileExport target;
    ASSERT_TRUE(target.PrepareForImport(nullptr));
    EXPECT_TRUE(target.ImportChar(report));
    target.CloseImport(0, 0);
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the whole report.
    EXPECT_TRUE(Bytes(env, name) == report) << name;
  }
  EXPECT_EQ(Names(env), (std::vector<std::string>{"new.txt", "out.txt"}));
  // A folder, or a name in a missing folder, refuses the export at once.
  for (const char* name : {"/work", "/work/none/out.txt"}) {
    core::ScopedHook<&SetExportFileChooser> named([name](std::string& chosen) {
      chosen = name;
      return true;
    });
    tFileExport target;
    // The error comes from PrepareForImport, before the producer has done any work.
    EXPECT_THROW(target.PrepareForImport(nullptr), core::EStreamException) << name;
  }
  EXPECT_EQ(Names(env), (std::vector<std::string>{"new.txt", "out.txt"}));
}

// The close hook: counts its calls, raises when told.
int g_closed = 0;
bool g_close_raises = false;
// The count goes up before the error is raised, so a call that raises is counted too.
void CloseHook(cellui::tExport*, intptr_t, intptr_t) {
  ++g_closed;
  if (g_close_raises) core::Raise(core::EError("close failed"));
}

TEST_F(ExportTargetsTest, StreamTargetsCallTheCloseHookOnceAndFreeTheirStream) {
  core::ScopedHook<&cellui::SetExportHooks> hooks(cellui::tExportHooks{nullptr, &CloseHook});
  core::ScopedHook<&SetExportFileChooser> chooser([](std::string& name) {
    name = "/work/hooked.txt";
    return true;
  });
  for (const bool raises : {false, true}) {
    SCOPED_TRACE(raises);
    g_closed = 0;
    g_close_raises = raises;
    tFileExport file;
    tWinClipExport clip;
    tClip own;
    // The three kinds run through the same steps. Only the file and the system clipboard are
    // expected to pass on the hook's error, because tClip does not call the hook.
    for (cellui::tExport* t : std::vector<cellui::tExport*>{&file, &clip, &own}) {
      ASSERT_TRUE(t->PrepareForImport(nullptr));
      t->Import("x");
      if (raises && t != &own) {
        EXPECT_THROW(t->CloseImport(0, 0), core::EError);
      } else {
        t->CloseImport(0, 0);
      }
    }
    // The program's clipboard logs nothing; the others once each.
    EXPECT_EQ(g_closed, 2);
    // The streams must be gone in both passes, so an error from the hook may not skip freeing
    // them.
    EXPECT_EQ(file.Stream(), nullptr);
    EXPECT_EQ(clip.Stream(), nullptr);
    // A hook that raised leaves the start time: the close did not finish.
    EXPECT_EQ(file.StartTime == 0, !raises);
  }
  g_close_raises = false;
}

TEST_F(ExportTargetsTest, TheProgramsClipboardGivesItsFirstLineTrimmed) {
  tClip clip;
  // One clip serves all rows, so the empty text after "abc" also shows that PrepareForImport drops
  // the earlier content.
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"  abc\r\nmore", "abc"},
      {"", ""},
      {"   ", ""},
      {"one line ", "one line"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(clip.PrepareForImport(nullptr));
    clip.ImportChar(c.text);
    clip.CloseImport(0, 0);
    // The text is asked for by message, the way another object would get it: the answer structure
    // travels in Extra and is filled in during Dispatch.
    cellui::tClipboardText answer;
    core::tMessage m;
    m.MessageId = cellui::kMsgGetClipboardText;
    m.Extra = &answer;
    clip.Dispatch(m);
    EXPECT_EQ(answer.Text, c.field) << c.text;
  }
  // A long content gives its first 255 bytes.
  ASSERT_TRUE(clip.PrepareForImport(nullptr));
  clip.ImportChar(std::string(300, 'z'));
  // Read before any CloseImport: the content and the paste command are available as soon as the
  // text has been written.
  EXPECT_EQ(clip.GetFS(), std::string(255, 'z'));
  EXPECT_TRUE(cellui::CommandEnabled(kCmdPaste));
}

TEST_F(ExportTargetsTest, TheSystemClipboardGetsEveryPieceInOrder) {
  const struct {
    std::vector<std::string> pieces;  // "s:" a whole stream, else a line
    bool writer;                      // still a single block before the close
    std::string clipboard;
  } cases[] = {
      {{"s:one stream"}, true, "one stream"},
      {{"s:first ", "s:second"}, false, "first second"},
      {{"s:stream ", "line"}, false, "stream line\r\n"},
      {{"line", "s:stream"}, false, "line\r\nstream"},
  };
  for (const auto& c : cases) {
    tWinClipExport target;
    ASSERT_TRUE(target.PrepareForImport(nullptr));
    EXPECT_EQ(target.ExportType, kExportTypeWinClip);
    for (const std::string& p : c.pieces) {
      if (p.rfind("s:", 0) == 0) {
        core::Owned<core::tStream> s(StreamOf(p.substr(2)));
        // The stream is left at position 2 on purpose. ImportStream must take it from its
        // beginning, as the expected text shows, and then put the position back.
        s->Seek(2);
        EXPECT_TRUE(target.ImportStream(s.get()));
        EXPECT_EQ(s->GetPos(), 2);
      } else {
        target.Import(p);
      }
    }
    // A single whole stream is kept as one block; a second piece of either sort, before or after
    // it, ends that. The source streams are already freed here, so the target cannot still depend
    // on them.
    EXPECT_EQ(target.HasWriter(), c.writer);
    target.CloseImport(0, 0);
    std::string text;
    core::WinClip_GetString(true, text);
    EXPECT_EQ(text, c.clipboard) << ::testing::PrintToString(c.pieces);
  }
}

}  // namespace
}  // namespace print
