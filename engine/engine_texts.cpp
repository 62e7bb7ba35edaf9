// The engine's entries of the program's string table, CP866 through the compiler's execution
// charset, registered with the core's resource strings on first use.
#include "engine/engine_texts.h"

#include <mutex>

#include "core/res_strings.h"

namespace engine {

namespace {

// Keeps the engine's texts as a constant table of id and text pairs and hands them to the core's
// resource strings, from which they are read back by id. LoadEngineString is the way in: its first
// call runs InitEngineTexts over the whole table, and later calls go straight to the lookup. The
// helpers ErrorText, OperationText, ProgressText and InfoText add a number to the base of their
// group and come through the same function, so registration always precedes their lookup. The
// table itself is never searched here; after registration the core's copy of the id is what
// counts.
struct Entry {
  // A group base plus a number, so the groups share one id space and must not run into each other.
  // Operation texts take 49453 to 49468 and progress texts start at 49473, which leaves room for
  // operations 17 to 20; number 21 would give 49452 + 21 = 49473, the id of progress text 0.
  uint32_t id;
  // Points to a string literal, which lives as long as the program, so the pointer handed over at
  // registration can't dangle. An entry built from a temporary string would break that.
  const char* text;
};

// The numbering has gaps, such as errors 11, 21 to 24 and progress kind 5: a number without a row
// has no text here, and the rows after it must keep their numbers. Information texts are filled by
// FormatEngineText, which knows only %d, %s and %%; a width such as %5d would come out as written.
// Integers and strings are taken in order, each from its own list, so in information text 4 the
// first %d is the count of keys and the second the count of rejected records. Swapping the two in
// the wording would swap the numbers shown.
constexpr Entry kEntries[] = {
    {kErrorTextBase + 1, "Zarnex: ошибка В/В"},
    {kErrorTextBase + 2, "Нет памяти для работы"},
    {kErrorTextBase + 3, "Доступ к результату не открыт"},
    {kErrorTextBase + 4, "БДС не содержит результатов"},
    {kErrorTextBase + 5, "Неверный операнд (или не задан)"},
    {kErrorTextBase + 6, "Неверный тип операнда"},
    {kErrorTextBase + 7, "Неверный дескриптор таблицы"},
    {kErrorTextBase + 8, "Доступ к результатам уже открыт"},
    {kErrorTextBase + 9, "Доступ запрещен (неверный пароль)"},
    {kErrorTextBase + 10, "Ассоциатор поврежден"},
    {kErrorTextBase + 12, "Файл данных поврежден (некорректная длина)"},
    {kErrorTextBase + 13, "Недопустимое значение ключа"},
    {kErrorTextBase + 14, "Несовместимые ключи"},
    {kErrorTextBase + 15, "Нарушен порядок сортировки файла индексов"},
    {kErrorTextBase + 16, "Неверное имя диска"},
    {kErrorTextBase + 17, "Неверное описания элемента таблицы"},
    {kErrorTextBase + 18, "Неверный тип поля"},
    {kErrorTextBase + 19, "Неверный тип функции для операции GROUP BY"},
    {kErrorTextBase + 20, "Неверный номер ключа"},
    {kErrorTextBase + 25, "Найден дубликат уникального ключа"},
    {kErrorTextBase + 26, "Переполнение журнала изменений"},
    {kErrorTextBase + 28, "Нет постоянной части таблицы"},
    {kErrorTextBase + 29, "Нет области данных"},
    {kErrorTextBase + 30, "Нет дискового пространства для работы"},
    {kErrorTextBase + 31, "Нет одного из файлов Zarnex (данных или ассоциатора, диф.частей)"},
    {kErrorTextBase + 32, "Нет доступных обработчиков"},
    {kErrorTextBase + 33, "Таблица не проиндексирована"},
    {kErrorTextBase + 35, "Группы таблиц не связаны"},
    {kErrorTextBase + 36, "Поиск по не ключу"},
    {kErrorTextBase + 37, "Разные таблицы операндов"},
    {kErrorTextBase + 38, "Не символьный ключ"},
    {kErrorTextBase + 39, "Не файл Zarnex"},
    {kErrorTextBase + 40, "Невозможно обновить таблицу"},
    {kErrorTextBase + 41, "В сети имя таблицы должно быть уникальными"},
    {kErrorTextBase + 42, "Операнд устарел (сменилось состояние БД)"},
    {kErrorTextBase + 43, "Операция запрещена"},
    {kErrorTextBase + 44, "Неверный номер записи"},
    {kErrorTextBase + 45, "Запись(и) удалены"},
    {kErrorTextBase + 47, "Обрабатываемая запись не найдена"},
    {kErrorTextBase + 49, "Неверное условие поиска по ключу"},
    {kErrorTextBase + 50, "Неверное значение ключа для поиска"},
    {kErrorTextBase + 51, "Рассогласование данных в системных файлах"},
    {kErrorTextBase + 52, "Не тот тип файла Zarnex"},
    {kErrorTextBase + 53, "Неверная версия файла Zarnex"},
    {kErrorTextBase + 54, "Нарушена структура файла таблицы"},
    {kErrorTextBase + 55, "Такая таблица уже имеется"},
    {kErrorTextBase + 56, "Таблица уже открыта"},
    {kErrorTextBase + 57, "Таблица используется в сети"},
    {kErrorTextBase + 60, "Мало обработчиков для СУБД"},
    {kErrorTextBase + 61, "Слишком длинное ключевое поле"},
    {kErrorTextBase + 62, "Слишком длинное имя файла"},
    {kErrorTextBase + 63, "Слишком длинная запись"},
    {kErrorTextBase + 64, "Слишком много полей в таблице"},
    {kErrorTextBase + 66, "Превышено число таблиц для компоновки"},
    {kErrorTextBase + 68, "Каталог временных не может совпадать с каталогом таблицы"},
    {kErrorTextBase + 69, "Механизм транзакций не инициализирован"},
    {kErrorTextBase + 71, "Транзакция прервана необходимо завершение"},
    {kErrorTextBase + 72, "Таблица задействована в транзакциях"},
    {kErrorTextBase + 80, "Поврежден журнал изменений"},
    {kErrorTextBase + 85, "Слишком много связей таблиц"},
    {kErrorTextBase + 86, "Неверная связь таблиц"},
    {kErrorTextBase + 87, "Внутренняя ошибка: Сервис СУБД не инициализирован"},
    {kErrorTextBase + 88, "Внутренняя ошибка: массив данных пуст"},
    {kErrorTextBase + 92, "Недопустимое значение поля в постоянной части таблицы"},
    {kErrorTextBase + 93, "Неканонизированное NULL значение в постоянной части таблицы"},
    {kErrorTextBase + 94, "Странное значение суррогата в постоянной части таблицы"},
    {kErrorTextBase + 95, "Недопустимое значение поля в журнале изменений"},
    {kErrorTextBase + 96, "Неканонизированное NULL значение в журнале таблицы изменений"},
    {kErrorTextBase + 97, "Странное значение суррогата в журнале изменений"},
    {kErrorTextBase + 102, "Переполнение временного масива данных"},
    {kErrorTextBase + 103, "Неверное имя станции"},
    {kErrorTextBase + 104, "Журнал таблицы не пуст"},
    {kErrorTextBase + 105, "Файл журнала транзакций поврежден"},
    {kErrorTextBase + 106, "Ошибка программы: журнал транзакций поврежден перед записью"},
    {kErrorTextBase + 108, "Недопустимое NULL значение ключа"},
    {kErrorTextBase + 109, "Недопустимое значение суррогатного ключа"},
    {kErrorTextBase + 110, "Исключение: "},
    {kErrorTextBase + 111, "Устаревшая версия файла Zarnex"},
    {kErrorTextBase + 112, "Неизвестный код завершения"},
    {kOperationTextBase + 1, "Позиционирование файла: "},
    {kOperationTextBase + 2, "Чтение файла: "},
    {kOperationTextBase + 3, "Запись в файл: "},
    {kOperationTextBase + 4, "Создание файла: "},
    {kOperationTextBase + 5, "Удаление файла: "},
    {kOperationTextBase + 6, "Открытие файла: "},
    {kOperationTextBase + 7, "Закрытие файла: "},
    {kOperationTextBase + 8, "Сброс буферов файла: "},
    {kOperationTextBase + 9, "Переименование файла: "},
    {kOperationTextBase + 10, "Создание каталога: "},
    {kOperationTextBase + 11, "Захват файла: "},
    {kOperationTextBase + 12, "Снятие захвата файла: "},
    {kOperationTextBase + 13, "Определение свободного места: "},
    {kOperationTextBase + 14, "Определение размера кластера: "},
    {kOperationTextBase + 15, "Определение размера файла: "},
    {kOperationTextBase + 16, "Операция с кэшем: "},
    {kProgressTextBase + 0, "Предварительная обработка таблицы %s . . ."},
    {kProgressTextBase + 1, "Индексирование данных ключа %s . . ."},
    {kProgressTextBase + 2, "Индексирование данных группы %s . . ."},
    {kProgressTextBase + 3, "Индексирование данных подстроки %s . . ."},
    {kProgressTextBase + 4, "Добавление в таблицу %s . . ."},
    {kProgressTextBase + 6, "Экспорт таблицы %s . . ."},
    {kProgressTextBase + 7, "Импорт в таблицу %s . . ."},
    {kProgressTextBase + 8, "Выгрузка таблицы %s . . ."},
    {kProgressTextBase + 9, "Вывод в таблицу %s . . ."},
    {kProgressTextBase + 10, "Восстановление пост.части таблицы %s . . ."},
    {kProgressTextBase + 11, "Восстановление журнала таблицы %s . . ."},
    {kProgressTextBase + 12, "Обновление таблицы %s . . ."},
    {kProgressTextBase + 13, "Проверка пост.части таблицы %s . . ."},
    {kProgressTextBase + 14, "Проверка журнала таблицы %s . . ."},
    {kProgressTextBase + 15, "Проверка индекса ключа %s . . ."},
    {kInfoTextBase + 0, "Требуется %d Кб свободного дискового пространства на диске \"%s\"."},
    {kInfoTextBase + 1, "Требуется %d Кб на диске \"%s\" и %d Kб на диске \"%s\"."},
    {kInfoTextBase + 2, "Операция выполнена успешно. Ключей нет"},
    {kInfoTextBase + 3, "Проиндексировано %d ключа(ей)"},
    {kInfoTextBase + 4,
     "Проиндексировано  %d ключа(ей). %d отвергнутых записей выведено в таблицу %s"},
    {kInfoTextBase + 5, "Изменен тип %d ключа. Отвергнуто %d записей. Имя элемента - %s"},
    {kInfoTextBase + 6, "Изменен тип %d ключа. %d отвергнутых записей выведено таблицу %s"},
    {kInfoTextBase + 7, "Экспортировано %d записи(ей)"},
    {kInfoTextBase + 8, "Импортировано %d записи(ей)"},
    {kInfoTextBase + 9, "Импортировано %d записи(ей).%d отвергнутых записей выведено в таблицу %s"},
    {kInfoTextBase + 10, "Выведено %d записи(ей)"},
    {kInfoTextBase + 11, "Выведено %d записи(ей). %d отвергнутых записей выведено в таблицу %s"},
    {kInfoTextBase + 12, "Восстановлено %d записи(ей)"},
    {kInfoTextBase + 13, "Требуется %d Кб свободного дискового пространства"},
    {kInfoTextBase + 14, "Требуется %d Кб на рабочем и %d Kб на временном диске"},
    {kInfoTextBase + 15, "%s"},
};

}  // namespace

// Has no guard of its own, because the once flag belongs to LoadEngineString. A direct call
// followed by the first LoadEngineString therefore goes through the table twice, with the same ids
// and texts both times.
void InitEngineTexts() {
  for (const Entry& e : kEntries) core::RegisterResString(e.id, e.text);
}

// For example, ErrorText(7) asks for 0xC000 + 7 = 49159 and gets the row registered for error 7.
// The result is a string of the caller's own, which it may extend or change without touching the
// table.
std::string LoadEngineString(uint32_t id) {
  // Shared by every caller of this function. A once_flag has a constexpr constructor, so it is
  // ready before any dynamic initialization runs and needs no lock to be created.
  static std::once_flag registered;
  // Threads that arrive during the first registration wait here until it has finished, so none of
  // them looks up an id in a half-filled table. If registration throws, the exception goes to that
  // caller and the flag stays unset; the next call then starts again from the first row.
  std::call_once(registered, InitEngineTexts);
  // Must stay after the registration above: on the very first call the engine's ids have not been
  // registered by this function before that point.
  return core::LoadResString(core::ResString(id));
}

}  // namespace engine
