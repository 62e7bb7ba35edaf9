// The helpers every area of zntool uses.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_pages.h"
#include "engine/engine.h"
#include "platform/env.h"
#include "tools/zntool/zntool.h"

namespace zntool {

// Gives the zntool commands their shared output, argument parsing, error statuses and engine
// set-up. Parsers return false on bad input and leave the message to the caller, while Fail and
// Usage print and return an exit status. Engine fills its start parameters from Settings through
// ApplyCache, which also hooks the counter behind CacheBytes.
void Print(const std::string& cp866) {
  std::string text = core::OemToUtf8(cp866);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The negative engine code becomes a positive exit status: -5 gives 5.
int Fail(int result, const std::string& name) {
  Print(engine::EZNException(result, name).Message());
  return std::abs(result);
}

int ContextError(const std::exception& e) {
  engine::tContext* c = engine::CurrentContext();
  return c != nullptr ? c->error_info.SaveException(e) : -engine::kZnException;
}

// Base 0 reads "0x10" as 16 and "010" as 8; "12a" and an empty text are refused. errno is cleared
// first because strtol sets it only on overflow. The output may be changed even on failure.
bool ToInt(std::string_view s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::string copy(s);
  errno = 0;
  out = std::strtol(copy.c_str(), &end, 0);
  return end != nullptr && *end == '\0' && errno != ERANGE;
}

namespace {
constexpr long kMaxWord = 0xFFFFFFFF;
}  // namespace

int WordError(long v, int error) {
  return v < 0 || v > kMaxWord ? -error : 0;
}

int Usage(const char* why) {
  std::fprintf(stderr, "zntool: %s (see zntool --help)\n", why);
  return 2;
}

// A negative number is refused, so -1 can come only from "-".
bool ToHold(std::string_view s, long& ms) {
  if (s == "-") {
    ms = -1;
    return true;
  }
  return ToInt(s, ms) && ms >= 0;
}

// Zero returns at once; a negative value waits for a line or the end of standard input.
void Hold(long ms) {
  if (ms > 0) platform::PosixEnvInstance().SleepMillis(static_cast<uint32_t>(ms));
  if (ms < 0) {
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
    }
  }
}

// Reads NAME:TYPE[:LENGTH[:KEY]]: "ID:3:4:1" gives type 3, size 4, flags 1, and "ID:3::1" leaves
// the size 0. An empty name or key is refused, and the descriptor is untouched on failure.
bool ParseField(const std::string& text, engine::tElemDesc& e) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  long type = 0, length = 0, key = 0;
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || !ToInt(parts[1], type) ||
      (parts.size() > 2 && !parts[2].empty() && !ToInt(parts[2], length)) ||
      (parts.size() > 3 && !ToInt(parts[3], key)) || type < 0 || type > 255 || length < 0 ||
      length > 65535 || key < 0 || key > 3) {
    return false;
  }
  e = engine::tElemDesc();
  engine::SetElemName(e, core::Utf8ToOem(parts[0]));
  e.type = static_cast<uint8_t>(type);
  e.size = static_cast<uint16_t>(length);
  e.flags = static_cast<uint8_t>(key);
  return true;
}

namespace {
// Indexed by kind 1 to 3; slot 0 stays zero.
uint64_t g_cache_bytes[4] = {};
void CountCacheRead(void*, const engine::tEventNotify& n) {
  if (n.event_id != engine::kCacheReadEventId) return;
  const auto* info = static_cast<const engine::tInfo_CacheRead*>(n.payload);
  if (info->kind >= 1 && info->kind <= 3) g_cache_bytes[info->kind] += uint32_t(info->bytes);
}
}  // namespace

void ApplyCache(const Settings& s, engine::INIT& init) {
  init.cache_kb = static_cast<uint32_t>(s.cache_kb);
  init.image_limit = static_cast<uint32_t>(s.image_limit);
  init.pool_limit = static_cast<uint32_t>(s.pool_limit);
  init.event_handler = {CountCacheRead, nullptr};
}

uint64_t CacheBytes(int kind) {
  return g_cache_bytes[kind];
}

// Works on a copy, so the caller's settings keep their cache values.
Settings WithoutCache(Settings s) {
  s.cache_kb = s.image_limit = s.pool_limit = 0;
  return s;
}

Engine::Engine(const Settings& s) {
  engine::znCreate(context_);
  engine::INIT init;
  init.time_out = static_cast<int16_t>(s.timeout);
  init.stations = static_cast<int16_t>(s.stations);
  init.temp_directory = s.temp_base;
  // The process number keeps the names of engines in concurrent processes apart.
  init.station_name = "Z" + std::to_string(platform::GetEnv().CurrentProcessId());
  init.trans_directory = s.trans_dir;
  ApplyCache(s, init);
  result_ = engine::znInit(context_, &init);
}
Engine::~Engine() {
  engine::znShut(context_);
}

}  // namespace zntool
