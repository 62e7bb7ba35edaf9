// Request files over MORVINA's tables: the stored bytes, changes written anew beside the old
// file, damaged files, sharing, and failures at every write, sync and rename.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/testing/fault_env.h"
#include "platform/whole_files.h"
#include "requests/field_pickers.h"
#include "requests/req_api.h"
#include "requests/request_files.h"
#include "requests/special_kinds.h"
#include "tests/requests/morvina_db.h"

namespace requests::testing {
namespace {

class RequestFilesTest : public MorvinaDbTest {
 protected:
  // "КодЛица" = person over PCMDS.
  tRootReq* ByPerson(int person) {
    tRootReq* root = NewRootReq(pcmds_, kCodeAnd);
    nNewRequest(root, kOpEqual, "PCMDS", {tReqValue::Of(kArgInteger, person)}, "КодЛица");
    return root;
  }
  tPutOutcome Store(const std::string& file, const std::string& name, tRootReq* root,
                    bool replace = false) {
    core::Owned<tRootReq> owned(root);
    return StoreReqInFile(file, name, owned.get(), replace);
  }
  static std::string Bytes(const std::string& file) {
    std::string bytes;
    EXPECT_EQ(platform::ReadWholeFile(platform::GetEnv(), core::OsFileName(file), &bytes), 0u) << file;
    return bytes;
  }
  static void WriteBytes(const std::string& file, const std::string& bytes) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), core::OsFileName(file), bytes), 0u);
  }
  std::vector<std::string> FilesInDir() {
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(platform::GetEnv().ListDirectory(dir_.path(), &entries), 0u);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
  template <class F>
  static std::string Raised(F call) {
    try {
      call();
    } catch (const core::Exception& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(RequestFilesTest, DefaultsNameTheDatabasesFileAndTheTable) {
  core::Owned<tRootReq> root(ByPerson(1));
  std::string file, name;
  GetDefaultName(file, name, root.get());
  EXPECT_EQ(file, core::AddBackSlash(db_->Schema()->GetDataBasePath()) +
                      std::string(db_->Schema()->GetDataBaseName()) + ".REQ");
  EXPECT_EQ(name, "Запрос (" + std::string(pcmds_->GetSubSchemaTitle()) + ")");
}

// Two requests in a new file, byte for byte; the second store writes the file anew.
TEST_F(RequestFilesTest, TwoRequestsAreStoredAsTheGoldenFile) {
  const std::string file = dir_ / "MORVINA.REQ";
  EXPECT_EQ(Store(file, "Лицо 2", ByPerson(2)), tPutOutcome::kCreated);
  EXPECT_EQ(Store(file, "Все", NewRootReq(pcmds_, kCodeNotOr)), tPutOutcome::kPacked);
  std::string golden;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(),
                                    std::string(VT_SOURCE_DIR) + "/tests/requests/two_requests.req",
                                    &golden),
            0u);
  EXPECT_EQ(Bytes(file), golden);
  EXPECT_EQ(ReqFileNames(file), (std::vector<std::string>{"Все", "Лицо 2"}));
  core::Owned<tRootReq> loaded(ReadReqFromFile(file, "лицо 2"));
  ASSERT_NE(loaded, nullptr);
  loaded->Setup();
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{3, 4}));
  EXPECT_EQ(ReadReqFromFile(file, "Нет"), nullptr);
  EXPECT_TRUE(ReqFileNames(dir_ / "NONE.REQ").empty());
}

// Replacing leaves no dead space: the file equals one built anew with the same requests.
TEST_F(RequestFilesTest, ReplacingWritesTheFileWithoutDeadSpace) {
  const std::string file = dir_ / "A.REQ";
  const std::string fresh = dir_ / "B.REQ";
  std::vector<std::string> expected_files = FilesInDir();
  Store(file, "Первый", ByPerson(1));
  Store(file, "Второй", ByPerson(2));
  const std::string before = Bytes(file);
  // Not asked to replace: nothing written.
  EXPECT_EQ(Store(file, "ПЕРВЫЙ", ByPerson(3)), tPutOutcome::kExists);
  EXPECT_EQ(Bytes(file), before);
  EXPECT_EQ(Store(file, "Первый", ByPerson(3), true), tPutOutcome::kPacked);
  Store(fresh, "Второй", ByPerson(2));
  Store(fresh, "Первый", ByPerson(3));
  EXPECT_EQ(Bytes(file), Bytes(fresh));
  core::Owned<tRootReq> loaded(ReadReqFromFile(file, "Первый"));
  loaded->Setup();
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), Codes{5});
  // Only the two request files are new: no temporary file is left beside them.
  expected_files.push_back("A.REQ");
  expected_files.push_back("B.REQ");
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(FilesInDir(), expected_files);
}

