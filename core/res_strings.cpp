// The registry of resource strings and the runtime's own texts.
#include "core/res_strings.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/code_pages.h"
#include "core/format_settings.h"

namespace core {

namespace {

// Resolves a string record from one of three sources: the address it holds, the fixed runtime
// table, or a registry keyed by module and identifier. Table and registry texts are cut to the
// limit and then passed through IfAnsiMode; a text given by address is returned unchanged. The
// mutex guards the registry only, as the table is constant.
std::mutex g_mutex;
// A local static is built at first use, so registration works however early a unit calls it.
std::map<std::pair<ModuleHandle, uint32_t>, std::string>& Registry() {
  static std::map<std::pair<ModuleHandle, uint32_t>, std::string> registry;
  return registry;
}

// The typo in the abort text is the system's own.
const char* RuntimeText(uint32_t id) {
  if (id == kSOperationAborted) return "Опреация прервана";
  // 65012 gives index 2, the third month.
  if (id >= kSShortMonthNameJan && id < kSShortMonthNameJan + 12)
    return kShortMonthNames[id - kSShortMonthNameJan];
  if (id >= kSLongMonthNameJan && id < kSLongMonthNameJan + 12)
    return kLongMonthNames[id - kSLongMonthNameJan];
  if (id >= kSShortDayNameSun && id < kSShortDayNameSun + 7)
    return kShortDayNames[id - kSShortDayNameSun];
  if (id >= kSLongDayNameSun && id < kSLongDayNameSun + 7)
    return kLongDayNames[id - kSLongDayNameSun];
  return nullptr;
}

}  // namespace

std::string LoadResString(const ResStringRec& res) {
  if (res.identifier > kMaxResStringId) return reinterpret_cast<const char*>(res.identifier);
  auto id = static_cast<uint32_t>(res.identifier);
  std::string text;
  if (const char* own = RuntimeText(id)) {
    text = own;
  } else {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find({res.module, id});
    if (it == Registry().end()) return {};
    text = it->second;
  }
  if (text.size() > kMaxResStringLength) text.resize(kMaxResStringLength);
  return IfAnsiMode(text);
}

void RegisterResString(uint32_t id, const char* text, ModuleHandle module) {
  // The runtime table is asked before the registry, so a text stored under one of its identifiers
  // could not be reached.
  if (id == 0 || id > kMaxResStringId || RuntimeText(id) != nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry()[{module, id}] = text != nullptr ? text : "";
}

void UnregisterResString(uint32_t id, ModuleHandle module) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry().erase({module, id});
}

void SetPerformOEMToAnsiConversion() {
  // Read as stored: the decision must not depend on the mode it decides.
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find({kMainInstance, 9});
    // A registered but empty string 9 counts as absent and leaves OEM mode on. Strings registered
    // after this call do not change the mode.
    if (it != Registry().end()) text = it->second.substr(0, 4095);
  }
  internal::SetOemMode(text.empty());
}

}  // namespace core
