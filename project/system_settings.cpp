// Program arguments and the system-settings file.
#include "project/system_settings.h"

#include <limits>
#include <utility>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "platform/memory_info.h"
#include "project/ini_file.h"

namespace project {

namespace {

std::vector<std::string> g_arguments;

// A whole number of the text, 0 when it is none; a number past 64 bits is the greatest (or
// least) one.
int64_t WholeNumber(const std::string& text) {
  if (text.empty()) return 0;
  const bool negative = text[0] == '-';
  size_t i = negative || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return 0;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const int digit = text[i] - '0';
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

void SetProgramArguments(std::vector<std::string> arguments) { g_arguments = std::move(arguments); }

const std::vector<std::string>& ProgramArguments() { return g_arguments; }

bool ParamIniFileName(std::string& name) {
  for (const std::string& p : g_arguments) {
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
    file.GetString("PARAMETERS", "MEMORY", value);
  }
  const int64_t megabytes = WholeNumber(TrimIni(value));
  if (megabytes <= 0) return;
  // Compared in megabytes: the amount in bytes may not fit 64 bits.
  constexpr uint64_t kMegabyte = 1048576;
  if (uint64_t(megabytes) > platform::MachineMemoryBytes() / kMegabyte) {
    core::LogPrintLn("Указанный в системных настройках объем ОЗУ превышает\r\nобъем ОЗУ на компьютере");
    return;
  }
  const uint64_t amount = uint64_t(megabytes) * kMegabyte;
  platform::SetPhysicalMemoryOverride(amount);
  core::LogPrintLn("Установка системных настроек:");
  core::LogPrintLn(core::Format("Объем ОЗУ, доступный программе %llu байт",
                                static_cast<unsigned long long>(amount)));
}

uint64_t WinMemoLeft() { return platform::PhysicalMemoryBytes(); }

}  // namespace project
