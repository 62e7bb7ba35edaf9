// Program arguments and the system-settings file.
#include "project/system_settings.h"

#include <limits>
#include <utility>

#include "core/case_tables.h"
#include "dblayer/settings.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "platform/memory_info.h"
#include "project/ini_file.h"
#include "project/user_passwords.h"

namespace project {

namespace {

// Keeps the program's arguments and applies the settings file that one of them names.
// SetProgramArguments has to come before EvalCnfParams, because ParamIniFileName searches the
// stored list. EvalCnfParams handles the section SECURITY first and MEMORY second, so a bad
// security value raises before the memory setting is looked at. The number parsers only report bad
// text through their result; raising is left to ApplySecuritySettings.
std::vector<std::string> g_arguments;

// A whole number of the text, 0 when it is none; a number past 64 bits is the greatest (or
// least) one.
int64_t WholeNumber(const std::string& text) {
  if (text.empty()) return 0;
  const bool negative = text[0] == '-';
  size_t i = negative || text[0] == '+' ? 1 : 0;
  // A sign alone is no number.
  if (i == text.size()) return 0;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const int digit = text[i] - '0';
    // Tested before multiplying, so nothing overflows. From 922337203685477580 a digit 7 still
    // gives exactly kMost, while 8 is held at kMost. The loop goes on after that, so a later
    // letter still makes the result 0.
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
  }
  // The value is at most kMost, so its negative always fits.
  return negative ? -value : value;
}

[[noreturn]] void BadSecuritySetting(const std::string& file, const char* key) {
  core::Raise(core::ELog(
      core::EError(core::Format("Неверное значение параметра %s в системных настройках %s", key,
                                file.c_str())),
      1));
}

// A whole number up to 32 bits, decimal or hex after "0x".
bool Unsigned32(const std::string& text, uint32_t& value) {
  // The text "0x" alone does not count as hex; it is then read as decimal and refused at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (text.size() == from) return false;
  uint64_t n = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    n = n * (hex ? 16 : 10) + uint64_t(digit);
    // Testing after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 is refused.
    if (n > 0xFFFFFFFFu) return false;
  }
  value = uint32_t(n);
  return true;
}

// Eight rotations 0..7, separated by commas or spaces.
bool Rotations(const std::string& text, dblayer::KeyRotations& rotations) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ',' || text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    // The count is tested before storing, so a ninth digit is refused instead of written past the
    // array.
    if (text[i] < '0' || text[i] > '7' || count == rotations.size()) return false;
    // Digits must stand apart: "1 2" is two rotations, but "12" is refused.
    if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return false;
    rotations[count++] = uint8_t(text[i] - '0');
    ++i;
  }
  return count == rotations.size();
}

// The installation's secrets: all taken or none. Their values are never logged.
void ApplySecuritySettings(const std::string& name, tFile& file) {
  std::string secret, constant_text, rotations_text;
  const bool has_secret = file.GetString("SECURITY", "USERSECRET", secret);
  const bool has_constant = file.GetString("SECURITY", "OPERATIONCONSTANT", constant_text);
  const bool has_rotations = file.GetString("SECURITY", "KEYROTATIONS", rotations_text);
  secret = TrimIni(secret);
  uint32_t constant = 0;
  dblayer::KeyRotations rotations{};
  // Holds the first key that failed; the later tests are then skipped. Values are parsed into
  // locals, so nothing is applied until every given key has passed.
  const char* bad = nullptr;
  // The secret is trimmed by now, so a key with only blanks after it is refused, while an absent
  // key is not.
  if (has_secret && secret.empty()) bad = "USERSECRET";
  if (bad == nullptr && has_constant && !Unsigned32(TrimIni(constant_text), constant))
    bad = "OPERATIONCONSTANT";
  if (bad == nullptr && has_rotations && !Rotations(TrimIni(rotations_text), rotations))
    bad = "KEYROTATIONS";
  if (bad == nullptr && has_secret) SetUserPasswordSecret(secret);
  // Stands before the raise because BadSecuritySetting does not return, and after
  // SetUserPasswordSecret, which needs the text.
  WipeText(secret);
  if (bad != nullptr) BadSecuritySetting(name, bad);
  if (has_constant) dblayer::SetOperationPasswordConstant(constant);
  if (has_rotations) dblayer::SetKeyRotations(rotations);
}

}  // namespace

void SetProgramArguments(std::vector<std::string> arguments) { g_arguments = std::move(arguments); }

const std::vector<std::string>& ProgramArguments() { return g_arguments; }

bool ParamIniFileName(std::string& name) {
  for (const std::string& p : g_arguments) {
    // A parameter shorter than five characters just fails the comparison. "/cnf:a.ini" matches and
    // gives the name a.ini.
    if (core::UpperCase(p.substr(0, 5)) != "/CNF:") continue;
    name = p.substr(5);
    bool exists = false;
    if (!core::SFileExists(name, exists) || !exists)
      core::Raise(core::ELog(core::EError("Не найден файл с системными настройками " + name), 1));
    return true;
  }
  return false;
}

void EvalCnfParams() {
  std::string name;
  if (!ParamIniFileName(name)) return;
  std::string value;
  {
    tFile file(new core::tDosStream(name, core::kOpenReadShareAll));
    ApplySecuritySettings(name, file);
    file.GetString("PARAMETERS", "MEMORY", value);
  }
  const int64_t megabytes = WholeNumber(TrimIni(value));
  // Empty text, text that is no number, zero and negative values all leave the memory size alone.
  if (megabytes <= 0) return;
  // Compared in megabytes: the amount in bytes may not fit 64 bits.
  constexpr uint64_t kMegabyte = 1048576;
  // On a machine with 8589934592 bytes the limit is 8192: a setting of 8192 is taken, 8193 is
  // logged and ignored.
  if (uint64_t(megabytes) > platform::MachineMemoryBytes() / kMegabyte) {
    core::LogPrintLn("Указанный в системных настройках объем ОЗУ превышает\r\nобъем ОЗУ на компьютере");
    return;
  }
  // Cannot overflow, since the test above keeps the product within the machine's own memory size.
  const uint64_t amount = uint64_t(megabytes) * kMegabyte;
  platform::SetPhysicalMemoryOverride(amount);
  core::LogPrintLn("Установка системных настроек:");
  core::LogPrintLn(core::Format("Объем ОЗУ, доступный программе %llu байт",
                                static_cast<unsigned long long>(amount)));
}

uint64_t WinMemoLeft() { return platform::PhysicalMemoryBytes(); }

}  // namespace project
