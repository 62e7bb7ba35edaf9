/*
 * Loads a compiled report program into the machine's segments, runs one of its entries and turns a
 * failure into a single message. LoadProgram takes the file in its stored order: signature, sizes,
 * a library's entry table, code, then an optional debug block that tDebugInfo parses. ExecProgram
 * needs a loaded program; when the run fails, HandleError runs the program's error entry and
 * ErrorMessage then composes the text. The error code and offset held by the base machine link
 * these steps, so HandleError puts the first failure back after its own run.
 */
#include "forms/app_proc.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/coding.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/progress.h"
#include "dblayer/trans_man.h"
#include "forms/routines.h"

namespace forms {

namespace {

constexpr uint16_t kDefaultDataSize = 1024;
constexpr uint16_t kDefaultStackSize = 10240;
// Read access, others may read and write.
constexpr uint16_t kOpenReadShared = 0x40;
// The largest file the headers can describe: signature, sizes, 65535 entry pairs, 64 KB of
// code and a 64 KB debug block.
constexpr int32_t kMaxProgramFile = 1 + 46 + 10 + 4 * 65535 + 65535 + 65535;
constexpr uint8_t kDebugVersion = 1;

constexpr const char* kTitle = "Экран пользователя";
constexpr const char* kStartLine = "!!! Запуск процессора";
constexpr const char* kProgramErrorPrefix = "Ошибка программы ";
constexpr const char* kBadVersion = "Неверная версия файла";
constexpr const char* kDamaged = "Файл программы повреждён";

// A bounded reader of the file's bytes.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  // Compares with the room left instead of moving p_ first, so a large n cannot carry the pointer
  // past the end.
  bool Has(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* Here() const { return p_; }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = core::GetU16(p_);
    p_ += 2;
    return true;
  }
  bool I16(int16_t& v) {
    uint16_t u = 0;
    if (!U16(u)) return false;
    v = static_cast<int16_t>(u);
    return true;
  }
  // Hands out a pointer into the caller's buffer, not a copy, so that buffer must outlive its use.
  // A refused read leaves the position unchanged.
  bool Bytes(size_t n, const uint8_t*& at) {
    if (!Has(n)) return false;
    at = p_;
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// A collection's header as the core stores it; the count must fit the room it claims.
bool CollectionHeader(Reader& r, int16_t& count) {
  // The delta is read only to step over it. A stored count of 32768 or more turns negative here
  // and is refused.
  int16_t limit = 0, delta = 0;
  return r.I16(count) && r.I16(limit) && r.I16(delta) && count >= 0 && count <= limit;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

bool EndsWithLibraryExtension(std::string_view path) {
  return path.size() >= 4 && core::UpperCase(path.substr(path.size() - 4)) == ".KLL";
}

}  // namespace

// tDebugInfo ----------------------------------------------------------------------------------

bool tDebugInfo::Parse(const uint8_t* data, size_t size) {
  Reader r(data, size);
  // Everything is gathered in a local table and moved over at the end, so a refusal midway leaves
  // this object as it was.
  tDebugInfo t;
  int16_t count = 0;
  if (!CollectionHeader(r, count)) return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* len = nullptr;
    const uint8_t* text = nullptr;
    if (!r.Bytes(1, len) || !r.Bytes(*len, text)) return false;
    t.names.emplace_back(reinterpret_cast<const char*>(text), *len);
  }
  uint16_t file_count = 0;
  if (!r.U16(file_count)) return false;
  for (unsigned i = 0; i < file_count; ++i) {
    File f;
    if (!r.U16(f.name_index) || !r.U16(f.entries)) return false;
    t.files.push_back(f);
  }
  if (!CollectionHeader(r, count)) return false;
  // The record size is present only when there are lines, which matches what Store writes.
  if (count > 0) {
    uint16_t record_size = 0;
    if (!r.U16(record_size) || record_size != 4) return false;
  }
  for (int i = 0; i < count; ++i) {
    Line l;
    if (!r.U16(l.code) || !r.U16(l.line)) return false;
    t.lines.push_back(l);
  }
  *this = std::move(t);
  return true;
}

std::vector<uint8_t> tDebugInfo::Store() const {
  std::vector<uint8_t> out;
  // The limit is written equal to the count, which satisfies the test in CollectionHeader.
  const auto header = [&out](size_t n) {
    PutU16(out, static_cast<uint16_t>(n));
    PutU16(out, static_cast<uint16_t>(n));
    PutU16(out, 0);
  };
  header(names.size());
  for (const std::string& n : names) {
    // The length has one byte, so a longer name loses its tail.
    const size_t len = std::min<size_t>(n.size(), 255);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), n.begin(), n.begin() + static_cast<std::ptrdiff_t>(len));
  }
  PutU16(out, static_cast<uint16_t>(files.size()));
  for (const File& f : files) {
    PutU16(out, f.name_index);
    PutU16(out, f.entries);
  }
  header(lines.size());
  if (!lines.empty()) PutU16(out, 4);
  for (const Line& l : lines) {
    PutU16(out, l.code);
    PutU16(out, l.line);
  }
  return out;
}

