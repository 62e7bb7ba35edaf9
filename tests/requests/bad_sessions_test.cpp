// The stored request "BADLOGINREC": its fixed bytes, and the sessions it finds.
#include <algorithm>
#include <optional>

#include "requests/stored_requests.h"
#include "tests/requests/bad_sessions.h"
#include "tests/requests/morvina_db.h"

namespace requests::testing {
namespace {

class BadSessionsTest : public MorvinaDbTest {
 protected:
  void TearDown() override {
    provider_.reset();
    MorvinaDbTest::TearDown();
  }
  // The present at the day 30000 and the moment 500000, given as the global parameters, and
  // the sessions around it.
  void AddSessions();

  PresentMoment present_;

 private:
  std::optional<project::ScopedGParamProc> provider_;
};

// The program's resource, graph head included.
Bytes ResourceBytes() {
  core::tResourceStream resource(core::kMainInstance, core::kObjectResourceType, kBadLoginRequestName);
  Bytes bytes(static_cast<size_t>(resource.GetSize()));
  resource.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// The fixture's stored bytes (without the graph head): the resource's, but naming MORVINA,
// where the resource names no database.
Bytes StoredBadLoginRequest() {
  core::tDosStream file(std::string(VT_SOURCE_DIR) + "/tests/requests/badloginrec.bin", core::kOpenReadShareAll);
  Bytes bytes(static_cast<size_t>(file.GetSize()));
  file.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}
constexpr size_t kDatabaseNameAt = 26;  // after the root's class name, block, flags and list

TEST_F(BadSessionsTest, StoredRequestIsItsFixedBytes) {
  PresentMoment present;
  project::ScopedGParamProc provider(present.Proc());
  core::Owned<tRootReq> built(BadLoginRequest(Table("SEANS"), Table("DETAILS")));
  ASSERT_TRUE(built->ValidateRequest());
  const Bytes expected = StoredBadLoginRequest();
  EXPECT_EQ(expected.size(), 853u);
  EXPECT_EQ(Stored(built.get()), Cat({GraphHead(), expected}));
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(Cat({GraphHead(), expected}));
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->ValidateRequest());
  EXPECT_EQ(Stored(loaded.get()), Cat({GraphHead(), expected}));
  ASSERT_EQ(loaded->Children().size(), 1u);
  auto* any = dynamic_cast<tLogicReq*>(loaded->Children()[0]);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->Operation(), kOpOr);
  EXPECT_EQ(any->Children().size(), 5u);
}

TEST_F(BadSessionsTest, ProgramResourceIsTheFixtureWithoutADatabaseName) {
  Bytes fixture = Cat({GraphHead(), StoredBadLoginRequest()});
  const Bytes name = {7, 'M', 'O', 'R', 'V', 'I', 'N', 'A', 0};
  ASSERT_TRUE(std::equal(name.begin(), name.end(), fixture.begin() + 8 + kDatabaseNameAt));
  std::fill_n(fixture.begin() + 8 + kDatabaseNameAt, name.size(), 0);
  EXPECT_EQ(ResourceBytes(), fixture);
  // It loads over the main database.
  core::Owned<tRootReq> loaded = Loaded<tRootReq>(ResourceBytes());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetTable(), Table("SEANS"));
}

// Six sessions and three works of them; the sessions 2, 3, 4 and 5 recorded a moment still to
// come.
void BadSessionsTest::AddSessions() {
  present_.today = 30000;
  present_.now = 500000;
  provider_.emplace(present_.Proc());
  struct Session {
    int code;
    uint16_t entry_date;
    int32_t entry_time;
    uint16_t exit_date;
    int32_t exit_time;
  };
  const Session sessions[] = {
      {1, 29999, 100, 29999, 200},     // all in the past
      {2, 30001, 100, 0, 0},           // entered tomorrow
      {3, 30000, 500100, 0, 0},        // entered later today
      {4, 29999, 100, 30000, 499000},  // left earlier today, but worked later today
      {5, 29999, 100, 30002, 0},       // leaves the day after tomorrow
      {6, 30000, 400000, 30000, 500000},  // entered and left up to now
  };
  for (const Session& s : sessions)
    Add("SEANS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСеанса", s.code);
      r.SetField(2, &s.entry_date);
      r.SetField(3, &s.entry_time);
      r.SetField(4, &s.exit_date);
      r.SetField(5, &s.exit_time);
    });
  const struct {
    int session;
    uint16_t date;
    int32_t time;
  } works[] = {{1, 29999, 150}, {4, 30000, 500005}, {6, 30000, 450000}};
  for (const auto& w : works)
    Add("DETAILS", [&](dblayer::tIARecord& r) {
      r.SetAsInteger("КодСеанса", w.session);
      r.SetField(2, &w.date);
      r.SetField(3, &w.time);
    });
}

TEST_F(BadSessionsTest, FindsTheSessionsThatRecordedAMomentStillToCome) {
  AddSessions();
  core::Owned<tRootReq> request = Loaded<tRootReq>(ResourceBytes());
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(request->ValidateRequest());
  EXPECT_EQ(CodesOf(GetReqResult(request.get()).get(), "SEANS"), (Codes{2, 3, 4, 5}));
  // A day later every recorded moment lies in the past.
  present_.today = 30003;
  EXPECT_EQ(CodesOf(GetReqResult(request.get()).get(), "SEANS"), Codes{});
}

// The program loads its own request for the system, whoever is logged in: a session whose
// level keeps SEANS and DETAILS out of its reach still gets the whole tree. A request of
// the user's own stored with the same bytes still reads those tables as missing.
TEST_F(BadSessionsTest, TheProgramsRequestLoadsWholeWhateverTheSessionsLevel) {
  AddSessions();
  project::InitConfigure();
  const struct {
    const char* what;
    uint8_t session_level;
    uint8_t tables_level;
  } cases[] = {
      {"an administrator", 0, 0},
      {"a user above the tables' level", 5, 2},
      {"nobody logged in yet", 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    project::SetDefaults("УрПользов", &c.session_level);
    Table("SEANS")->PutSubSchemaAccessLevel(c.tables_level);
    Table("DETAILS")->PutSubSchemaAccessLevel(c.tables_level);
    core::Owned<tRootReq> request(LoadRequestRF(core::kMainInstance, "", kBadLoginRequestName));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetTable(), Table("SEANS"));
    ASSERT_EQ(request->Children().size(), 1u);
    auto* any = dynamic_cast<tLogicReq*>(request->Children()[0]);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->Children().size(), 5u);
    // Stored again it is the fixture's bytes: the same tree, now naming its database.
    EXPECT_EQ(Stored(request.get()), Cat({GraphHead(), StoredBadLoginRequest()}));
    EXPECT_EQ(CodesOf(GetReqResult(request.get()).get(), "SEANS"), (Codes{2, 3, 4, 5}));
    if (c.session_level > c.tables_level) {
      core::Owned<tRootReq> users = Loaded<tRootReq>(ResourceBytes());
      ASSERT_NE(users, nullptr);
      EXPECT_EQ(users->GetTable(), nullptr);
    }
  }
}

}  // namespace
}  // namespace requests::testing
