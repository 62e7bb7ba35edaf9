// The RTF template report: the template's markers turned into internal ones, then one pass
// over the data file filling copies of blocks and parameters, the output written out record
// by record.
#include "print/rtf_template.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "core/core.h"
#include "platform/env.h"
#include "platform/fonts.h"
#include "platform/whole_files.h"
#include "print/result_files.h"

namespace print {

namespace {

// Internal markers: a parameter is kParam name kParam; a block boundary kBlock and its level
// as three upper-case hexadecimal digits.
constexpr char kParam = '\x03';
constexpr char kBlock = '\x02';
constexpr size_t kBlockMarkerSize = 4;
constexpr size_t kWritePiece = 4096;
// The largest level is 3E7 in hexadecimal, so it fits the three digits of a block marker. `Write`
// cuts exactly `kBlockMarkerSize` bytes and would misread a longer one.
constexpr int32_t kMaxLevel = 999;
constexpr int64_t kMaxTemplateBytes = 256LL << 20;

std::string Hex2(unsigned char c) {
  char out[4];
  std::snprintf(out, sizeof out, "%02X", unsigned(c));
  return out;
}

// Level 10 gives the byte 02 and then "00A". Both ends of a block carry the same marker, so a
// boundary's role follows from its order in the text.
std::string BlockMarker(int32_t level) {
  char out[8];
  std::snprintf(out, sizeof out, "%c%03X", kBlock, unsigned(level));
  return out;
}

// The search resumes behind the inserted text, so `to` may contain `from`, as when a backslash
// becomes "\'5C". `from` must not be empty: it would match at each position and the loop would not
// end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Bytes the internal markers use never come from outside.
std::string WithoutMarkerBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != kParam && c != kBlock) out += c;
  return out;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A marker's name without what an editor put inside it: control words up to their space,
// groups up to their end, and any other character.
std::string CleanName(std::string_view marker) {
  std::string name;
  for (size_t i = 0; i < marker.size(); ++i) {
    const char c = marker[i];
    if (IsNameChar(c)) {
      name += c;
    } else if (c == '\\' || c == '{') {
      const size_t space = marker.find(' ', i + 1);
      const size_t brace = marker.find('}', i + 1);
      const size_t end = std::min(space, brace);
      if (end != std::string_view::npos) i = end;
    }
  }
  return name;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "D" and digits, or digits and "D": a block boundary of that level.
bool BlockLevel(std::string_view name, int32_t* level) {
  std::string_view digits;
  if (name.size() >= 2 && name.front() == 'D' && AllDigits(name.substr(1))) {
    digits = name.substr(1, 3);
  } else if (name.size() >= 2 && name.back() == 'D' && AllDigits(name.substr(0, name.size() - 1))) {
    digits = name.substr(0, name.size() - 1);
  } else {
    return false;
  }
  *level = digits.size() > 4 ? 0 : std::stoi(std::string(digits));
  // Level 0 still returns true: the caller takes the marker out as a boundary but puts no block
  // marker in its place. The length check before it keeps `std::stoi` within its range.
  if (*level > kMaxLevel) *level = 0;
  return true;
}

// One run's state.
class tRtfReport {
 public:
  tRtfReport(platform::Env& env, const tRtfLineCallback& callback)
      : env_(env), callback_(callback) {}

  // Serves one run per object, since the texts, the counter and the error are not reset. The
  // result is 0, a kRtfErr code or the callback's own nonzero answer.
  int32_t Run(std::string_view data_file, std::string_view template_file,
              std::string_view report_file, int32_t* line_count);

 private:
  void Prepare();
  void RegisterFont(std::string_view file);
  void DataPass();
  void HandleLine(const std::string& line);
  std::string Value(std::string_view name, std::string_view value) const;
  void FillLine(std::string& text, const std::vector<std::pair<std::string, std::string>>& items);
  static void Fill(std::string& text, std::string_view name, std::string_view value);
  void Write();

  platform::Env& env_;
  const tRtfLineCallback& callback_;
  // The part of the template not yet moved to `output_`. A block stays here while its data lines
  // make copies of it.
  std::string template_;
  // Text waiting to be written. Level-0 lines can still fill its parameters until `Write` empties
  // it.
  std::string output_;
  std::string delimiter_ = "#";
  bool rtf_ = false;
  bool dos_ = false;
  // Level of the last line that was applied; 0 at the start and after a parameter line, which
  // tells `HandleLine` to move the text in front of a block.
  int32_t prev_level_ = 0;
  int32_t lines_ = 0;
  // The first step to set this stops the data pass; `Run` then discards the temporary report.
  int32_t error_ = 0;
  platform::FileHandle data_ = platform::kInvalidHandle;
  platform::FileHandle report_ = platform::kInvalidHandle;
};

void tRtfReport::RegisterFont(std::string_view file) {
  // Font files a template names are known to this process only, as fonts the program added.
  platform::AddProcessFontFile(core::OsFileName(core::sAnsiToOem(file)));
}

// Walks the template once, swapping each delimited marker for its internal form in place. It has
// to finish before `DataPass`, which looks only for internal markers.
void tRtfReport::Prepare() {
  rtf_ = template_.starts_with("{\\rtf");
  // In RTF, character set 0 is ANSI and 204 is Russian, so text in these fonts is read as
  // Cyrillic.
  ReplaceAll(template_, "\\fcharset0", "\\fcharset204");
  size_t at = 0;
  while ((at = template_.find(delimiter_, at)) != std::string::npos) {
    const size_t inner = at + delimiter_.size();
    const size_t close = template_.find(delimiter_, inner);
    // An opening delimiter without a closing one is a structure error, and `Run` then skips the
    // data file.
    if (close == std::string::npos) {
      error_ = kRtfErrStructure;
      return;
    }
    const std::string marker = template_.substr(inner, close - inner);
    // Taken before the marker is interpreted, because an "@" marker can change `delimiter_` to one
    // of another length.
    const size_t marker_end = close + delimiter_.size();
    std::string replacement;
    bool block = false;
    if (marker.empty()) {
      // A doubled delimiter stands for the character itself: "##" becomes "\'23".
      replacement = "\\'" + Hex2(static_cast<unsigned char>(delimiter_[0]));
    } else if (marker[0] == '@') {
      // An empty delimiter would match everywhere: such a marker changes nothing.
      if (marker.size() > 1) delimiter_ = marker.substr(1);
    } else {
      if (marker.starts_with("FONT=")) RegisterFont(std::string_view(marker).substr(5));
      // Letters written as "\'xx" escapes would be torn apart by `CleanName`, so such a marker is
      // kept whole. `Fill` compares names byte by byte, so the data must spell the name in the
      // same way.
      const std::string name =
          marker.find("\\'") != std::string::npos ? marker : CleanName(marker);
      int32_t level = 0;
      if (BlockLevel(name, &level)) {
        block = true;
        if (level > 0) replacement = BlockMarker(level);
      } else if (name == "DATE" || name == "TIME") {
        // Date and time are put in before any data is read, so each copy of a block shows the same
        // values, and data lines cannot fill parameters of these names.
        const core::CivilTime now = core::Now();
        replacement = name == "DATE" ? core::Format("%02d.%02d.%04d", now.day, now.month, now.year)
                                     : core::Format("%02d:%02d", now.hour, now.minute);
      } else if (name == "EOP") {
        replacement = rtf_ ? "{\\page}" : "\x0E";
      } else {
        replacement = std::string(1, kParam) + name + kParam;
      }
    }
    template_.replace(at, marker_end - at, replacement);
    const size_t after = at + replacement.size();
    // In "{#D1#}{\par }" the first closing brace goes, then "{\par " up to the next one. What is
    // left is an opening brace, the marker and a closing brace, so groups stay paired.
    if (block && rtf_) {
      // The rest of the marker's paragraph goes with it: up to the group's end, or the next
      // marker when that comes first.
      if (after < template_.size() && template_[after] == '}') template_.erase(after, 1);
      const size_t brace = template_.find('}', after);
      const size_t next = template_.find(delimiter_, after);
      const size_t end = std::min(brace, next);
      if (end != std::string::npos) template_.erase(after, end - after);
    }
    // Replacements are never searched again, so no marker can make itself anew.
    at = after;
  }
}

// Turns a raw data value into text for the template. Removing the marker bytes first means a value
// cannot form a parameter or block marker of its own.
std::string tRtfReport::Value(std::string_view name, std::string_view raw) const {
  std::string value = WithoutMarkerBytes(raw);
  if (name.starts_with("_SYM")) {
    // Names beginning with "_SYM" have each byte written as a hexadecimal escape in the template's
    // font 3, so no reserved character needs separate treatment.
    std::string out = "{\\f3\\lang1033\\langfe1049\\langnp1033 ";
    for (const char c : value) out += "\\'" + Hex2(static_cast<unsigned char>(c));
    return out + " }";
  }
  if (rtf_) {
    // The backslash has to come first: the escapes for the braces contain backslashes, which would
    // otherwise be escaped again.
    ReplaceAll(value, "\\", "\\'5C");
    ReplaceAll(value, "{", "\\'7B");
    ReplaceAll(value, "}", "\\'7D");
  }
  // Done after the escaping, so the braces and backslash of "{\par}" stay control text.
  ReplaceAll(value, "|EOL:", rtf_ ? "{\\par}" : "\r\n");
  ReplaceAll(value, "|EOP:", rtf_ ? "{\\page}" : "\x0E");
  return value;
}

void tRtfReport::Fill(std::string& text, std::string_view name, std::string_view value) {
  const std::string marker = std::string(1, kParam) + std::string(name) + kParam;
  ReplaceAll(text, marker, value);
}

void tRtfReport::FillLine(std::string& text,
                          const std::vector<std::pair<std::string, std::string>>& items) {
  for (const auto& [name, value] : items) Fill(text, name, value);
}

// Runs after each block copy and once at the end. Blocks go before parameters, so a parameter
// inside an unused block leaves with it. A nested block inside a copy is dropped here too; its own
// data lines add their copies afterwards.
void tRtfReport::Write() {
  // What got no data goes: unfilled parameters, and blocks with everything inside them.
  std::string text;
  text.reserve(output_.size());
  for (size_t i = 0; i < output_.size();) {
    if (output_[i] == kBlock) {
      const std::string marker = output_.substr(i, kBlockMarkerSize);
      const size_t partner = output_.find(marker, i + marker.size());
      // Continues behind the second marker, so "a", a level-1 block and "c" give "ac". A marker
      // without a partner loses only its own four bytes.
      i = partner == std::string::npos ? i + marker.size() : partner + marker.size();
      continue;
    }
    text += output_[i++];
  }
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == kParam) {
      const size_t partner = text.find(kParam, i + 1);
      i = partner == std::string::npos ? i + 1 : partner + 1;
      continue;
    }
    clean += text[i++];
  }
  output_.clear();
  // A short write counts as a failure and ends the loop. Other errors do not stop the writing, as
  // `Run` deletes the temporary file in that case.
  for (size_t at = 0; at < clean.size() && error_ != kRtfErrWrite; at += kWritePiece) {
    const size_t count = std::min(kWritePiece, clean.size() - at);
    size_t done = 0;
    if (env_.WriteFile(report_, clean.data() + at, count, &done) != 0 || done != count)
      error_ = kRtfErrWrite;
  }
}

