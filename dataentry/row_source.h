// One line of text per record, built by a function of the browser's owner, cached by physical
// record number: the texts of a few recently shown records in a small least-recently-used
// table, read a run ahead when a record is missing.
#ifndef DATAENTRY_ROW_SOURCE_H_
#define DATAENTRY_ROW_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/stream_cache.h"

namespace dblayer {
class TAZnTable;
}  // namespace dblayer

namespace dataentry {

inline constexpr const char* kEvFindRowSource = "3DM45GC4G";
inline constexpr const char* kMsgReadingRows = "Чтение сведений о записях";

// Builds the text (at most 255 characters) of the record the table stands on: user data,
// table, line, out text, physical record number.
using tRowTextFunc = std::function<void(void* user_data, dblayer::tTable* table, int32_t line,
                                        std::string& text, int32_t physical)>;

struct tLineStorage {
  int32_t Physical = -1;
  std::string Text;
};

class tRowSource : public core::tSObject {
  VT_CLASS(tRowSource)
 public:
  tRowSource() = default;
  // Takes the browser's columns away and answers its line texts from here on.
  tRowSource(browsers::tZnBrowser* browser, uint16_t read_ahead, uint16_t capacity);
  ~tRowSource() override;

  // The owner's text function; the browser shows its lines anew.
  void SetTextFunc(tRowTextFunc func, void* user_data);
  // The text of a line (from 1): blanks while the browser is hidden.
  const std::string& GetLine(int32_t line);
  // Builds the line's text again when its record is cached; the browser is redrawn.
  void RefreshLine(int32_t line);

  browsers::tZnBrowser* Browser = nullptr;
  tRowTextFunc TextFunc;
  void* UserData = nullptr;
  uint16_t Capacity = 0;
  uint16_t ReadAhead = 0;
  int32_t LastLine = 0;
  // How many texts the function built (for the owner's status and the tests).
  int64_t Built = 0;

 private:
  void hnd_Find(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_GetStr(core::tEventCall& call);
  void hnd_GetFullStr(core::tEventCall& call);
  void hnd_Edited(core::tEventCall& call);
  void hnd_ExpandPrepare(core::tEventCall& call);
  void hnd_CloseFollower(core::tEventCall& call);
  bool Visible() const;
  void RunPhysicals(dblayer::TAZnTable* z, int32_t first, int32_t last);

  std::vector<tLineStorage> slots_;
  std::unique_ptr<core::tLRU> lru_;
  std::string current_;
  // The record numbers of the run being read and the text being built (kept for their room).
  std::vector<int32_t> run_;
  std::vector<uint32_t> run_values_;
  std::string building_;
  bool visible_ = false;
  bool in_idle_ = false;
  tRowSource* follower_ = nullptr;
};

tRowSource* FindRowSource(cellui::tView* browser);

}  // namespace dataentry

#endif  // DATAENTRY_ROW_SOURCE_H_
