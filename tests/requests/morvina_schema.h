// The description of the test database MORVINA, built in code and opened as the main database
// (no table files): PCMDS (commands), PERS (persons), DEPT (departments) and the text-bodied TXT.
//   PCMDS  Код (main key), Спецсимвол (logical), КодЛица (key), Описание (memo)
//   PERS   КодЛица (unique key), Фамилия (text 20, key), КодОтдела (key), ДатаРожд (date)
//   DEPT   КодОтдела (unique key), Название (text 30)
//   TXT    Код (main key), Нач.Данных named "TextId", СохрРазмер, CRCресурса: its text is
//          stored as the records' binary data
//   NOTE   Код (main key), Нач.Данных named "TextId": text-bodied without the binary data's
//          other fields, so its text cannot be read
//   SEANS  КодСеанса (main key), ДатаВхода, ВремяВхода, ДатаВыхода, ВремяВыход: sessions
//   DETAILS КодСеанса (key), ДатаРаботы, ВремяРабот: what the sessions did
#ifndef TESTS_REQUESTS_MORVINA_SCHEMA_H_
#define TESTS_REQUESTS_MORVINA_SCHEMA_H_

#include "core/core.h"
#include "dblayer/dblayer.h"

namespace requests::testing {

inline dblayer::TSchemaDef* MorvinaSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("MORVINA");
  def->PutDataBaseTitle("Морвина");
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* special = field("Спецсимвол", ftBoolean, 1);
  tpSchemaField* person = field("КодЛица", ftLongInt, 10);
  tpSchemaField* about = field("Описание", ftMemo, 200);
  tpSchemaField* surname = field("Фамилия", ftAsciz, 20);
  tpSchemaField* dept = field("КодОтдела", ftLongInt, 10);
  tpSchemaField* born = field("ДатаРожд", ftDate, 10);
  tpSchemaField* title = field("Название", ftAsciz, 30);
  tpSchemaField* start = field("Нач.Данных", ftLongInt, 10);
  tpSchemaField* stored = field("СохрРазмер", ftLongInt, 10);
  tpSchemaField* crc = field("CRCресурса", ftLongInt, 10);
  tpSchemaField* session = field("КодСеанса", ftLongInt, 10);
  tpSchemaField* entry_date = field("ДатаВхода", ftDate, 10);
  tpSchemaField* entry_time = field("ВремяВхода", ftTime, 8);
  tpSchemaField* exit_date = field("ДатаВыхода", ftDate, 10);
  tpSchemaField* exit_time = field("ВремяВыход", ftTime, 8);
  tpSchemaField* work_date = field("ДатаРаботы", ftDate, 10);
  tpSchemaField* work_time = field("ВремяРабот", ftTime, 8);
  TSubSchema* pcmds = CreateSubSchema(def, "PCMDS", "Команды принтеров", "");
  pcmds->PutModeOpen(3);
  CreateSubSchemaField(pcmds, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pcmds, special, 0, "", "");
  CreateSubSchemaField(pcmds, person, kFieldKey, "", "");
  CreateSubSchemaField(pcmds, about, 0, "", "");
  TSubSchema* pers = CreateSubSchema(def, "PERS", "Лица", "");
  pers->PutModeOpen(3);
  CreateSubSchemaField(pers, person, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(pers, surname, kFieldKey, "", "");
  CreateSubSchemaField(pers, dept, kFieldKey, "", "");
  CreateSubSchemaField(pers, born, 0, "", "");
  TSubSchema* depts = CreateSubSchema(def, "DEPT", "Отделы", "");
  depts->PutModeOpen(3);
  CreateSubSchemaField(depts, dept, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(depts, title, 0, "", "");
  TSubSchema* txt = CreateSubSchema(def, "TXT", "Тексты", "");
  txt->PutModeOpen(3);
  CreateSubSchemaField(txt, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(txt, start, 0, "TextId", "");
  CreateSubSchemaField(txt, stored, 0, "", "");
  CreateSubSchemaField(txt, crc, 0, "", "");
  TSubSchema* note = CreateSubSchema(def, "NOTE", "Заметки", "");
  note->PutModeOpen(3);
  CreateSubSchemaField(note, code, kFieldMain | kFieldUnique | kFieldKey, "", "");
  CreateSubSchemaField(note, start, 0, "TextId", "");
  TSubSchema* seans = CreateSubSchema(def, "SEANS", "Сеансы", "");
  seans->PutModeOpen(3);
  CreateSubSchemaField(seans, session, kFieldMain | kFieldUnique | kFieldKey, "", "");
  for (tpSchemaField* f : {entry_date, entry_time, exit_date, exit_time}) CreateSubSchemaField(seans, f, 0, "", "");
  TSubSchema* details = CreateSubSchema(def, "DETAILS", "Работа сеансов", "");
  details->PutModeOpen(3);
  CreateSubSchemaField(details, session, kFieldKey, "", "");
  CreateSubSchemaField(details, work_date, 0, "", "");
  CreateSubSchemaField(details, work_time, 0, "", "");
  return def;
}

// A link step from `from`'s field to `to`'s field (field numbers of the tables).
inline dblayer::PTransInfo Path2(dblayer::TSubSchema* from, int from_field, dblayer::TSubSchema* to,
                                 int to_field) {
  dblayer::PTransInfo path = dblayer::NewTransInfo(2);
  path->steps[0].table = from;
  path->steps[0].outgoing = static_cast<int16_t>(from_field);
  path->steps[1].table = to;
  path->steps[1].incoming = static_cast<int16_t>(to_field);
  return path;
}
inline dblayer::PTransInfo Path1(dblayer::TSubSchema* table) {
  dblayer::PTransInfo path = dblayer::NewTransInfo(1);
  path->steps[0].table = table;
  return path;
}

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_MORVINA_SCHEMA_H_
