// The engine context of a thread (`tZnContext`), the bracket every public routine puts around
// its work, the start record `INIT` and the routines that create, start, query and shut down
// the engine. One context per thread; a routine on a thread without an active context
// answers -87.
#ifndef ENGINE_ENGINE_ENTRY_H_
#define ENGINE_ENGINE_ENTRY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/context.h"
#include "engine/data_io_manager.h"

namespace engine {

// Progress callbacks of the start record.
using tStartCallback = void (*)(int32_t kind, int32_t total, const char* text);
using tDrawCallback = void (*)(int32_t done, uint32_t progress_slot);
using tStopCallback = void (*)();

// The start record. The program fills it and hands it to znInit, which reads it once and may
// write back the three cache sizes.
struct INIT {
  int16_t max_open_files = 800;  // raised to at least 200
  int16_t time_out = 5;          // seconds; raised to at least 1
  int16_t stations = 3;          // clamped to 0..360
  uint32_t trans_time_out = 5;   // seconds; raised to at least 1
  uint16_t mode = 0;             // bit 0 transactions, bit 3 exclusive installation
  std::string temp_directory = "TEMP";
  std::string station_name = "USER";
  std::string trans_directory = "TRANS";
  bool auto_cache = false;   // the engine computes the three sizes below
  uint32_t image_limit = 0;  // KB: largest constant part cached whole
  uint32_t pool_limit = 0;   // KB: largest table-image pool
  uint32_t cache_kb = 0;     // the shared page cache's parameter
  tStartCallback start = nullptr;
  tDrawCallback draw = nullptr;
  tStopCallback stop = nullptr;
  tEventNotifyMethod event_handler;
};
inline constexpr uint16_t kZnModeTransactions = 1;
inline constexpr uint16_t kZnModeExclusive = 8;

// What the table manager is given from the start record.
struct tTableManagerSettings {
  uint16_t mode = 0;
  uint32_t trans_time_out = 5;
  int32_t time_out = 5;
  int32_t stations = 3;
  uint32_t image_limit = 0;
  uint32_t pool_limit = 0;
  std::string station_name = "USER";
  std::string trans_log_path;  // transaction directory + "ZARNEX.TRT"
};

// The table manager as the entry sees it: it is given its settings and activated (opening
// and checking the transaction log). The engine's own is tTableManager (table_manager.h).
class tTableManager;

class tTableManagerBase {
 public:
  virtual ~tTableManagerBase() = default;
  virtual void SetParams(const tTableManagerSettings& settings) { settings_ = settings; }
  virtual tZnResult Activate() { return 0; }
  // The engine's own table manager, or null for another kind.
  virtual tTableManager* AsTableManager() { return nullptr; }
  const tTableManagerSettings& Settings() const { return settings_; }

 protected:
  tTableManagerSettings settings_;
};

class tContextTM : public tContextIO {
 public:
  tContextTM();
  ~tContextTM() override;
  tContextTM* AsTM() override { return this; }
  std::unique_ptr<tTableManagerBase> table_manager;
};

class tZnContext : public tContextTM {
 public:
  tZnContext() = default;
  ~tZnContext() override;

  void StartPI(uint32_t progress_data, int kind, std::string_view name, int32_t total) override;
  void DrawPI(uint32_t progress_data, int32_t done) override;
  void StopPI(uint32_t progress_data) override;

  // Applies the start record (a null one changes nothing); writes back the cache sizes.
  void SetParam(INIT* init);
  // The data I/O manager first, then the table manager; the first failure is the result.
  tZnResult Activate();

  tStartCallback start_callback = nullptr;
  tDrawCallback draw_callback = nullptr;
  tStopCallback stop_callback = nullptr;

 private:
  friend tZnResult znInit(tZnContext* context, INIT* init);
  bool holds_hooks_ = false;  // counted among the started contexts that keep the hooks in
};

// The bracket.
tZnResult amStartZarnex();
void amStopZarnex();

// Opens the bracket for a public routine and closes it on every way out.
class tZnBracket {
 public:
  tZnBracket() : result_(amStartZarnex()) {}
  ~tZnBracket() {
    if (result_ >= 0) amStopZarnex();
  }
  tZnBracket(const tZnBracket&) = delete;
  tZnBracket& operator=(const tZnBracket&) = delete;
  tZnResult Result() const { return result_; }
  bool Ok() const { return result_ >= 0; }

 private:
  tZnResult result_;
};

// The entry of every public routine: without an active context the answer is -87 and the
// work does not run; an exception that escapes the work becomes its result code; the bracket
// closes on every way out, so a lost handle is recovered when the outermost routine returns.
template <typename Work>
auto ZnEntry(Work&& work) -> decltype(work()) {
  tZnBracket bracket;
  if (!bracket.Ok()) return bracket.Result();
  try {
    return work();
  } catch (const std::exception& e) {
    return ZnCaught(e);
  }
}

tZnResult znCreate(tZnContext*& context);
tZnResult znInit(tZnContext* context, INIT* init);
void znShut(tZnContext*& context);
bool IsZnInstalled();
bool IsZnExclusiveInstalled();
bool WasFatalZnError();
void znTempPath(tZnContext* context, std::string& text);

}  // namespace engine

#endif  // ENGINE_ENGINE_ENTRY_H_
