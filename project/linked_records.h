// Why a record was not deleted: the error dialog for a record other records refer to, and on
// "Подробно..." the list of the tables holding such records with their counts.
#ifndef PROJECT_LINKED_RECORDS_H_
#define PROJECT_LINKED_RECORDS_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/tab_select.h"

namespace project {

inline constexpr uint16_t cmLinkedDetails = 1567;
inline constexpr uint16_t kHelpLinkedError = 905;
inline constexpr const char* kLinkedListTitle = "Список связанных таблиц";
inline constexpr const char* kLinkedListText =
    "Ниже приводится список таблиц, в которых обнаружены записи, ссылающиеся на запись справочника, "
    "которую пытались удалить. В списке указаны имя поля ссылки, имя таблицы, содержащей такие записи и их "
    "количество.";
// The list's columns: the link field, the table, the count (right-aligned).
inline constexpr int kLinkFieldWidth = 11;
inline constexpr int kLinkTableWidth = 42;
inline constexpr int kLinkCountWidth = 8;
// Rows of the list: at least, at most (a longer list scrolls).
inline constexpr int kLinkedRowsMin = 4;
inline constexpr int kLinkedRowsMax = 11;

struct tLinkedCount {
  std::string Field;  // the link field's name in the referring table
  std::string Title;  // the referring table's long name
  std::string Table;  // its name
  int32_t Count = 0;
};

// The referring tables that hold records pointing at the record (or, without a single record,
// at any record of the table's selection), in the description's order; tables without such
// records are left out.
std::vector<tLinkedCount> CountLinkedRecords(const dblayer::EDelLinkedRecord& e);
// One line of the list: the field padded to 11, "title (name) " padded to 42, the count in 8.
std::string LinkedLine(const tLinkedCount& c);
// The list dialog over the lines; the caller runs and frees it.
cellui::tDialog* MakeLinkedTablesDialog(const std::vector<std::string>& lines);
// Shows the error dialog of an EDelLinkedRecord and answers true; any other exception: false.
bool ShowDelLnkRecException(const std::exception& e);

// The show-exception handler ("G5EJA1EXW") that answers an EDelLinkedRecord with the dialog.
void InitLinkedRecords();
void DoneLinkedRecords();

}  // namespace project

#endif  // PROJECT_LINKED_RECORDS_H_
