/*
 * Turns a text listing into the binary file of a module or library. One pass over the lines
 * appends 16-bit words to the code and notes the word index of each label. A label operand leaves
 * a zero word and a fixup that is patched after the last line, so labels may be used before they
 * are defined. The header, a library's exports, the code and, on request, the debug table are then
 * written in that order. The first error stops the work and is reported with a line number.
 */
#include "tools/formtool/assembler.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "core/real48.h"
#include "forms/forms.h"

namespace formtool {

namespace {

struct Fixup {
  size_t word;  // where the label's word index goes
  std::string label;
  int line;
};

struct Token {
  std::string text;
  // Keeps a text ending in a colon from defining a label and a text operand from naming one; line
  // and pushs insist on it.
  bool quoted = false;
};

// Commas count as blanks, so "load 1,2" and "load 1 2" are the same. A semicolon outside quotes
// ends the line.
bool Tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
      continue;
    }
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      while (i < line.size() && line[i] != '"') {
        // A backslash takes the next character as it is, so \" gives a quote and \n the letter n,
        // not a line break.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        t.text += line[i++];
      }
      if (i >= line.size()) {
        error = "unterminated text";
        return false;
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != ';' &&
             line[i] != '\r') {
        t.text += line[i++];
      }
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Base 0 reads 16, 0x10 and 020 as the same value. The whole text must be used up, so 12ab is not
// a number and can name a label.
bool Number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 0);
  return *end == '\0';
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