bool tDebugInfo::GetInfoFromOffset(uint16_t offset, std::string& file, uint16_t& line) const {
  if (lines.empty()) return false;
  // Entry 0 is the first candidate; a later one replaces it when its code lies below the offset
  // and above the best so far. With codes 0, 10 and 20, offset 11 picks the entry at 10, while
  // offset 10 still picks the one at 0.
  size_t candidate = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].code < offset && lines[i].code > lines[candidate].code) candidate = i;
  }
  // Only entry 0 can fail here, since any other candidate was chosen for lying below the offset.
  if (lines[candidate].code > offset) return false;
  line = lines[candidate].line;
  file.clear();
  if (files.empty()) return true;
  // Each file record covers the next `entries` items of the line list. With counts 3 and 5,
  // candidate 4 leaves 4 - 3 = 1 and falls in the second file. The last file takes whatever
  // remains.
  size_t pos = candidate, record = 0;
  while (record + 1 < files.size() && pos >= files[record].entries) {
    pos -= files[record].entries;
    ++record;
  }
  const uint16_t name = files[record].name_index;
  // An index outside the name list leaves the name empty but still gives the line.
  if (name < names.size()) file = names[name];
  return true;
}

// TAppProc ------------------------------------------------------------------------------------

TAppProc::TAppProc(uint16_t flags) : TProcLang(kDefaultDataSize, kDefaultStackSize) {
  SetRom(RoutineTable(), kRoutineSlots);
  SetFlags(static_cast<uint16_t>(Flags() | pfRunner));
  if ((flags & pfOwnTerminal) != 0) {
    // The 80 by 25 size stands when there is no desktop to supply its extent.
    cellui::tRect bounds{{0, 0}, {80, 25}};
    if (cellui::Desktop() != nullptr) cellui::Desktop()->GetExtent(bounds);
    terminal_ = std::make_unique<TTerminal>(bounds, kTitle);
    terminal_->SetFile(kOutputFileName, true);
    terminal_->WriteLine(kStartLine);
    SetFlags(static_cast<uint16_t>(Flags() | pfOwnTerminal));
  }
}

TAppProc::~TAppProc() = default;

void TAppProc::WriteString(std::string_view text) {
  // A runner without a terminal drops the text.
  if (terminal_) terminal_->WriteString(text);
}