// Applies one data line. A level above 0 adds a filled copy of that block; level 0 fills
// parameters in the running text.
void tRtfReport::HandleLine(const std::string& line) {
  if (line.empty() || line[0] == '#') return;
  if (line.starts_with("|DOS:")) {
    // Takes effect from the next line, because `DataPass` converts characters while it gathers
    // them, before this method sees the line.
    dos_ = true;
    return;
  }
  if (line.starts_with("|WIN:")) {
    dos_ = false;
    return;
  }
  // The line's items: "|" level ":" name ":" value, the next item at the same head.
  int32_t level = 0;
  std::vector<std::pair<std::string, std::string>> items;
  const size_t colon = line.find(':', 1);
  if (line[0] != '|' || colon == std::string::npos) {
    items.emplace_back("", "");
  } else {
    const std::string level_text = line.substr(1, colon - 1);
    // Not a number counts as level 0.
    const auto [end, error] =
        std::from_chars(level_text.data(), level_text.data() + level_text.size(), level);
    // "|12a:" therefore counts as level 0, while "|-5:" and "|1000:" are numbers and fail the
    // range check below.
    if (error != std::errc() || end != level_text.data() + level_text.size()) level = 0;
    // "|1:NAME:Ivan|1:AGE:30" splits at the second "|1:" into NAME with "Ivan" and AGE with "30".
    // The head keeps the level as spelled, so a value must not contain that same head.
    const std::string head = "|" + level_text + ":";
    size_t at = colon + 1;
    while (true) {
      const size_t name_end = line.find(':', at);
      const size_t next = line.find(head, at);
      std::string name, value;
      size_t value_start = at;
      // Without a colon before the next head, the whole piece is the value and the name stays
      // empty.
      if (name_end != std::string::npos && (next == std::string::npos || name_end < next)) {
        name = line.substr(at, name_end - at);
        value_start = name_end + 1;
      }
      const size_t value_end = next == std::string::npos ? line.size() : next;
      value = line.substr(value_start, value_end - value_start);
      items.emplace_back(name, Value(name, value));
      if (next == std::string::npos) break;
      at = next + head.size();
    }
  }
  if (level < 0 || level > kMaxLevel) {
    error_ = kRtfErrDataFormat;
    return;
  }
  if (level > 0) {
    const std::string marker = BlockMarker(level);
    const size_t first = template_.find(marker);
    const size_t second =
        first == std::string::npos ? std::string::npos : template_.find(marker, first + 1);
    // A level without a complete block in the template is ignored, and `prev_level_` keeps its
    // value.
    if (second == std::string::npos) return;
    if (prev_level_ == 0) {
      // Text in front of the block moves to the output. For a deeper level the cut is at the
      // level-1 marker if that comes earlier, so the enclosing block stays whole in the template
      // for further copies.
      size_t cut = level > 1 ? template_.find(BlockMarker(1)) : first;
      if (cut == std::string::npos || cut > first) cut = first;
      output_ += template_.substr(0, cut);
      template_.erase(0, cut);
    }
    // Searched again, because the erase above may have shifted the markers.
    const size_t body_first = template_.find(marker) + marker.size();
    const size_t body_last = template_.find(marker, body_first);
    // In RTF the body can begin with a closing brace and end with an opening one, as `Prepare`
    // leaves markers inside groups. Copies still join up: the brace before the first marker and
    // the one after the last complete the pairs.
    std::string copy = template_.substr(body_first, body_last - body_first);
    FillLine(copy, items);
    output_ += copy;
    // Writing empties `output_`, so later level-0 lines can no longer fill parameters that stood
    // in front of this copy.
    Write();
  } else {
    for (const auto& [name, value] : items) {
      const std::string param = std::string(1, kParam) + name + kParam;
      // A parameter still waiting in the output is filled there. Otherwise the template is moved
      // over up to the next block marker behind the parameter; finished blocks passed on the way
      // go along and are dropped by `Write`.
      if (output_.find(param) == std::string::npos) {
        const size_t in_template = template_.find(param);
        if (in_template == std::string::npos) continue;
        const size_t block = template_.find(kBlock, in_template);
        const size_t cut = block == std::string::npos ? template_.size() : block;
        output_ += template_.substr(0, cut);
        template_.erase(0, cut);
      }
      Fill(output_, name, value);
    }
  }
  prev_level_ = level;
}

