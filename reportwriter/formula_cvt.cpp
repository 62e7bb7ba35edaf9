// The conversion of old formulas into Python text.
#include "reportwriter/formula_cvt.h"

#include <cstring>

#include "core/format.h"
#include "dblayer/dblayer.h"

namespace reportwriter {

namespace {

// Turns an old formula into Python text in one left-to-right scan of a lowercased copy. Convert
// takes each token as a number, a comparison, a separator, a known word or, failing these, a name.
// It calls itself for the two arguments of sdiv, one quoting level deeper, with the same context,
// so the mod notice is given once per context. CvtCalcStr is the entry point: a malformed sdiv at
// any depth throws through all levels to it, and it hands back the source unchanged.
constexpr const char* kModNotice =
    "В отчете необходимо преобразовать использование операции mod, заменив выражения вида a mod b в "
    "выражения вида\rmod(a, b)";

// strchr also finds the terminating zero of its list, so a zero character has to be ruled out
// first.
bool IsSeparator(char c) { return c != '\0' && std::strchr(" ()*+,-/<>", c) != nullptr; }
// Where a name ends: a separator, or a comparison that is no separator of its own.
bool EndsName(char c) { return IsSeparator(c) || c == '='; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return std::string(text.substr(a, b - a));
}

// A double quote behind 2^level - 1 backslashes.
std::string Quote(int level) {
  // Each nesting doubles the backslashes and adds one: levels 0, 1, 2 and 3 give 0, 1, 3 and 7.
  // From level 16 on the count stays at 65535.
  const int backslashes = level >= 16 ? 0xFFFF : (1 << level) - 1;
  return std::string(static_cast<size_t>(backslashes), '\\') + '"';
}

struct Unconvertible {};

std::string Convert(std::string_view source, int level, tCvtContext* context) {
  std::string text(source);
  // Looked up once for the whole piece, so one "/" wraps every name at this level in float(). An
  // sdiv argument decides again for its own text.
  const bool divides = text.find('/') != std::string::npos;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string q = Quote(level);
  std::string out;
  size_t i = 0;
  // Matches whole words only: "or" is not found in "order", because a separator or the end of the
  // text must follow.
  const auto word_at = [&](std::string_view word) {
    if (text.compare(i, word.size(), word) != 0) return false;
    const size_t end = i + word.size();
    return end >= text.size() || IsSeparator(text[end]);
  };
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const char c = text[i];
    if (IsDigit(c)) {
      // The run of digits, with its decimal point.
      const size_t start = i;
      while (i < text.size() && (IsDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && IsDigit(text[i + 1])))) ++i;
      out.append(text, start, i - start);
      continue;
    }
    // These pairs must be tried before the single characters. "<" is itself a separator, so "<="
    // would otherwise come out as "<" followed by " ==".
    if (text.compare(i, 2, "<=") == 0 || text.compare(i, 2, ">=") == 0 || text.compare(i, 2, "<>") == 0) {
      out += ' ';
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (c == '=') {
      out += " ==";
      ++i;
      continue;
    }
    if (IsSeparator(c)) {
      out += c;
      ++i;
      continue;
    }
    bool matched = false;
    for (const char* w : {"xor", "or", "and", "not", "max", "min", "abs", "round", "mod"}) {
      if (!word_at(w)) continue;
      out += ' ';
      out += w;
      i += std::strlen(w);
      // Without a context the word is still copied, just without a notice.
      if (std::strcmp(w, "mod") == 0 && context != nullptr && !context->ModNoticed) {
        context->ModNoticed = true;
        dblayer::NotifyInvalid(context->Notify, kModNotice);
      }
      matched = true;
      break;
    }
    if (matched) continue;
    if (word_at("trunc")) {
      out += " int";
      i += 5;
      continue;
    }
    if (word_at("case")) {
      out += "case";
      i += 4;
      continue;
    }
    if (word_at("sdiv")) {
      size_t open = i + 4;
      while (open < text.size() && text[open] == ' ') ++open;
      if (open < text.size() && text[open] == '(') {
        // The comma at depth 1 and the matching closing parenthesis.
        int depth = 0;
        size_t comma = std::string::npos, close = std::string::npos;
        // Commas inside nested calls lie deeper than depth 1 and are passed over: in
        // "sdiv(max(a,b),c)" the split falls before "c".
        for (size_t k = open; k < text.size(); ++k) {
          if (text[k] == '(') ++depth;
          if (text[k] == ')' && --depth == 0) {
            close = k;
            break;
          }
          if (text[k] == ',' && depth == 1 && comma == std::string::npos) comma = k;
        }
        if (comma == std::string::npos || close == std::string::npos) throw Unconvertible{};
        // The offsets found in the lowercased copy fit the source too, since lowercasing replaces
        // bytes one for one. At level 0 "sdiv(a,b)" becomes sdiv("param(\"a\")","param(\"b\")").
        const std::string first = Convert(std::string_view(source).substr(open + 1, comma - open - 1), level + 1, context);
        const std::string second = Convert(std::string_view(source).substr(comma + 1, close - comma - 1), level + 1, context);
        out += " sdiv(" + q + first + q + "," + q + second + q + ")";
        i = close + 1;
        continue;
      }
    }
    // The tests above leave a character that does not end a name, so at least one is consumed and
    // the scan moves on. "Sum/Qty" gives float(param("sum"))/ float(param("qty")).
    const size_t start = i;
    while (i < text.size() && !EndsName(text[i])) ++i;
    out += ' ';
    if (divides) out += "float(";
    out += "param(" + q;
    out.append(text, start, i - start);
    out += q + ")";
    if (divides) out += ')';
  }
  // Most tokens are written with a space before them; this removes the one at the start.
  return Trim(out);
}

}  // namespace

std::string CvtCalcStr(std::string_view text, int level, tCvtContext* context) {
  try {
    return Convert(text, level, context);
  } catch (const Unconvertible&) {
    if (context != nullptr)
      dblayer::NotifyInvalid(context->Notify,
                             core::Format("Формула \"%s\" оставлена без преобразования: функции sdiv нужны "
                                          "два аргумента через запятую.",
                                          std::string(text).c_str()));
    return std::string(text);
  }
}

}  // namespace reportwriter