// Each failed check leaves through SetError, which does not return, so the code below a check may
// count on it having passed.
void TAppProc::LoadProgram(std::string_view path) {
  ClearError();
  // Set before the first check because the error messages quote it.
  file_name_ = core::UpperCase(path).substr(0, 255);
  if (!core::FileExists(path)) SetError(10, core::Format("Файл не найден \"%s\"", file_name_.c_str()));
  std::vector<uint8_t> bytes;
  {
    core::tDosStream s(path, kOpenReadShared);
    const int32_t size = s.GetSize();
    // Tested before the buffer takes its size from the file.
    if (size > kMaxProgramFile) SetError(10, kDamaged);
    bytes.resize(static_cast<size_t>(size));
    if (size > 0) s.ReadRaw(bytes.data(), bytes.size());
  }
  // The extension alone decides which signature is expected and whether an entry table follows, so
  // a module renamed to .KLL is refused. The flag is also cleared for a module, as the runner may
  // have held a library before.
  const bool library = EndsWithLibraryExtension(path);
  SetFlags(static_cast<uint16_t>(library ? (Flags() | pfLibrary) : (Flags() & ~pfLibrary)));

  Reader r(bytes.data(), bytes.size());
  const std::string_view signature = library ? kLibrarySignature : kModuleSignature;
  const uint8_t* len = nullptr;
  const uint8_t* text = nullptr;
  if (!r.Bytes(1, len) || !r.Bytes(*len, text) ||
      std::string_view(reinterpret_cast<const char*>(text), *len) != signature) {
    SetError(10, kBadVersion);
  }
  uint16_t ds_size = 0, code_size = 0, start = 0, error = 0;
  if (!r.U16(ds_size) || !r.U16(code_size) || !r.U16(start) || !r.U16(error)) SetError(10, kDamaged);
  CreateDS(ds_size);
  entries_.clear();
  if (library) {
    uint16_t count = 0;
    // An entry takes 4 bytes, so 3 entries need 12. This test covers the whole table, which is why
    // the reads in the loop ignore their results.
    if (!r.U16(count) || !r.Has(4u * count)) SetError(26, "");
    for (unsigned i = 0; i < count; ++i) {
      uint16_t number = 0, word = 0;
      r.U16(number);
      r.U16(word);
      entries_.emplace_back(number, word);
    }
  }
  const uint8_t* code = nullptr;
  if (!r.Bytes(code_size, code)) SetError(24, "");
  // The 16 bytes after the code stay zero: a program that runs off its end meets an end.
  std::vector<uint8_t> segment(code, code + code_size);
  segment.resize(static_cast<size_t>(code_size) + 16, 0);
  SetCode(std::move(segment));

  // Dropped first so that an earlier program's source lines are not reported for this one.
  debug_.reset();
  // The block opens with five bytes: 0xFA, the version, a 16-bit size and 0xFB. The size includes
  // these five, so 25 leaves 20 for Parse, and the lower limit of 5 keeps the subtraction from
  // wrapping.
  if (r.Has(5) && r.Here()[0] == 0xFA && r.Here()[4] == 0xFB) {
    const uint8_t version = r.Here()[1];
    const uint16_t block = core::GetU16(r.Here() + 2);
    if (version == kDebugVersion && block >= 5 && block <= r.Left()) {
      auto info = std::make_unique<tDebugInfo>();
      // A damaged table only costs the source lines of messages: the program still runs.
      if (info->Parse(r.Here() + 5, block - 5u)) debug_ = std::move(info);
    }
  }
  start_entry_ = start;
  error_entry_ = error;
}

// The first entry with the number wins. An unknown number gives the start entry, and so does any
// index in a module, whose table is empty.
uint16_t TAppProc::GetEPFromIndex(uint16_t index) const {
  if (index == 0) return start_entry_;
  for (const auto& [number, word] : entries_) {
    if (number == index) return word;
  }
  return start_entry_;
}

void TAppProc::GetDebugInfo(uint16_t offset, std::string& file, uint16_t& line) const {
  file.clear();
  line = 0;
  if (debug_ && !debug_->GetInfoFromOffset(offset, file, line)) {
    file.clear();
    line = 0;
  }
}

