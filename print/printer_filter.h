// Raw printing's command filter: markup text becomes the bytes a character printer takes. The
// base filter drops every markup command; `tPrinterFilter` replaces each by the command string
// of the printer's command set (tables PCMDS, PRNS and PRNCMDS), scales numeric parameters and
// marks national characters with the printer's NOS bytes. Included by print/print.h.
#ifndef PRINT_PRINTER_FILTER_H_
#define PRINT_PRINTER_FILTER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"

namespace print {

inline constexpr const char* kMsgFilterUnknown =
    "Неизвестная команда форматирования - \"%s\". Обратитесь к администратору";
inline constexpr const char* kMsgFilterNoEnd =
    "Отсутствует символ завершения (\"#\") команды форматирования - \"%s\". Обратитесь к "
    "администратору";
inline constexpr const char* kMsgFilterBadParam =
    "Некорректный параметр(ы) команды форматирования - \"%s\". Обратитесь к администратору";
inline constexpr const char* kMsgSetsBadLinks =
    "В таблице %s найдены некорректные ссылки из поля %s на таблицу %s.";
inline constexpr const char* kMsgSetsDuplicates =
    "В таблице %s найдены записи, в которых повторяются значения полей %s и %s из таблицы %s.";

// The tables and fields of the command sets.
inline constexpr const char* kTablePcmds = "PCMDS";
inline constexpr const char* kTablePrns = "PRNS";
inline constexpr const char* kTablePrnCmds = "PRNCMDS";
inline constexpr const char* kFieldCommandCode = "КодКоманды";
inline constexpr const char* kFieldCommandSymbol = "СимвКоманд";
inline constexpr const char* kFieldCommandName = "Название";
inline constexpr const char* kFieldCommandParams = "Параметры";
inline constexpr const char* kFieldPrinterCode = "КодПринт";
inline constexpr const char* kFieldCommandString = "СтрКоманды";

// The 42 symbols the filter knows, and those of them that take a parameter.
bool FilterKnowsSymbol(std::string_view symbol);
bool FilterSymbolTakesParameter(std::string_view symbol);

// Converts a command string: an optional parameter part ending in ";", then decimal bytes,
// quoted texts and control-character names separated by blanks. Answers 0, or the 1-based
// position where the string went wrong (bytes and parameter part then hold what was read).
int32_t StrToCommand(std::string_view command, std::string* bytes, std::string* params);

// The base filter: every markup command ("#", three letters or digits, a parameter, "#") is
// dropped, a "#" that starts none stays; the whole text is used at once.
class tAbstractPrinterFilter : public core::tSObject {
  VT_CLASS(tAbstractPrinterFilter)
 public:
  // Converts the next piece of `source` (which loses it) into `output`; `page_end` tells a
  // form feed command. False stops the printing.
  virtual bool Convert(std::string& source, std::string* output, bool* page_end);
  virtual bool SetPrinterCode(uint8_t code);
};

// One command of one printer's set.
struct TPCRec {
  uint8_t PrinterCode = 0;
  std::string Symbol;  // at most 3 characters
  std::string Bytes;   // empty when its command string was wrong
  std::string Params;  // the command string's parameter part
};

// A PRNCMDS record as the loader takes it.
struct tCommandRow {
  uint8_t PrinterCode = 0;
  int32_t CommandCode = 0;
  std::string CommandString;
};

class tPrinterFilter : public tAbstractPrinterFilter {
  VT_CLASS(tPrinterFilter)
 public:
  bool Convert(std::string& source, std::string* output, bool* page_end) override;
  // Keeps the code; the first call loads the sets of the main database.
  bool SetPrinterCode(uint8_t code) override;
  uint8_t PrinterCode() const { return code_; }

  // Loads the rows once (later calls change nothing); `symbols` maps PCMDS's command codes to
  // their symbols. Answers the problems found, joined by a blank (empty when none); the
  // sets loaded are kept either way.
  std::string LoadSets(const std::vector<tCommandRow>& rows,
                       const std::map<int32_t, std::string>& symbols);
  bool Loaded() const { return loaded_; }
  // False for a symbol the filter does not know; else the entry of the current printer, or
  // nothing, except FFD which then gives a form feed.
  bool CommandBySymbol(std::string_view symbol, std::string* bytes, std::string* params) const;

 private:
  void HandleCommand(std::string& source, std::string* output, bool* page_end);

  uint8_t code_ = 0;
  bool loaded_ = false;
  // By (printer code, symbol): the sorted collection's order of the 5 bytes.
  std::map<std::pair<uint8_t, std::string>, TPCRec> commands_;
};

// Reads PCMDS and PRNCMDS of the database; false when PRNCMDS cannot be opened or is empty.
bool ReadCommandSets(dblayer::tASubd* db, std::vector<tCommandRow>* rows,
                     std::map<int32_t, std::string>* symbols);

// The class raw printing creates its filter of: the base one unless the printer configuration
// chose tPrinterFilter for a database that has PRNS.
enum class tFilterClass { kBase, kCommandSets };
tFilterClass& RawFilterClass();
tAbstractPrinterFilter* NewRawFilter();

}  // namespace print

#endif  // PRINT_PRINTER_FILTER_H_
