// MORVINA's description opened as the main database, without table files: enough for set-up,
// texts and stored forms.
#ifndef TESTS_REQUESTS_MORVINA_SCHEMA_FIXTURE_H_
#define TESTS_REQUESTS_MORVINA_SCHEMA_FIXTURE_H_

#include <string>
#include <vector>

#include "tests/requests/morvina_schema.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {

// SetUp builds the schema in memory, opens it and looks up four of its tables by name, so tests
// work on descriptions without any records. TearDown disposes db_ before the base class cleans up.
// Listen sends an object's invalid notices to the static list behind Notices, which a test reads
// after acting on the object. The free functions build limit values for requests and strip the
// marks from a request's text.
class MorvinaSchemaTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    db_ = dblayer::ProjectOpenBySchema(core::Owned<dblayer::TSchemaDef>(MorvinaSchema()), true, "", 0);
    ASSERT_NE(db_, nullptr);
    pcmds_ = db_->Schema()->FindSubSchemaAddr("PCMDS");
    pers_ = db_->Schema()->FindSubSchemaAddr("PERS");
    dept_ = db_->Schema()->FindSubSchemaAddr("DEPT");
    txt_ = db_->Schema()->FindSubSchemaAddr("TXT");
  }
  void TearDown() override {
    core::DisposeObject(db_);
    RequestsTest::TearDown();
  }

  // The texts "HG3YIXN50" brings to the object from now on.
  static std::vector<std::string>& Notices() {
    static std::vector<std::string> notices;
    return notices;
  }
  // The list is static and outlives a test, so it is emptied before the handler is installed. The
  // handler captures nothing and reaches the list through Notices().
  static void Listen(core::TObject* object) {
    Notices().clear();
    core::InstallEventHandler(object, dblayer::kEvNotifyInvalid,
                              core::Proc2EventHandler([](core::tEventCall& call) {
                                Notices().push_back(static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason);
                              }));
  }

  dblayer::TSubd* db_ = nullptr;
  dblayer::TSubSchema* pcmds_ = nullptr;
  dblayer::TSubSchema* pers_ = nullptr;
  dblayer::TSubSchema* dept_ = nullptr;
  dblayer::TSubSchema* txt_ = nullptr;
};

inline tLimit* IntLimit(int32_t v) { return new tLimit(0, &v, 4, dblayer::ftLongInt); }
inline tLimit* BoolLimit(uint8_t v) { return new tLimit(0, &v, 1, dblayer::ftBoolean); }
// The size passed leaves out the terminating zero, so an empty text gives a limit of size 0.
inline tLimit* TextLimit(const std::string& text) {
  return new tLimit(0, text.c_str(), static_cast<uint32_t>(text.size()), dblayer::ftAsciz);
}
// The text without its element marks.
inline std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != kMarkNext && c != kMarkOpen && c != kMarkClose) out += c;
  return out;
}

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_MORVINA_SCHEMA_FIXTURE_H_
