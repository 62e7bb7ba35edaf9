// The configuration record: its common fields, defaults, lookups and the change event.
#include <cstring>

#include "core/dates.h"
#include "core/exceptions.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

// SetUp loads the configuration on top of the base fixture. Its fatal assertion keeps a test body
// from running without a record, which is why the tests dereference ConfigRecord() unchecked.
class ConfigRecordTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitConfigure();
    ASSERT_NE(ConfigRecord(), nullptr);
  }
  // A failed lookup is reported under the field's name and the test goes on, so one run can show
  // several wrong fields.
  static int32_t Int(std::string_view name) {
    int32_t v = -1;
    EXPECT_TRUE(TryGetDefaultInt(name, v)) << name;
    return v;
  }
};

// Global because the handler is a plain function with no state of its own; a test must zero it
// before counting.
int g_changes = 0;
void CountChange(core::tEventCall&) { ++g_changes; }

TEST_F(ConfigRecordTest, CommonFieldsGetTheirDefaults) {
  EXPECT_EQ(Int("СтрочБуквы"), 1);
  EXPECT_EQ(Int("РазрывДней"), 15);
  EXPECT_EQ(Int("ВрАктивФон"), 1000);
  EXPECT_EQ(Int("РазмерЛогФ"), 2048);
  EXPECT_EQ(Int("ОриентCПП"), 1);
  EXPECT_EQ(Int("Версия(Н)"), 3);
  EXPECT_EQ(Int("Версия(В)"), 1);
  EXPECT_EQ(Int("Редакц.(Н)"), 7);
  EXPECT_EQ(Int("Редакц.(В)"), 42);
  EXPECT_EQ(Int("ДатаПостр."), core::DMYtoDate(5, 6, 2024));
  // The threshold is 1901 plus the stored pivot: the default of 30 gives 1931.
  EXPECT_EQ(core::CenturyThreshold(), 1931);
  // Filled beforehand, so that an empty result proves the lookup wrote to the buffer.
  char text[256] = "x";
  GetDefaults("ИмяВнРед", text);  // the alias of "Имя файла"
  EXPECT_STREQ(text, "");
  // Group A and P are project defaults, the version and session fields are not.
  tConfigRecord& r = *ConfigRecord();
  // Only the low two bits of the specific word are compared: 3 and 2 for the project defaults, 0
  // for the version and session fields.
  EXPECT_EQ(r.FieldSpecific(r.FieldFromName("СтрочБуквы")) & 3u, 3u);
  EXPECT_EQ(r.FieldSpecific(r.FieldFromName("ГрафПечать")) & 3u, 2u);
  EXPECT_EQ(r.FieldSpecific(r.FieldFromName("Версия(Н)")) & 3u, 0u);
  EXPECT_EQ(r.FieldSpecific(r.FieldFromName("УрСеанса")) & 3u, 0u);
  EXPECT_NE(r.FieldViz(r.FieldFromName("Версия(Н)")) & kVizHidden, 0);
}

TEST_F(ConfigRecordTest, UnknownNameRaisesTheLoggedMessageOrAnswersFalse) {
  uint8_t value = 0;
  try {
    GetDefaults("НетТакого", &value);
    FAIL() << "no raise";
  } catch (const core::EError& e) {
    EXPECT_STREQ(e.what(), "Не найдено поле конфигурации НетТакого");
    EXPECT_TRUE(e.GetWriteToLog());
  }
  EXPECT_FALSE(TryGetDefaults("НетТакого", &value));
  // Negative means the record has no such field, unlike the 0xFFFE returned when there is no
  // record at all.
  EXPECT_LT(IsDefault("НетТакого"), 0);
}

TEST_F(ConfigRecordTest, YearPivotIsFoundOnlyWithItsTrailingBlank) {
  uint8_t value = 0;
  EXPECT_FALSE(TryGetDefaults("ПорогГод2", &value));
  ASSERT_TRUE(TryGetDefaults("ПорогГод2 ", &value));
  EXPECT_EQ(value, 30);
  // A pivot of 0 is accepted as a value and moves the threshold from 1931 to 1901.
  const uint8_t zero = 0;
  SetDefaults("ПорогГод2 ", &zero);
  EXPECT_EQ(core::CenturyThreshold(), 1901);
}

TEST_F(ConfigRecordTest, SetDefaultsOfAnUnknownNameChangesNothingButAnnounces) {
  g_changes = 0;
  core::InstallAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(CountChange));
  // A copy of the bytes, since a pointer into the record would be compared with itself.
  std::vector<uint8_t> before(ConfigRecord()->Data(),
                              ConfigRecord()->Data() + ConfigRecord()->AreaLen());
  const int32_t value = 77;
  SetDefaults("НетТакого", &value);
  EXPECT_EQ(g_changes, 1);
  EXPECT_EQ(std::memcmp(before.data(), ConfigRecord()->Data(), before.size()), 0);
  // Must match the installation above, or later change events would still reach the counter.
  core::RemoveAppEventHandler(kEvConfigChanged, core::Proc2EventHandler(CountChange));
}

TEST_F(ConfigRecordTest, WithoutARecordLookupsSayNoRecord) {
  CloseAndExit();
  EXPECT_EQ(IsDefault("СтрочБуквы"), 0xFFFE);
  uint8_t value = 0;
  EXPECT_FALSE(TryGetDefaults("СтрочБуквы", &value));
}

TEST_F(ConfigRecordTest, DefaultsDialogRefusesAUserOfLevelOne) {
  const uint8_t level = 1;
  SetDefaults("УрПользов", &level);
  EXPECT_FALSE(ConfigureDialog());
  // Fatal, because the next line indexes the first box.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Изменение опций запрещено.");
}

TEST_F(ConfigRecordTest, UpperCaseFlagFollowsLowerCaseLetters) {
  uint8_t upper = 0;
  core::SendEvent(core::GetAppEventList(), kEvUpperCaseFlag, &upper);
  EXPECT_EQ(upper, 0);
  // The event answers the inverse of the field: 1 gives 0, and 0 gives 1.
  const uint8_t off = 0;
  SetDefaults("СтрочБуквы", &off);
  core::SendEvent(core::GetAppEventList(), kEvUpperCaseFlag, &upper);
  EXPECT_EQ(upper, 1);
}

}  // namespace
}  // namespace project::testing
