/*
 * Turns markup into the bytes a character printer takes, either by stripping the commands or by
 * replacing them with the printer's own strings. ReadCommandSets fetches the rows, LoadSets parses
 * them with StrToCommand and stores them by printer code and symbol, and Convert looks them up
 * while it eats the source piece by piece. SetPrinterCode has to run before the converting: it
 * triggers the loading and picks whose entries are found. Until sets are loaded, a lookup yields
 * nothing but FFD's form feed.
 */
#include "print/printer_filter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>

#include "cellui/cellui.h"

namespace print {

VT_DEFINE_CLASS(tAbstractPrinterFilter, core::tSObject, 0)
VT_DEFINE_CLASS(tPrinterFilter, tAbstractPrinterFilter, 0)

namespace {

constexpr std::array<std::string_view, 42> kSymbols = {
    "ALI", "CCN", "CDB", "CDH", "CDW", "CEM", "CIT", "CND", "CSS", "CUD", "D06",
    "D08", "D18", "D21", "D36", "D72", "DBL", "DHG", "DRF", "DWD", "ELT", "EMP",
    "FFD", "FMT", "ITL", "LFT", "NLQ", "PIC", "RHT", "ROM", "RST", "SBS", "SNS",
    "SPS", "UDL", "LFF", "CLB", "NOS", "CFF", "FNT", "SCL", "LND"};
// Each entry must also stand in kSymbols, because HandleCommand refuses unknown symbols first.
// Membership here decides whether the closing "#" is looked for or must be the fifth character.
constexpr std::array<std::string_view, 12> kWithParameter = {
    "ALI", "D18", "D21", "D36", "FMT", "LFT", "RHT", "LFF", "CFF", "FNT", "SCL", "LND"};
// Bytes 1 to 31, then SP for 32.
constexpr std::array<std::string_view, 32> kControlNames = {
    "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",
    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN",
    "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};
constexpr char kFormFeed = 12;

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z'); }

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = core::UpCase(c);
  return r;
}

// A decimal number with "." as its point; false for anything else.
bool ParseDecimal(std::string_view text, long double* value) {
  const std::string s(core::TrimSp(text));
  if (s.empty()) return false;
  // Keeps out what strtold would also take: hexadecimal, exponents, "inf" and "nan".
  for (const char c : s)
    if (!IsDigit(c) && c != '.' && c != '-' && c != '+') return false;
  // strtold sets errno on failure but does not reset it, so an old ERANGE would spoil a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long double v = std::strtold(s.c_str(), &end);
  // The end check refuses signs and points in wrong places: "1-2" stops at the "-", and a lone "-"
  // is not consumed at all.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The factor of a parameter part ("SCALE=2.5"); 1 without one, false when it is no number.
bool ScaleOf(std::string_view params, long double* factor) {
  *factor = 1;
  // Words are split at blanks and the first SCALE wins, in either case of letters. "SCALE = 2"
  // falls into three words, none of them named SCALE with a value, and leaves the factor 1.
  size_t at = 0;
  while (at < params.size()) {
    while (at < params.size() && params[at] == ' ') ++at;
    size_t end = params.find(' ', at);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view word = params.substr(at, end - at);
    const size_t eq = word.find('=');
    if (eq != std::string_view::npos && Upper(core::TrimSp(word.substr(0, eq))) == "SCALE")
      return ParseDecimal(word.substr(eq + 1), factor);
    at = end;
  }
  return true;
}

// Halves go away from zero: 5 by 2.5 is 12.5 and gives 13. Huge products are cut to 2^40 before
// llround, whose result would be unspecified outside its range; that is still far above the
// callers' limits of 255 and 65535.
int64_t RoundScaled(long double value, long double factor) {
  const long double v = value * factor;
  if (v > 1e12L) return int64_t{1} << 40;
  if (v < -1e12L) return -(int64_t{1} << 40);
  return std::llround(v);
}

[[noreturn]] void RaiseFilter(const char* format, const std::string& argument) {
  core::RaiseLogged(core::Format(format, argument.c_str()));
}

}  // namespace

bool FilterKnowsSymbol(std::string_view symbol) {
  for (const std::string_view s : kSymbols)
    if (s == symbol) return true;
  return false;
}

bool FilterSymbolTakesParameter(std::string_view symbol) {
  for (const std::string_view s : kWithParameter)
    if (s == symbol) return true;
  return false;
}

// For example, SCALE=2;27 "E" LF gives the parameter part SCALE=2 and the bytes 27, 69 and 10.
int32_t StrToCommand(std::string_view command, std::string* bytes, std::string* params) {
  bytes->clear();
  params->clear();
  size_t at = 0;
  // The first ";" splits the string even inside quotes, so a text that holds one needs an empty
  // parameter part before it, as in ;"a;b".
  if (const size_t semi = command.find(';'); semi != std::string_view::npos) {
    *params = std::string(command.substr(0, semi));
    at = semi + 1;
  }
  const size_t n = command.size();
  while (true) {
    while (at < n && command[at] == ' ') ++at;
    if (at >= n) return 0;
    const char c = command[at];
    if (IsDigit(c)) {
      int32_t value = 0;
      while (at < n && IsDigit(command[at])) {
        value = value * 10 + (command[at] - '0');
        // Testing after every digit also keeps value from overflowing. The position answered is
        // that of the number's last digit: 3 for "300", 4 for "2560".
        if (value > 255) {
          while (at + 1 < n && IsDigit(command[at + 1])) ++at;
          return int32_t(at + 1);
        }
        ++at;
      }
      bytes->push_back(char(value));
    } else if (c == '"') {
      const size_t start = at + 1;
      size_t end = start;
      // A text runs to the next blank, control or non-ASCII character, quotes included, so it
      // cannot contain a blank and one must separate it from what follows. "a"b" yields a"b, while
      // "a"27 ends in 7 and is an error.
      while (end < n && static_cast<unsigned char>(command[end]) >= 33 &&
             static_cast<unsigned char>(command[end]) <= 126)
        ++end;
      // The last character taken closes the text.
      if (end == start || command[end - 1] != '"') return int32_t(end == start ? at + 1 : end);
      bytes->append(command.substr(start, end - 1 - start));
      at = end;
    } else if (IsUpper(c) && at + 1 < n && IsUpper(command[at + 1])) {
      const char third = at + 2 < n ? command[at + 2] : '\0';
      // Digits 1 to 4 count as a third character for the sake of DC1 to DC4. As a result "CR27" is
      // read as the name CR2 and fails; "CR 27" is right.
      const size_t len = IsUpper(third) || (third >= '1' && third <= '4') ? 3 : 2;
      const std::string_view name = command.substr(at, len);
      size_t found = 0;
      while (found < kControlNames.size() && kControlNames[found] != name) ++found;
      if (found == kControlNames.size()) return int32_t(at + 1);
      // The table starts at SOH, hence the 1 added. Zero has no name and is written as the number
      // 0.
      bytes->push_back(char(found + 1));
      at += len;
    } else {
      return int32_t(at + 1);
    }
  }
}

// ---- The base filter --------------------------------------------------------------------

bool tAbstractPrinterFilter::Convert(std::string& source, std::string* output, bool* page_end) {
  // For example, "a#ALI1#b#c" comes out as "ab#c": the last "#" has no close and stays as text.
  output->clear();
  *page_end = false;
  size_t at = 0;
  while (at < source.size()) {
    const size_t hash = source.find('#', at);
    if (hash == std::string::npos) {
      output->append(source, at, std::string::npos);
      break;
    }
    output->append(source, at, hash - at);
    // The search starts behind the three symbol characters, so "#FFD#" closes at its fifth
    // character. The length test in the next condition comes first to keep the indexing within the
    // text.
    const size_t close = source.find('#', hash + 4);
    const bool command = hash + 4 < source.size() && IsAlnum(source[hash + 1]) &&
                         IsAlnum(source[hash + 2]) && IsAlnum(source[hash + 3]) &&
                         close != std::string::npos;
    if (command) {
      at = close + 1;
    } else {
      output->push_back('#');
      // Just the "#" is passed on and scanning resumes right behind it, so in "##FFD#" the second
      // "#" still opens a command and the output is a single "#".
      at = hash + 1;
    }
  }
  source.clear();
  return true;
}

bool tAbstractPrinterFilter::SetPrinterCode(uint8_t) { return true; }

// ---- The command sets -------------------------------------------------------------------

std::string tPrinterFilter::LoadSets(const std::vector<tCommandRow>& rows,
                                     const std::map<int32_t, std::string>& symbols) {
  if (loaded_) return std::string();
  // Set before the rows are looked at, so even an empty list counts as loaded and later calls
  // return at once.
  loaded_ = true;
  bool bad_link = false, duplicate = false;
  for (const tCommandRow& row : rows) {
    const auto symbol = symbols.find(row.CommandCode);
    if (symbol == symbols.end()) {
      bad_link = true;
      continue;
    }
    TPCRec rec;
    rec.PrinterCode = row.PrinterCode;
    rec.Symbol = symbol->second.substr(0, 3);
    std::string text(row.CommandString);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // A wrong string still leaves an entry, with no bytes. CommandBySymbol then finds it, so for
    // FFD the built-in form feed is not used.
    if (StrToCommand(text, &rec.Bytes, &rec.Params) != 0) rec.Bytes.clear();
    auto key = std::make_pair(rec.PrinterCode, rec.Symbol);
    // The first row of a printer code and symbol stays; a later one is dropped and reported. The
    // key holds its own copy of the symbol, since rec is moved from here.
    if (!commands_.emplace(std::move(key), std::move(rec)).second) duplicate = true;
  }
  std::string problems;
  if (bad_link)
    problems = core::Format(kMsgSetsBadLinks, kTablePrnCmds, kFieldCommandCode, kTablePcmds);
  if (duplicate) {
    if (!problems.empty()) problems += ' ';
    problems += core::Format(kMsgSetsDuplicates, kTablePrnCmds, kFieldPrinterCode,
                             kFieldCommandString, kTablePcmds);
  }
  return problems;
}

// Answers true whatever happens to the tables, so printing goes on without command sets.
bool tPrinterFilter::SetPrinterCode(uint8_t code) {
  code_ = code;
  if (loaded_) return true;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr) return true;
  std::vector<tCommandRow> rows;
  std::map<int32_t, std::string> symbols;
  // A failed read leaves loaded_ false, and the next call tries again.
  if (!ReadCommandSets(db, &rows, &symbols)) return true;
  const std::string problems = LoadSets(rows, symbols);
  // Shown once at most per filter, because LoadSets has set loaded_ by now and later calls leave
  // earlier.
  if (!problems.empty()) {
    core::LogWriteLine(problems);
    cellui::MessageBoxSt(problems, cellui::mfError | cellui::mfOKButton);
  }
  return true;
}

bool tPrinterFilter::CommandBySymbol(std::string_view symbol, std::string* bytes,
                                     std::string* params) const {
  bytes->clear();
  params->clear();
  if (!FilterKnowsSymbol(symbol)) return false;
  const auto found = commands_.find(std::make_pair(code_, std::string(symbol)));
  if (found != commands_.end()) {
    *bytes = found->second.Bytes;
    *params = found->second.Params;
  } else if (symbol == "FFD") {
    *bytes = std::string(1, kFormFeed);
  }
  // True with empty bytes means a known symbol this printer has no string for; a plain command
  // such as "#ITL#" then vanishes without an error.
  return true;
}

// One call takes either one command, or a run of bytes from 128 up followed by a run of plain
// text. A non-empty source loses at least one byte per call, so a caller can repeat until it is
// empty.
bool tPrinterFilter::Convert(std::string& source, std::string* output, bool* page_end) {
  output->clear();
  *page_end = false;
  if (source.empty()) return true;
  std::string nos, nos_params;
  CommandBySymbol("NOS", &nos, &nos_params);
  // Five characters are the shortest command, and HandleCommand indexes the fifth unchecked. With
  // that many left a "#" must start a valid command or an error is raised, unlike in the base
  // filter; in a shorter rest it is plain text.
  if (source[0] == '#' && source.size() >= 5) {
    HandleCommand(source, output, page_end);
    return true;
  }
  size_t at = 0;
  if (source[0] == '#') {
    output->push_back('#');
    at = 1;
  }
  while (at < source.size() && static_cast<unsigned char>(source[at]) >= 128) {
    // The prefix is repeated for each such character: with a two-byte NOS, two characters become
    // ten bytes.
    if (!nos.empty()) {
      output->append(nos);
      output->push_back(char(1));
      output->push_back(char(0));
    }
    output->push_back(source[at++]);
  }
  while (at < source.size() && source[at] != '#' &&
         static_cast<unsigned char>(source[at]) < 128)
    output->push_back(source[at++]);
  source.erase(0, at);
  return true;
}

void tPrinterFilter::HandleCommand(std::string& source, std::string* output, bool* page_end) {
  // The known symbols are in capitals, so "#ffd#" works as "#FFD#".
  const std::string symbol = Upper(source.substr(1, 3));
  if (!FilterKnowsSymbol(symbol)) RaiseFilter(kMsgFilterUnknown, symbol);
  // The error messages quote all the text still unconverted, not just the failing command.
  const std::string whole(core::TrimSp(source));
  std::string bytes, params;
  CommandBySymbol(symbol, &bytes, &params);
  size_t used = 0;
  if (!FilterSymbolTakesParameter(symbol)) {
    if (source[4] != '#') RaiseFilter(kMsgFilterNoEnd, whole);
    output->append(bytes);
    used = 5;
  } else {
    const size_t close = source.find('#', 4);
    if (close == std::string::npos) RaiseFilter(kMsgFilterNoEnd, whole);
    const std::string parameter = source.substr(4, close - 4);
    if (parameter.empty()) RaiseFilter(kMsgFilterBadParam, whole);
    long double factor = 1;
    if (!ScaleOf(params, &factor)) RaiseFilter(kMsgFilterBadParam, whole);
    std::vector<std::string> values;
    for (size_t start = 0;;) {
      const size_t comma = parameter.find(',', start);
      // Without a further comma the length wraps to a huge number, which substr cuts to the rest.
      // "1,,2" gives three values, the middle one empty.
      values.push_back(parameter.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (symbol != "FMT" && values.size() >= 2) RaiseFilter(kMsgFilterBadParam, whole);
    if (symbol == "CFF") {
      long double v = 0;
      if (!ParseDecimal(values[0], &v)) RaiseFilter(kMsgFilterBadParam, whole);
      const int64_t n = RoundScaled(v, factor);
      // Outside this range the command is consumed and sends nothing.
      if (n >= 1 && n <= 65535) {
        output->append(bytes);
        // The count goes low byte first, then that many zero bytes: 300 gives 0x2C, 0x01 and 300
        // zeros.
        output->push_back(char(n & 0xFF));
        output->push_back(char(n >> 8));
        output->append(size_t(n), '\0');
      }
    } else if (symbol == "FNT" || symbol == "SCL" || symbol == "LND") {
      // The parameter has to be present, but its value is neither checked nor sent.
      output->append(bytes);
    } else if (!bytes.empty()) {
      // Values are parsed just when the printer has a string for the symbol. They gather in a
      // copy, so a bad one raises before anything reaches the output.
      std::string out = bytes;
      for (const std::string& value : values) {
        long double v = 0;
        if (!ParseDecimal(value, &v)) RaiseFilter(kMsgFilterBadParam, whole);
        // With SCALE=2.5, "#LFT10#" appends the byte 25, and "#LFT120#" gives 300, cut to 255.
        out.push_back(char(std::clamp<int64_t>(RoundScaled(v, factor), 0, 255)));
      }
      output->append(out);
    }
    used = close + 1;
  }
  // Reported even when the set's FFD entry has no bytes.
  if (symbol == "FFD") *page_end = true;
  // Done last: when an error is raised above, source still holds the command.
  source.erase(0, used);
}

// ---- Reading the tables -----------------------------------------------------------------

namespace {

// An alias number of 0 or below counts as not found and the plain name is tried; the caller takes
// a negative answer as a missing field.
int FieldOf(const dblayer::TSubSchema& table, std::string_view name) {
  const int alias = table.FindAliasField(name);
  return alias > 0 ? alias : table.FindField(name);
}

}  // namespace

bool ReadCommandSets(dblayer::tASubd* db, std::vector<tCommandRow>* rows,
                     std::map<int32_t, std::string>* symbols) {
  rows->clear();
  symbols->clear();
  if (db == nullptr || db->Schema() == nullptr) return false;
  const dblayer::TSubSchema* cmds = db->Schema()->FindSubSchemaAddr(kTablePcmds);
  const dblayer::TSubSchema* sets = db->Schema()->FindSubSchemaAddr(kTablePrnCmds);
  if (cmds == nullptr || sets == nullptr) return false;
  const int code_field = FieldOf(*cmds, kFieldCommandCode);
  const int symbol_field = FieldOf(*cmds, kFieldCommandSymbol);
  const int set_printer = FieldOf(*sets, kFieldPrinterCode);
  const int set_command = FieldOf(*sets, kFieldCommandCode);
  const int set_string = FieldOf(*sets, kFieldCommandString);
  // Checked before any table is opened, so one missing field gives up the whole read.
  if (code_field < 0 || symbol_field < 0 || set_printer < 0 || set_command < 0 || set_string < 0)
    return false;
  core::Owned<dblayer::tTable> set_table(db->GetSubTable(kTablePrnCmds));
  if (set_table == nullptr) return false;
  dblayer::tIARecord* r = set_table->Rec();
  const int32_t count = set_table->tItemNum();
  for (int32_t i = 1; i <= count; ++i) {
    // Items count from 1. An unreadable record is skipped, and r is the same record object for all
    // items.
    if (set_table->ItemGet(i) < 0) continue;
    tCommandRow row;
    row.PrinterCode = uint8_t(r->GetAsIntegerByNumber(set_printer));
    row.CommandCode = r->GetAsIntegerByNumber(set_command);
    row.CommandString = r->GetAsStringByNumber(set_string);
    rows->push_back(std::move(row));
  }
  if (rows->empty()) return false;
  core::Owned<dblayer::tTable> cmd_table(db->GetSubTable(kTablePcmds));
  // When PCMDS cannot be opened the answer is still true with no symbols, and LoadSets then
  // reports the rows as bad links.
  if (cmd_table != nullptr) {
    dblayer::tIARecord* c = cmd_table->Rec();
    const int32_t commands = cmd_table->tItemNum();
    for (int32_t i = 1; i <= commands; ++i) {
      if (cmd_table->ItemGet(i) < 0) continue;
      // For a repeated command code the first record's symbol stays.
      symbols->emplace(c->GetAsIntegerByNumber(code_field),
                       std::string(core::TrimSp(c->GetAsStringByNumber(symbol_field))));
    }
  }
  return true;
}

// Callers assign through the reference. The choice holds for the whole process and affects filters
// created afterwards, not existing ones.
tFilterClass& RawFilterClass() {
  static tFilterClass filter_class = tFilterClass::kBase;
  return filter_class;
}

// The caller owns the new filter.
tAbstractPrinterFilter* NewRawFilter() {
  if (RawFilterClass() == tFilterClass::kCommandSets) return new tPrinterFilter;
  return new tAbstractPrinterFilter;
}

}  // namespace print
