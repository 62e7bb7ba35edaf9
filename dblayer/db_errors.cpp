// The layer's exception, link paths, field lists and operation passwords.
#include "dblayer/db_errors.h"

#include <cstring>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/named_events.h"
#include "dblayer/settings.h"
#include "engine/error_info.h"

namespace dblayer {

// Turns failure codes into exceptions with readable text, and handles link paths, field lists and
// day-dependent operation passwords. A code given to EDBException passes through DBMessage, which
// wraps the text chosen here, while engine result codes take the separate route of RaiseZnResult.
// Link paths are joined and cut as fresh objects, so the paths passed in stay unchanged, and null
// stands for no path or no match.
const char* DBErrorText(int32_t code) {
  switch (code) {
    case 0: return "Нет ошибки.";
    case 1: return "Неверный параметр (таблица).";
    case 2:
      return "Невозможно включение в транзакцию. Таблица открыта в режиме, не допускающем "
             "изменение данных.";
    case 3: return "Не откатилась предыдущая.";
    case 4: return "Прервано пользователем.";
    case 5: return "Нет времени на завершение транзакции.";
    case 6: return "Невозможно откатить транзакцию, данные повреждены";
    case 10: return "Изменение режима блокировок";
    case 11: return "Повторная блокировка записи";
    case 15: return "Поле таблицы отсутствует в описателе";
    case 16: return "Слияние допустимо только из собственного обработчика таблицы";
    case 17: return "Невозможно удалить запись(и) в таблице";
    case 18: return "Не соответствие типов полей";
    default: return "Неизвестная ошибка.";
  }
}

namespace {

// The number is appended even when the code has no text of its own, so code 7, which falls to the
// default text, can still be told apart from code 12.
std::string DBMessage(int32_t code, std::string_view table_name) {
  std::string text = "\003Ошибка СУБД\r";
  text += DBErrorText(code);
  text += '\r';
  if (!table_name.empty()) {
    text += "Таблица : ";
    text += table_name;
    text += ".  ";
  }
  text += core::Format("Код : %d.", code);
  return text;
}

}  // namespace

EDBException::EDBException(int32_t code, std::string_view table_name)
    : core::ESException(DBMessage(code, table_name)), code_(code) {}

void NotifyInvalid(core::TObject* object, std::string_view text) {
  if (object == nullptr) return;
  // The payload is a local, so its address is valid only until SendEvent returns.
  tEvent_NotifyInvalid payload{std::string(text)};
  core::SendEvent(object, kEvNotifyInvalid, &payload);
}

PTransInfo NewTransInfo(int n) {
  if (n <= 0) return nullptr;
  auto info = std::make_unique<tTransInfo>();
  info->steps.resize(static_cast<size_t>(n));
  return info;
}

void DisposeTransInfo(PTransInfo& info) {
  info.reset();
}

PTransInfo CopyTransInfo(const tTransInfo* info) {
  // An empty path copies to null, just as NewTransInfo gives null for 0 steps. The copy has its
  // own steps but points at the same tables.
  if (info == nullptr || info->steps.empty()) return nullptr;
  return std::make_unique<tTransInfo>(*info);
}

PTransInfo ConcatTransInfo(const tTransInfo* a, const tTransInfo* b) {
  if (a == nullptr || a->steps.empty()) return nullptr;
  if (b == nullptr || b->steps.empty()) return CopyTransInfo(a);
  const TransStep& last = a->steps.back();
  const TransStep& first = b->steps.front();
  if (last.table != first.table) return nullptr;
  auto r = std::make_unique<tTransInfo>();
  r->steps = a->steps;
  // The shared step keeps its incoming field from a and takes its outgoing field from b, because
  // a's path ended here and b's began here.
  r->steps.back().outgoing = first.outgoing;
  // Skips b's first step, already merged above: 3 steps joined with 2 give 4.
  r->steps.insert(r->steps.end(), b->steps.begin() + 1, b->steps.end());
  return r;
}

PTransInfo SplitTransInfo(const tTransInfo* a, const tTransInfo* b) {
  if (a == nullptr || a->steps.empty() || b == nullptr || a->steps.size() > b->steps.size())
    return nullptr;
  const size_t na = a->steps.size();
  const TransStep& a0 = a->steps[0];
  const TransStep& b0 = b->steps[0];
  if (a0.table != b0.table || a0.outgoing != b0.outgoing) return nullptr;
  // Only the inner steps must match in full. The last step is compared below without its outgoing
  // field, since the longer path may go on from there.
  for (size_t i = 1; i + 1 < na; ++i) {
    const TransStep& x = a->steps[i];
    const TransStep& y = b->steps[i];
    if (x.table != y.table || x.incoming != y.incoming || x.outgoing != y.outgoing) return nullptr;
  }
  const TransStep& al = a->steps[na - 1];
  const TransStep& bl = b->steps[na - 1];
  if (al.table != bl.table || al.incoming != bl.incoming) return nullptr;
  auto r = std::make_unique<tTransInfo>();
  // The prefix's last step stays as the start of the remainder, so a 3-step prefix of a 5-step
  // path leaves 3 steps, and equal lengths leave one.
  r->steps.assign(b->steps.begin() + static_cast<ptrdiff_t>(na - 1), b->steps.end());
  // A first step has no incoming link, so the one that led here from the prefix is cleared.
  r->steps.front().incoming = -1;
  return r;
}

PFieldList NewFieldList(core::TObject* owner, int n) {
  auto list = std::make_unique<tFieldList>();
  list->owner = owner;
  // A negative count gives an empty list; otherwise the numbers start at 0 for the caller to fill.
  list->fields.assign(static_cast<size_t>(n < 0 ? 0 : n), 0);
  return list;
}

int SizeOfFieldList(const tFieldList* list) {
  return list ? 6 + 2 * static_cast<int>(list->fields.size()) : 0;
}

void DisposeFieldList(PFieldList& list) {
  list.reset();
}

void RaiseBadNumForDel(int32_t number, std::string_view table_name) {
  core::Raise(core::EError(core::Format("Неверный номер записи для удаления. Номер %d, таблица %s",
                                        number, std::string(table_name).c_str()),
                           true));
}

void RaiseZnResult(int code, std::string_view name, std::string_view first,
                   const std::source_location& where) {
  engine::EZNException error(code, name);
  if (!first.empty()) error.SetMessage(std::string(first) + "\r" + error.Message());
  // Passing `where` on keeps the caller's location, which the default argument captured at the
  // call.
  core::Raise(std::move(error), where);
}

int PadNum(uint32_t flags) {
  // Only the low three bits count: 0x14 gives 4 and so index 2, while a mix such as 6 falls to 0.
  switch (flags & 7) {
    case 2: return 1;
    case 4: return 2;
    default: return 0;
  }
}

std::string PasswordForOperationEx(std::string_view name, uint32_t constant, uint16_t day) {
  uint8_t record[15] = {};
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(constant >> (8 * i));
  record[4] = static_cast<uint8_t>(day);
  record[5] = static_cast<uint8_t>(day >> 8);
  // Only the first 8 bytes of the name count, and the zeroed record pads shorter names, so the
  // checksum always covers 15 bytes.
  const size_t n = name.size() < 8 ? name.size() : 8;
  record[6] = static_cast<uint8_t>(n);
  std::memcpy(record + 7, name.data(), n);
  const uint32_t crc = core::UpDateCRC(0xFFFFFFFFu, record, sizeof record);
  std::string text = core::Format("%d", static_cast<int32_t>(crc));
  // A minus sign takes one of the six places: -1234567890 gives "-12345". A shorter number is
  // returned whole.
  return text.substr(0, 6);
}

std::string PasswordForOperation(std::string_view name) {
  return PasswordForOperationEx(name, GetOperationPasswordConstant(), core::Today());
}

}  // namespace dblayer