tAsmResult Assemble(std::string_view listing, bool library, bool debug) {
  tAsmResult result;
  std::vector<uint16_t> code;
  std::map<std::string, uint16_t> labels;
  std::vector<Fixup> fixups;
  uint16_t data_size = 1024;
  // Read as the number 0 by resolve, so without a start or error statement both entries are the
  // first code word.
  std::string start_label = "0", error_label = "0";
  int start_line = 0, error_line = 0;
  std::vector<std::pair<uint16_t, std::string>> exports;
  forms::tDebugInfo info;
  int line_no = 0;
  std::string current_file;

  // Uses line_no as it stands at the call, so code after the loop sets it first to point at an
  // earlier line.
  const auto fail = [&](const std::string& what) {
    result.ok = false;
    result.error = "line " + std::to_string(line_no) + ": " + what;
    return result;
  };

  std::istringstream in{std::string(listing)};
  std::string raw;
  while (std::getline(in, raw)) {
    ++line_no;
    std::vector<Token> t;
    std::string error;
    if (!Tokenize(raw, t, error)) return fail(error);
    while (!t.empty() && !t[0].quoted && t[0].text.size() > 1 && t[0].text.back() == ':') {
      const std::string name = t[0].text.substr(0, t[0].text.size() - 1);
      if (labels.count(name) != 0) return fail("label defined twice: " + name);
      // A word index, not a byte offset: after one pushw and its operand the next label is 2.
      labels[name] = static_cast<uint16_t>(code.size());
      t.erase(t.begin());
    }
    if (t.empty()) continue;
    const std::string op = t[0].text;
    const size_t argc = t.size() - 1;
    // An operand: a number, or a label resolved at the end.
    const auto operand = [&](size_t k, bool label_ok) -> bool {
      int64_t v = 0;
      if (Number(t[k].text, v)) {
        // Signed and unsigned spellings share the word: -1 and 65535 both become 0xFFFF.
        if (v < -32768 || v > 65535) return false;
        code.push_back(static_cast<uint16_t>(v));
        return true;
      }
      if (!label_ok || t[k].quoted) return false;
      fixups.push_back({code.size(), t[k].text, line_no});
      code.push_back(0);
      return true;
    };
    const auto need = [&](size_t n) { return argc == n; };

    // In each entry the top hex digit of the opcode equals the operand count; pushl and pushr
    // below follow the same pattern with their two and three words.
    static const std::map<std::string, std::pair<uint16_t, int>> kSimple = {
        // opcode, operand count; label operands for the jumps
        {"end", {0x0000, 0}},      {"pushb", {0x1001, 1}},   {"call", {0x1003, 1}},
        {"jmp", {0x1004, 1}},      {"jt", {0x1005, 1}},      {"jf", {0x1006, 1}},
        {"incb", {0x1007, 1}},     {"incw", {0x1008, 1}},    {"incl", {0x1009, 1}},
        {"pushw", {0x100A, 1}},    {"flagsoff", {0x1012, 1}}, {"flagson", {0x1013, 1}},
        {"run", {0x1016, 1}},      {"load", {0x200B, 2}},    {"store", {0x200C, 2}},
        {"conv", {0x200E, 2}},     {"op", {0x200F, 2}},      {"cmp", {0x2010, 2}},
    };
    if (op == "module" || op == "library") {
      if (!need(0)) return fail("no operands expected");
      // A module statement doesn't take back a library choice made by the caller or an earlier
      // line.
      library = library || op == "library";
    } else if (op == "data") {
      int64_t v = 0;
      if (!need(1) || !Number(t[1].text, v) || v < 0 || v > 65535) return fail("data needs a size");
      data_size = static_cast<uint16_t>(v);
    } else if (op == "start" || op == "error") {
      if (!need(1)) return fail(op + " needs a label");
      (op == "start" ? start_label : error_label) = t[1].text;
      (op == "start" ? start_line : error_line) = line_no;
    } else if (op == "export") {
      int64_t n = 0;
      if (!need(2) || !Number(t[1].text, n) || n < 0 || n > 65535) return fail("export needs a number and a label");
      exports.emplace_back(static_cast<uint16_t>(n), t[2].text);
    } else if (op == "line") {
      int64_t n = 0;
      if (!need(2) || !t[1].quoted || !Number(t[2].text, n) || n < 1 || n > 65535)
        return fail("line needs a file and a number");
      // Compared with the latest name alone, so the files A, B, A give three entries, each
      // counting its own run of lines.
      if (info.names.empty() || info.names.back() != t[1].text) {
        info.names.push_back(t[1].text);
        info.files.push_back({static_cast<uint16_t>(info.names.size() - 1), 0});
      }
      info.files.back().entries++;
      info.lines.push_back({static_cast<uint16_t>(code.size()), static_cast<uint16_t>(n)});
    } else if (op == "pushl") {
      int64_t v = 0;
      if (!need(1) || !Number(t[1].text, v) || v < INT32_MIN || v > UINT32_MAX) return fail("pushl needs a number");
      const auto u = static_cast<uint32_t>(v);
      // Low word first: 0x12345678 is stored as 0x5678, 0x1234.
      code.insert(code.end(), {0x200D, static_cast<uint16_t>(u), static_cast<uint16_t>(u >> 16)});
    } else if (op == "pushr") {
      char* end = nullptr;
      // With a wrong operand count end stays null, and the check below stops at need(1) before it
      // would be dereferenced.
      const long double v = need(1) ? std::strtold(t[1].text.c_str(), &end) : 0;
      uint8_t r[6];
      if (!need(1) || *end != '\0' || !core::ExtendedToReal48(v, r)) return fail("pushr needs a real");
      code.insert(code.end(), {0x3011, static_cast<uint16_t>(r[0] | r[1] << 8), static_cast<uint16_t>(r[2] | r[3] << 8),
                               static_cast<uint16_t>(r[4] | r[5] << 8)});
    } else if (op == "pushs") {
      if (!need(1) || !t[1].quoted || t[1].text.size() > 255) return fail("pushs needs a text of up to 255 characters");
      // A length byte, the text and a zero if needed to fill the last word. "abc" gives the count
      // 2 and the words 0x6103, 0x6362.
      std::vector<uint8_t> b{static_cast<uint8_t>(t[1].text.size())};
      b.insert(b.end(), t[1].text.begin(), t[1].text.end());
      if (b.size() % 2 != 0) b.push_back(0);
      code.push_back(0x1002);
      code.push_back(static_cast<uint16_t>(b.size() / 2));
      for (size_t i = 0; i < b.size(); i += 2) code.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
    } else if (op == "word") {
      if (argc == 0) return fail("word needs values");
      for (size_t k = 1; k <= argc; ++k) {
        if (!operand(k, true)) return fail("bad value: " + t[k].text);
      }
    } else if (auto it = kSimple.find(op); it != kSimple.end()) {
      if (!need(static_cast<size_t>(it->second.second))) return fail(op + " needs " + std::to_string(it->second.second) + " operands");
      code.push_back(it->second.first);
      // Just these four take labels; the other statements in the table need numbers, call among
      // them.
      const bool jump = op == "jmp" || op == "jt" || op == "jf" || op == "run";
      for (size_t k = 1; k <= argc; ++k) {
        if (!operand(k, jump)) return fail("bad operand: " + t[k].text);
      }
    } else {
      return fail("unknown statement: " + op);
    }
    // The header holds the size in bytes as 16 bits: 32767 words make 65534, while 32768 would
    // wrap to 0.
    if (code.size() > 32767) return fail("the code passes 64 KB");
  }
  for (const Fixup& f : fixups) {
    auto it = labels.find(f.label);
    if (it == labels.end()) {
      // Reports the line that used the label instead of the last one read.
      line_no = f.line;
      return fail("no label " + f.label);
    }
    code[f.word] = it->second;
  }
  // Numbers are tried before labels, so a label spelled as a number from 0 to 65535 can't be
  // reached by name.
  const auto resolve = [&](const std::string& name, int at, uint16_t& v) {
    int64_t n = 0;
    if (Number(name, n) && n >= 0 && n <= 65535) {
      v = static_cast<uint16_t>(n);
      return true;
    }
    auto it = labels.find(name);
    if (it == labels.end()) {
      line_no = at;
      return false;
    }
    v = it->second;
    return true;
  };
  uint16_t start = 0, error_entry = 0;
  if (!resolve(start_label, start_line, start)) return fail("no label " + start_label);
  if (!resolve(error_label, error_line, error_entry)) return fail("no label " + error_label);

  // A failure below leaves the file partly filled, so ok must be checked before it is used.
  std::vector<uint8_t>& out = result.file;
  const std::string_view signature = library ? forms::kLibrarySignature : forms::kModuleSignature;
  out.push_back(static_cast<uint8_t>(signature.size()));
  out.insert(out.end(), signature.begin(), signature.end());
  PutU16(out, data_size);
  // The code size is in bytes, while the two entries after it are word indexes.
  PutU16(out, static_cast<uint16_t>(code.size() * 2));
  PutU16(out, start);
  PutU16(out, error_entry);
  if (library) {
    PutU16(out, static_cast<uint16_t>(exports.size()));
    for (const auto& [number, label] : exports) {
      uint16_t word = 0;
      if (!resolve(label, 0, word)) return fail("no label " + label);
      PutU16(out, number);
      PutU16(out, word);
    }
  }
  for (uint16_t w : code) PutU16(out, w);
  if (debug) {
    const std::vector<uint8_t> table = info.Store();
    if (table.size() + 5 > 65535) return fail("the debug table passes 64 KB");
    out.push_back(0xFA);
    out.push_back(1);
    // The size includes the 5 bytes around the table: two marks, the size itself and the 0xFB. A
    // table of 100 bytes is stored as 105.
    PutU16(out, static_cast<uint16_t>(table.size() + 5));
    out.push_back(0xFB);
    out.insert(out.end(), table.begin(), table.end());
  }
  result.ok = true;
  return result;
}

}  // namespace formtool
