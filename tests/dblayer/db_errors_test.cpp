/*
 * Checks error texts, the reason sent with an invalid notification, joining and splitting of link
 * paths, field lists and the daily operation password. The cases call the functions directly and
 * open no database. Path steps hold addresses of local table descriptions, so the paths are used
 * only while those live. The password case derives its expected value from the checksum itself,
 * then replaces the clock to move through one day and into the next.
 */
#include "core/clock.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/named_events.h"
#include "platform/testing/fake_clock.h"
#include "tests/dblayer/dblayer_fixture.h"

namespace dblayer::testing {
namespace {

class DbErrorsTest : public DbLayerTest {};

TEST_F(DbErrorsTest, ExceptionMessageWithAndWithoutTable) {
  // Code 7 has no text of its own here, so the general one appears; without a table name the table
  // part is left out.
  EXPECT_EQ(std::string(EDBException(7).what()), "\003Ошибка СУБД\rНеизвестная ошибка.\rКод : 7.");
  EDBException e(18, "CLIENTS");
  EXPECT_EQ(e.Message(),
            "\003Ошибка СУБД\rНе соответствие типов полей\rТаблица : CLIENTS.  Код : 18.");
  EXPECT_EQ(e.Code(), 18);
}

std::string g_reason;

TEST_F(DbErrorsTest, NotifyInvalidSendsTheReason) {
  core::Owned<core::tSObject> object(new core::tSObject());
  g_reason.clear();
  core::InstallEventHandler(object.get(), kEvNotifyInvalid,
                            core::Proc2EventHandler([](core::tEventCall& call) {
                              g_reason = static_cast<tEvent_NotifyInvalid*>(call.Data)->Reason;
                            }));
  NotifyInvalid(object.get(), "дата в будущем");
  EXPECT_EQ(g_reason, "дата в будущем");
  NotifyInvalid(nullptr, "nothing happens");
  EXPECT_EQ(g_reason, "дата в будущем");
}

TEST_F(DbErrorsTest, LinkPathsJoinAndSplit) {
  TSubSchema t1, t2, t3, t4;
  PTransInfo a = NewTransInfo(2);
  // A step is table, incoming field, outgoing field; -1 marks an open end.
  a->steps = {{&t1, -1, 3}, {&t2, 1, 4}};
  PTransInfo b = NewTransInfo(3);
  b->steps = {{&t2, -1, 5}, {&t3, 2, 6}, {&t4, 7, -1}};
  // a ends at t2 where b begins, so the two t2 steps merge: 2 + 3 - 1 = 4.
  PTransInfo joined = ConcatTransInfo(a.get(), b.get());
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->steps.size(), 4u);
  EXPECT_EQ(joined->steps[1].table, &t2);
  EXPECT_EQ(joined->steps[1].incoming, 1);  // from a's last step
  EXPECT_EQ(joined->steps[1].outgoing, 5);  // from b's first step
  EXPECT_EQ(ConcatTransInfo(b.get(), a.get()), nullptr);  // t4 is not t1
  EXPECT_EQ(ConcatTransInfo(a.get(), nullptr)->steps.size(), 2u);

  PTransInfo prefix = NewTransInfo(2);
  prefix->steps = {joined->steps[0], joined->steps[1]};
  // The prefix's last table also starts the rest, giving 4 - 2 + 1 = 3 steps, and its incoming
  // field is reset to -1.
  PTransInfo rest = SplitTransInfo(prefix.get(), joined.get());
  ASSERT_NE(rest, nullptr);
  ASSERT_EQ(rest->steps.size(), 3u);
  EXPECT_EQ(rest->steps[0].table, &t2);
  EXPECT_EQ(rest->steps[0].incoming, -1);
  EXPECT_EQ(rest->steps[0].outgoing, 5);
  PTransInfo three = NewTransInfo(3);
  three->steps = {joined->steps[0], joined->steps[1], joined->steps[2]};
  three->steps[1].table = &t4;  // a middle step that differs
  EXPECT_EQ(SplitTransInfo(three.get(), joined.get()), nullptr);
  EXPECT_EQ(SplitTransInfo(joined.get(), prefix.get()), nullptr);  // longer than the path
  EXPECT_EQ(NewTransInfo(0), nullptr);
}

TEST_F(DbErrorsTest, FieldListsAndPadding) {
  PFieldList list = NewFieldList(nullptr, 3);
  EXPECT_EQ(SizeOfFieldList(list.get()), 12);
  EXPECT_EQ(SizeOfFieldList(nullptr), 0);
  EXPECT_EQ(PadNum(0x12), 1);
  EXPECT_EQ(PadNum(0x04), 2);
  EXPECT_EQ(PadNum(0x07), 0);
  EXPECT_EQ(ErrorOf([] { RaiseBadNumForDel(5, "T"); }),
            "Неверный номер записи для удаления. Номер 5, таблица T");
}

TEST_F(DbErrorsTest, OperationPasswordChangesWithTheDay) {
  // The same all day, another the next day, another for another constant.
  const std::string today = PasswordForOperationEx("PACK", 0x12345678, 50000);
  EXPECT_EQ(PasswordForOperationEx("PACK", 0x12345678, 50000), today);
  EXPECT_NE(PasswordForOperationEx("PACK", 0x12345678, 50001), today);
  EXPECT_NE(PasswordForOperationEx("PACK", 0x12345679, 50000), today);
  EXPECT_LE(today.size(), 6u);
  // Fixed bytes: CRC-32 step over 78 56 34 12, 50 C3, 04 "PACK" 00 00 00 00 from FFFFFFFF.
  uint8_t record[15] = {0x78, 0x56, 0x34, 0x12, 0x50, 0xC3, 4, 'P', 'A', 'C', 'K'};
  // The checksum is taken as signed, so a minus sign may use one of the six characters.
  const auto crc = static_cast<int32_t>(core::UpDateCRC(0xFFFFFFFFu, record, 15));
  EXPECT_EQ(today, std::to_string(crc).substr(0, 6));
  // The installation's constant is a setting; the day is today's, from the clock.
  core::CivilTime morning{};
  // Starting at 00:01 leaves room for 23 hours within the same date.
  morning.year = 2024, morning.month = 3, morning.day = 5, morning.hour = 0, morning.minute = 1;
  platform::FakeClock clock(morning);
  platform::ScopedEnv scoped(&clock);
  SetOperationPasswordConstant(0x12345678);
  const std::string early = PasswordForOperation("PACK");
  EXPECT_EQ(early, PasswordForOperationEx("PACK", 0x12345678, core::Today()));
  // 23:01 on the same day.
  clock.Advance(23LL * 3600 * 1000);
  EXPECT_EQ(PasswordForOperation("PACK"), early);
  // One hour more gives 00:01 on 6 March, so the day number changes.
  clock.Advance(3600LL * 1000);
  EXPECT_NE(PasswordForOperation("PACK"), early);
}

}  // namespace
}  // namespace dblayer::testing