TEST_F(RequestFilesTest, RenamingKeepsTheRequestOrSaysWhyNot) {
  const std::string file = dir_ / "R.REQ";
  Store(file, "Первый", ByPerson(1));
  Store(file, "Второй", ByPerson(2));
  const std::string before = Bytes(file);
  struct Case {
    const char* from;
    const char* to;
    tRenameOutcome outcome;
    const char* text;
  };
  const Case refused[] = {
      {"Первый", "Первый", tRenameOutcome::kUnchanged, ""},
      {"Первый", "  ", tRenameOutcome::kEmptyName, "Имя запроса не должно быть пустым."},
      {"Первый", "второй", tRenameOutcome::kNameTaken, "Запрос с таким именем уже существует в файле."},
      {"Нет", "Третий", tRenameOutcome::kMissing, ""},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(RenameReqInFile(file, c.from, c.to), c.outcome) << c.to;
    EXPECT_STREQ(RenameRefusalText(c.outcome), c.text);
    EXPECT_EQ(Bytes(file), before) << c.to;
  }
  EXPECT_EQ(RenameReqInFile(file, "Первый", " Третий "), tRenameOutcome::kRenamed);
  EXPECT_EQ(ReqFileNames(file), (std::vector<std::string>{"Второй", "Третий"}));
  // A change of case only is a rename too.
  EXPECT_EQ(RenameReqInFile(file, "Третий", "ТРЕТИЙ"), tRenameOutcome::kRenamed);
  EXPECT_EQ(ReqFileNames(file), (std::vector<std::string>{"Второй", "ТРЕТИЙ"}));
  core::Owned<tRootReq> loaded(ReadReqFromFile(file, "ТРЕТИЙ"));
  loaded->Setup();
  EXPECT_EQ(CodesOf(loaded->GetResult().get(), "PCMDS"), (Codes{1, 2}));
}

TEST_F(RequestFilesTest, DeletingAndPackingKeepTheOthers) {
  const std::string file = dir_ / "D.REQ";
  Store(file, "Первый", ByPerson(1));
  Store(file, "Второй", ByPerson(2));
  DelReqFromFile(file, "первый");
  EXPECT_EQ(ReqFileNames(file), std::vector<std::string>{"Второй"});
  const std::string one = Bytes(file);
  PackReqResFile(file);
  EXPECT_EQ(Bytes(file), one);
  DelReqFromFile(file, "Второй");
  EXPECT_TRUE(ReqFileNames(file).empty());
  EXPECT_EQ(Store(file, "Снова", ByPerson(1)), tPutOutcome::kPacked);
  EXPECT_EQ(ReqFileNames(file), std::vector<std::string>{"Снова"});
}

// A damaged file raises the core's error on every path and is never written over.
TEST_F(RequestFilesTest, DamagedFilesAreRefusedAndLeftAsTheyWere) {
  const std::string good = dir_ / "G.REQ";
  Store(good, "Первый", ByPerson(1));
  Store(good, "Второй", ByPerson(2));
  const std::string bytes = Bytes(good);
  std::string bad_index = bytes;
  // The index's entry count, far beyond what the file holds.
  const size_t index = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  bad_index[index] = '\x7F';
  bad_index[index + 1] = '\x7F';
  const std::string damaged[] = {
      "not a request file at all, only some bytes",
      "FBPR",
      bytes.substr(0, bytes.size() - 3),
      bytes + "FBBL\x08\x00\x00\x00",
      bytes.substr(0, 4) + std::string(4, '\x7F') + bytes.substr(8),
      bad_index,
  };
  const std::string file = dir_ / "BAD.REQ";
  for (const std::string& d : damaged) {
    SCOPED_TRACE(d.size());
    WriteBytes(file, d);
    core::Owned<tRootReq> root(ByPerson(3));
    const std::string opened = "\"" + file + "\"";
    for (const std::string& message :
         {Raised([&] { ReqFileNames(file); }),
          Raised([&] { StoreReqInFile(file, "Третий", root.get(), true); }),
          Raised([&] { DelReqFromFile(file, "Первый"); }),
          Raised([&] { RenameReqInFile(file, "Первый", "Новый"); }),
          Raised([&] { PackReqResFile(file); })}) {
      EXPECT_NE(message.find(opened), std::string::npos) << message;
    }
    EXPECT_EQ(Bytes(file), d);
  }
}