void tRtfReport::DataPass() {
  std::string line;
  std::vector<char> buffer(16384);
  // Counts the line and asks the callback before the line is applied. A nonzero answer becomes the
  // run's error, and that line is left unhandled.
  auto end_line = [&]() -> bool {
    ++lines_;
    if (callback_) {
      if (const int32_t answer = callback_(lines_); answer != 0) {
        error_ = answer;
        return false;
      }
    }
    HandleLine(line);
    line.clear();
    return error_ == 0;
  };
  while (error_ == 0) {
    size_t got = 0;
    if (env_.ReadFile(data_, buffer.data(), buffer.size(), &got) != 0) {
      error_ = kRtfErrDataFormat;
      return;
    }
    if (got == 0) break;
    for (size_t i = 0; i < got && error_ == 0; ++i) {
      const char c = buffer[i];
      // CR and LF each end a line. A CR LF pair thus yields an additional empty line, which
      // `HandleLine` ignores but the count and the callback include.
      if (c == '\r' || c == '\n') {
        if (!end_line()) return;
      } else {
        line += dos_ ? core::OemCharToAnsi(c) : c;
      }
    }
  }
  // The last line may lack a line end and is still handled.
  if (error_ == 0 && !line.empty()) end_line();
}

int32_t tRtfReport::Run(std::string_view data_file, std::string_view template_file,
                        std::string_view report_file, int32_t* line_count) {
  const std::string template_os = core::OsFileName(template_file);
  if (ReadInputFile(env_, template_os, kMaxTemplateBytes, &template_) != 0) return kRtfErrTemplateOpen;
  template_ = WithoutMarkerBytes(template_);
  platform::OpenMode read_mode;
  read_mode.share_read = true;
  read_mode.regular_only = true;
  if (env_.OpenFile(core::OsFileName(data_file), read_mode, &data_) != 0) return kRtfErrDataOpen;
  // The report is made under a new name beside the final one.
  const std::string report_os = core::OsFileName(report_file);
  const size_t slash = report_os.find_last_of('/');
  // The temporary file shares the report's folder, so the final step is a rename within one
  // folder. An existing report stays untouched until then.
  const std::string folder = slash == std::string::npos ? "." : report_os.substr(0, slash + 1);
  std::string temporary;
  platform::OpenMode write_mode;
  write_mode.read = false;
  write_mode.write = true;
  write_mode.no_follow = true;
  if (env_.CreateUniqueFile(folder, "rtf", &temporary) != 0 ||
      env_.OpenFile(temporary, write_mode, &report_) != 0) {
    // The file may have been created even though opening it failed, so it is removed here.
    if (!temporary.empty()) env_.DeleteFile(temporary);
    env_.CloseFile(data_);
    return kRtfErrReportOpen;
  }
  Prepare();
  if (error_ == 0) DataPass();
  // The remaining template holds the text after the last data and the used blocks, whose markers
  // are still in place, so `Write` drops those blocks.
  output_ += template_;
  template_.clear();
  Write();
  env_.CloseFile(data_);
  // A delayed write failure can show up only on closing, so it counts as a write error unless an
  // earlier error is already set.
  if (env_.CloseFile(report_) != 0 && error_ == 0) error_ = kRtfErrWrite;
  // The unique file is private; the report is for whoever may read the folder.
  if (error_ == 0 && env_.SetPermissionsLike(temporary, report_os) != 0) error_ = kRtfErrReportOpen;
  if (error_ == 0) {
    platform::FileInfo info;
    const bool exists = env_.GetFileInfo(report_os, &info) == 0;
    const uint32_t rc = exists ? env_.ReplaceFile(temporary, report_os)
                               : env_.RenameFile(temporary, report_os);
    if (rc != 0) error_ = kRtfErrReportOpen;
  }
  if (error_ != 0) env_.DeleteFile(temporary);
  // Filled in after processing errors too, but not when a file could not be opened; the caller
  // should set a starting value.
  if (line_count != nullptr) *line_count = lines_;
  return error_;
}

}  // namespace

