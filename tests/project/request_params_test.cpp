// The chain of request parameter providers and the configuration record's provider.
#include <cstring>

#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

class RequestParamsTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitConfigure();
    ASSERT_NE(ConfigRecord(), nullptr);
  }
};

// A provider in front of CnfProc's place: it knows one name, "Сессия", as its parameter 1.
int32_t g_session = 77;
void SessionProc(void* data, int code, std::string_view name, int32_t number,
                 tGParamReply& reply) {
  if (code == kGpCount) {
    reply.Number = 1;
    return;
  }
  if (name == "Сессия" || (name.empty() && number == 1)) {
    if (code == kGpNumber) reply.Number = 1;
    if (code == kGpAddress) reply.Address = &g_session;
    if (code == kGpType) reply.Number = 13;
    if (code == kGpName) reply.Name = "Сессия";
    return;
  }
  (void)data;
}

TEST_F(RequestParamsTest, ConfigurationProviderAnswersItsFieldsAndPassesTheRestOn) {
  // InitProject put CnfProc in front of what was there (nothing here); take it out and rebuild
  // the chain over a provider of our own.
  DoneCnfParams();
  ScopedGParamProc session({&SessionProc, nullptr});
  InitCnfParams();
  const tGParamProc chain = GetGParamProc();
  ASSERT_EQ(chain.Func, &CnfProc);
  const int own = lFieldCount();
  ASSERT_GT(own, 0);
  tConfigRecord* record = ConfigRecord();
  const int field = record->FieldFromName("РазрывДней");
  ASSERT_GT(field, 0);
  struct Case {
    const char* what;
    int code;
    std::string name;
    int32_t number;
    int32_t expected;
  } cases[] = {
      {"count: own plus the previous", kGpCount, "", 0, own + 1},
      {"a name the record lacks is passed on", kGpNumber, "Сессия", 0, 1},
      {"an unknown name stays unknown", kGpNumber, "Нет такого", 0, 0},
      {"type of an exported field", kGpType, "РазрывДней", 0, record->FieldType(field) & 0x7F},
      {"length of an exported field", kGpSpec, "РазрывДней", 0,
       static_cast<int32_t>(record->FieldLen(field))},
      {"type passed on", kGpType, "Сессия", 0, 13},
  };
  for (const Case& c : cases) EXPECT_EQ(chain.Ask(c.code, c.name, c.number).Number, c.expected) << c.what;
  // Own parameters are numbered after the previous provider's, in field order.
  const int32_t number = chain.Ask(kGpNumber, "РазрывДней").Number;
  EXPECT_GT(number, 1);
  EXPECT_EQ(chain.Ask(kGpName, {}, number).Name, "РазрывДней");
  EXPECT_EQ(chain.Ask(kGpName, {}, 1).Name, "Сессия");
  EXPECT_EQ(lFieldName(number - 1), "РазрывДней");
  // The value is the record's own.
  EXPECT_EQ(chain.Ask(kGpAddress, "РазрывДней").Address, record->GetFieldAddr(field));
  EXPECT_EQ(chain.Ask(kGpAddress, "Сессия").Address, &g_session);
  DoneCnfParams();
  EXPECT_EQ(GetGParamProc().Func, &SessionProc);
}

TEST_F(RequestParamsTest, ScopedProviderPutsThePreviousBack) {
  const tGParamProc before = GetGParamProc();
  {
    ScopedGParamProc scoped({&SessionProc, nullptr});
    EXPECT_EQ(GetGParamProc().Func, &SessionProc);
    EXPECT_EQ(scoped.Previous().Func, before.Func);
  }
  EXPECT_EQ(GetGParamProc().Func, before.Func);
  EXPECT_EQ(tGParamProc{}.Ask(kGpCount).Number, 0);
}

}  // namespace
}  // namespace project::testing