// A damaged file may hold, under a request's name, one of the objects a request keeps its
// kind's data in: read on its own it is refused by its class, whichever kind it is, and the
// other requests are read as before.
TEST_F(RequestFilesTest, AKindsDataInPlaceOfARequestIsRefusedByItsClass) {
  const std::string file = dir_ / "K.REQ";
  Store(file, "Первый", ByPerson(1));
  const struct {
    const char* name;
    core::tSObject* (*make)();
  } kinds[] = {
      {"tRecordRequestHnd", [] { return static_cast<core::tSObject*>(new tRecordRequestHnd()); }},
      {"tDOWRequestHnd", [] { return static_cast<core::tSObject*>(new tDOWRequestHnd()); }},
      {"tTechInfoRequestHnd",
       [] { return static_cast<core::tSObject*>(new tTechInfoRequestHnd()); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    {
      core::Owned<core::tResourceFile> resources(
          new core::tResourceFile(new core::tDosStream(file, core::kOpenReadWriteExclusive)));
      core::Owned<core::tSObject> data(kind.make());
      resources->Put("Чужой", data.get());
    }
    EXPECT_NE(Raised([&] { ReadReqFromFile(file, "Чужой"); }).find(kind.name), std::string::npos);
    core::Owned<tRootReq> first(ReadReqFromFile(file, "Первый"));
    EXPECT_NE(first, nullptr);
  }
}

TEST_F(RequestFilesTest, AStoredFormBeyondABlockIsRefusedBeforeWriting) {
  core::Owned<tRootReq> root(NewRootReq(pcmds_, kCodeOr));
  for (int i = 0; i < 4000; ++i)
    nNewRequest(root.get(), kOpEqual, "PCMDS", {tReqValue::Of(kArgInteger, i)}, "КодЛица");
  const std::string file = dir_ / "BIG.REQ";
  EXPECT_FALSE(Raised([&] { StoreReqInFile(file, "Большой", root.get(), true); }).empty());
  EXPECT_FALSE(core::FileExists(file));
  Store(file, "Малый", ByPerson(1));
  const std::string before = Bytes(file);
  EXPECT_FALSE(Raised([&] { StoreReqInFile(file, "Большой", root.get(), true); }).empty());
  EXPECT_EQ(Bytes(file), before);
}

// PCMDS's "КодЛица" taken for a secret field.
bool PersonIsSecret(dblayer::TSubSchema* table, int field) {
  return table != nullptr && FieldNameEx(table, field) == "КодЛица" &&
         std::string(table->GetSubSchemaName()) == "PCMDS";
}

// A secret field's value is never written into a request file, and a stored condition on one
// is never applied: loaded, it goes with the parts that do not match; a link through one too.
TEST_F(RequestFilesTest, SecretFieldsAreNeitherStoredNorAppliedWhenLoaded) {
  const std::string file = dir_ / "T.REQ";
  tRootReq* stored = ByPerson(1);
  nNewRequest(stored, kOpEqual, "PCMDS", {tReqValue::Of(kArgInteger, 3)}, "Код");
  Store(file, "Лицо", stored);
  auto linked = [&] {
    tRootReq* root = NewRootReq(pers_, kCodeAnd);
    nNewRequestTrans(root, kOpEqual, CreateTransInfo("PERS", "КодЛица", "PCMDS", nullptr, "КодЛица"),
                     {tReqValue::Of(kArgInteger, 5)}, "Спецсимвол", "PCMDS");
    nNewRequest(root, kOpEqual, "PERS", {tReqValue::Of(kArgInteger, 2)}, "КодЛица");
    return root;
  };
  Store(file, "Связь", linked());
  const std::string before = Bytes(file);

  tPickerAccessInstaller secret({nullptr, &PersonIsSecret});
  for (tRootReq* made : {ByPerson(2), linked()}) {
    core::Owned<tRootReq> again(made);
    EXPECT_EQ(Raised([&] { StoreReqInFile(file, "Снова", again.get(), true); }),
              "Запрос с условием на поле с секретными данными не может быть сохранен.");
    EXPECT_EQ(Raised([&] { StoreReqInFile(dir_ / "NEW.REQ", "Снова", again.get(), true); }),
              "Запрос с условием на поле с секретными данными не может быть сохранен.");
  }
  EXPECT_EQ(Bytes(file), before);
  EXPECT_FALSE(core::FileExists(dir_ / "NEW.REQ"));

  core::Owned<tRootReq> loaded(LoadRequest("PCMDS", file + " - Лицо"));
  ASSERT_EQ(loaded->Children().size(), 1u) << "the condition on Код stays";
  EXPECT_EQ(static_cast<tLimitReq*>(loaded->Children()[0])->Field(), FieldNumEx(pcmds_, "Код"));
  EXPECT_EQ(CodesOf(GetReqResult(loaded.get()).get(), "PCMDS"), Codes{3});
  core::Owned<tRootReq> through(LoadRequest("PERS", file + " - Связь"));
  ASSERT_EQ(through->Children().size(), 1u) << "the link through PCMDS's КодЛица goes";
  EXPECT_EQ(CodesOf(GetReqResult(through.get()).get(), "PERS"), Codes{2});
}

// A change never interleaves with another handle: a reader holding the file refuses a
// change, a change in progress refuses a reader.
TEST_F(RequestFilesTest, ChangesAndReadersExcludeEachOther) {
  const std::string file = dir_ / "S.REQ";
  Store(file, "Первый", ByPerson(1));
  const std::string before = Bytes(file);
  {
    core::Owned<core::tDosStream> reader(new core::tDosStream(file, core::kOpenReadShareRead));
    core::Owned<tRootReq> root(ByPerson(2));
    EXPECT_FALSE(Raised([&] { StoreReqInFile(file, "Второй", root.get(), true); }).empty());
    EXPECT_FALSE(Raised([&] { DelReqFromFile(file, "Первый"); }).empty());
    // Readers share.
    EXPECT_EQ(ReqFileNames(file), std::vector<std::string>{"Первый"});
  }
  EXPECT_EQ(Bytes(file), before);
  {
    core::Owned<core::tDosStream> writer(new core::tDosStream(file, core::kOpenReadWriteExclusive));
    EXPECT_FALSE(Raised([&] { ReqFileNames(file); }).empty());
    EXPECT_FALSE(Raised([&] { ReadReqFromFile(file, "Первый"); }).empty());
  }
}

// Every write, sync and rename of a change failing in turn: the old file stays byte for byte,
// nothing is left beside it, and the change goes through once the faults stop.
TEST_F(RequestFilesTest, AFailureAtAnyStepOfAChangeLeavesTheFile) {
  using Op = platform::FaultEnv::Op;
  const std::string file = dir_ / "F.REQ";
  Store(file, "Первый", ByPerson(1));
  Store(file, "Второй", ByPerson(2));
  const std::string before = Bytes(file);
  const std::vector<std::string> files_before = FilesInDir();
  core::Owned<tRootReq> root(ByPerson(3));
  struct Change {
    const char* what;
    std::function<void()> run;
  };
  const Change changes[] = {
      {"store", [&] { StoreReqInFile(file, "Первый", root.get(), true); }},
      {"delete", [&] { DelReqFromFile(file, "Второй"); }},
      {"rename", [&] { RenameReqInFile(file, "Второй", "Третий"); }},
      {"pack", [&] { PackReqResFile(file); }},
  };
  platform::FaultEnv env;
  platform::ScopedEnv scoped(&env);
  for (const Change& change : changes) {
    for (Op op : {Op::kWrite, Op::kSync, Op::kRename, Op::kCreate}) {
      int nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE(std::string(change.what) + " op " + std::to_string(int(op)) + " nth " +
                     std::to_string(nth));
        env.FailNth(op, nth, platform::kErrorWriteFault);
        const std::string message = Raised(change.run);
        const bool failed = env.Failed(op);
        env.FailNth(op, 0, 0);
        if (message.empty()) {
          // A failure is never reported as success.
          ASSERT_FALSE(failed);
          break;
        }
        EXPECT_EQ(Bytes(file), before);
        EXPECT_EQ(FilesInDir(), files_before);
        core::Owned<tRootReq> first(ReadReqFromFile(file, "Первый"));
        EXPECT_NE(first, nullptr);
      }
      // Every kind of step is met by every change.
      EXPECT_GT(nth, 1) << change.what << " op " << int(op);
      // The change went through: put the old file back for the next round.
      WriteBytes(file, before);
    }
  }
}

}  // namespace
}  // namespace requests::testing