// Codes outside the list, such as a callback's own answer, give the general text with the number.
// So does 0, so call this only after a failure.
std::string ErrorMsgByCode(int32_t code) {
  switch (code) {
    case kRtfErrDataOpen: return "Не удалось открыть файл данных";
    case kRtfErrTemplateOpen: return "Не удалось открыть файл шаблона";
    case kRtfErrReportOpen: return "Не удалось открыть файл отчёта";
    case kRtfErrNotRtf: return "Формат файла шаблона - не RTF";
    case kRtfErrDataFormat: return "Формат файла данных ошибочен";
    case kRtfErrWrite: return "Ошибка записи в файл отчёта";
    case kRtfErrStructure: return "Ошибка в структуре файла шаблона или файла данных";
    case kRtfErrParamSearch: return "Ошибка поиска параметра в шаблоне";
    case kRtfErrInterrupted: return "Обработка прервана";
    default: return core::Format("Неизвестная ошибка, код: %d", int(code));
  }
}

// Returns the code without raising. A callback answer equal to one of the kRtfErr codes cannot be
// told apart from that error.
int32_t rtf_CreateReport(std::string_view data_file, std::string_view template_file,
                         std::string_view report_file, int32_t* line_count,
                         const tRtfLineCallback& callback) {
  tRtfReport report(platform::GetEnv(), callback);
  return report.Run(data_file, template_file, report_file, line_count);
}

// The raising form of `rtf_CreateReport`. Both inputs are checked first, data before template, so
// the message can name the missing file and its kind instead of giving a general open error.
void CreateRTFByTemplate(std::string_view data_file, std::string_view template_file,
                         std::string_view report_file) {
  const struct {
    std::string_view file;
    const char* kind;
  } inputs[] = {{data_file, "данных"}, {template_file, "шаблона"}};
  for (const auto& input : inputs) {
    if (!core::FileExists(input.file)) {
      core::Raise(core::EError(
          core::Format(kMsgRtfFileMissing, input.kind, std::string(input.file).c_str())));
    }
  }
  int32_t lines = 0;
  const int32_t code = rtf_CreateReport(data_file, template_file, report_file, &lines);
  if (code != 0) core::RaiseLogged(core::Format(kMsgRtfReportFailed, ErrorMsgByCode(code).c_str()));
}

}  // namespace print
