// Recording of engine failures: I/O errors with their kind, information texts and caught
// exceptions.
#include "engine/error_info.h"

#include <cstdio>
#include <vector>

#include "core/log_hook.h"
#include "engine/engine_texts.h"

namespace engine {

// Turns I/O failures, information texts and exceptions into fields of one error record and into
// negative result codes. A failure leaves a routine in one of two ways: ZnFail returns the
// negative code, while ZnAbort throws an EZNCException that SaveException later turns into the
// same code. Both write a log line first when the code means damaged data. SaveException adds no
// I/O details for an EDBFileStream, so those have to be recorded through IOError beforehand.
uint16_t IoErrorKind(uint32_t os_code) {
  switch (os_code) {
    case 5:
    case 32:
    case 33:
    case 59:
      return kIoKindSharing;
    case kOsUserBreak:
      return kIoKindUserBreak;
    case kOsEndOfFile:
      return kIoKindEndOfFile;
    case 8:
    case 14:
    case 39:
    case 84:
    case 112:
      return kIoKindResources;
    default:
      return kIoKindOther;
  }
}

void tDBErrorInfo::IOError(std::string_view file_name, int16_t operation, uint32_t os_code) {
  if (os_code == 18) os_code = 2;
  info_.operation = operation;
  info_.os_code = static_cast<uint16_t>(os_code);
  info_.kind = IoErrorKind(os_code);
  info_.file_name = file_name;
}

// Sorts the arguments by type first, then walks the text once. With the arguments "A" and 7, the
// text "%d %s" gives "7 A", whatever their order in the list.
std::string FormatEngineText(std::string_view text, std::initializer_list<tInfoArg> args) {
  std::vector<int64_t> ints;
  std::vector<const std::string*> strs;
  for (const tInfoArg& a : args) {
    if (const auto* i = std::get_if<int64_t>(&a)) {
      ints.push_back(*i);
    } else {
      strs.push_back(&std::get<std::string>(a));
    }
  }
  size_t next_int = 0, next_str = 0;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign at the very end is kept as plain text; this test also keeps the ++i below
    // inside the text.
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char conversion = text[++i];
    if (conversion == 'd') {
      if (next_int < ints.size()) out += std::to_string(ints[next_int++]);
    } else if (conversion == 's') {
      if (next_str < strs.size()) out += *strs[next_str++];
    } else if (conversion == '%') {
      out += '%';
    } else {
      out += '%';
      out += conversion;
    }
  }
  return out;
}

// Messages accumulate in the record until Clear or Restore replaces it.
void tDBErrorInfo::InfoMessage(int n, std::initializer_list<tInfoArg> args) {
  info_.information += "\r\n";
  info_.information += FormatEngineText(InfoText(n), args);
}

tZnResult tDBErrorInfo::SaveException(const std::exception& e) {
  info_.exception_message = e.what();
  if (const auto* zc = dynamic_cast<const EZNCException*>(&e)) {
    // Codes are positive inside the exception and negative as results: code 10 is answered as -10.
    return static_cast<tZnResult>(-zc->Code());
  }
  // A break carries no details of its own, so the I/O fields are filled in here; file_name keeps
  // its earlier value.
  if (dynamic_cast<const EDBUserBreak*>(&e) != nullptr) {
    info_.operation = kOpUserBreak;
    info_.os_code = kOsUserBreak;
    info_.kind = kIoKindUserBreak;
    return -kZnIOError;
  }
  if (dynamic_cast<const EDBFileStream*>(&e) != nullptr) return -kZnIOError;
  return -kZnException;
}

namespace {

bool IsDamagedData(int32_t code) {
  switch (code) {
    case kZnBadAssociator:
    case kZnBadDataFile:
    case kZnIndexOrder:
    case kZnBadTableFile:
    case kZnBadLog:
    case kZnBadTransLog:
      return true;
    default:
      return false;
  }
}

void LogIfDamaged(int32_t code, const std::source_location& where) {
  if (!IsDamagedData(code)) return;
  // The file name without its build directory: the line is read by people, not parsed.
  std::string_view file = where.file_name();
  // Accepts both separators: "engine/a.cpp" becomes "a.cpp", and a name without a separator stays
  // whole.
  if (const size_t slash = file.find_last_of("/\\"); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  core::LogPrintLn("ZARNEX: damaged data, error " + std::to_string(code) + ", found at " +
                   std::string(file) + ":" + std::to_string(where.line()));
}

}  // namespace

void ZnAbort(int32_t code, const std::source_location& where) {
  // Has to come before the raise, which does not return.
  LogIfDamaged(code, where);
  core::Raise(EZNCException(code), where);
}

tZnResult ZnFail(int32_t code, const std::source_location& where) {
  LogIfDamaged(code, where);
  return static_cast<tZnResult>(-code);
}

}  // namespace engine