// Stack overflow, code 10 and pfNoErrorEntry skip the error entry and leave the recorded error
// untouched.
void TAppProc::HandleError() {
  const uint16_t code = ErrorCode();
  if (code == peStackOverflow || code == 10 || (Flags() & pfNoErrorEntry) != 0) return;
  // Saved with the code because the handler's run can overwrite the error state.
  const uint16_t offset = ErrorOffset();
  ClearError();
  // Errors inside the handler are ignored; afterwards the bit is what it was, so that a runner
  // used again still reports its errors.
  struct IgnoreErrors {
    TAppProc& p;
    uint16_t was;
    ~IgnoreErrors() { p.SetFlags(static_cast<uint16_t>((p.Flags() & ~pfIgnoreErrors) | was)); }
  } ignore{*this, static_cast<uint16_t>(Flags() & pfIgnoreErrors)};
  SetFlags(static_cast<uint16_t>(Flags() | pfIgnoreErrors));
  try {
    Run(error_entry_);
  } catch (const core::EAbort&) {
    // Abort and shutdown go on up instead of being absorbed like the handler's other failures.
    throw;
  } catch (const core::EAppShutDown&) {
    throw;
  } catch (const std::exception&) {  // the handler's own failure leaves the first one standing
  }
  if (code != peUserStopFirst) SetErrorState(code, offset);
}

// The rollback precedes the base call because that call does not return. A transaction already
// open before the run is left to its owner.
void TAppProc::SetError(int code, std::string_view text) {
  // A transaction the program opened goes back as the program fails.
  if (own_transaction_ && code != 0 && dblayer::IsTransaction()) {
    try {
      dblayer::RollBack();
    } catch (const std::exception&) {  // the program's own error is the one to report
    }
  }
  TProcLang::SetError(code, text);
}

void TAppProc::ExecProgram(uint16_t index) {
  // Sampled before the run, since afterwards the program's transaction could not be told from the
  // caller's.
  own_transaction_ = !dblayer::IsTransaction();
  try {
    Run(GetEPFromIndex(index));
    SetFlags(static_cast<uint16_t>(Flags() & ~pfNoErrorEntry));
    Restore();
  } catch (const core::EAbort&) {
    Restore();
    throw;
  } catch (const core::EAppShutDown&) {
    Restore();
    throw;
  } catch (const std::exception& e) {
    HandleError();
    Restore();
    CloseProgressWindows();
    // Built after HandleError, which has put the first failure's code and offset back by now.
    const std::string message = ErrorMessage(e);
    // An empty message stands for the normal stop, and the call then returns as after a success.
    if (!message.empty()) core::Raise(core::EError(message, true));
  }
}

// A run that failed or was stopped leaves no progress window of its own on the desktop.
void TAppProc::CloseProgressWindows() {
  // Each pass searches afresh and ends at id 0, so it counts on Destroy taking the found object
  // out of the table.
  for (;;) {
    const uint32_t id = Objects().FindIf(kRoutineObjectRef, [](core::TObject* o) {
      return dynamic_cast<core::tProgress*>(o) != nullptr;
    });
    if (id == 0) break;
    try {
      Objects().Destroy(id);
    } catch (const std::exception&) {  // the run's own error is the one to report
    }
  }
}

std::string TAppProc::ErrorMessage(const std::exception& e) const {
  const uint16_t code = ErrorCode();
  if (code == 0 || code == peUserStopFirst) return {};
  std::string message;
  if (code == peBuiltinFailure) {
    message = e.what();
  } else {
    // Codes above peUserStopFirst are the program's own and are shown relative to it:
    // peUserStopFirst + 3 reads as 3.
    const bool own = code > peUserStopFirst;
    message = core::Format("%s %d по адресу %d \"%s\"", own ? kProgramErrorPrefix : "Ошибка",
                           own ? code - peUserStopFirst : code, ErrorOffset(), RunErrorText(code).c_str());
  }
  std::string file;
  uint16_t line = 0;
  GetDebugInfo(ErrorOffset(), file, line);
  if (line != 0) message += core::Format("\rФайл: \"%s\". Строка: %d.", file.c_str(), line);
  return core::Format("Ошибка выполнения ведомости \"%s\"\r", file_name_.c_str()) + "\r" + message;
}

}  // namespace forms
