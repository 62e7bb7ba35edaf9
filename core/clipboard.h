// The clipboard. It lives in the process: blocks by format, replaced as a whole, as the
// Windows clipboard keeps them (text as CP1251 with its locale). The system's CP866 texts go
// in through a writer that converts them when it commits; UTF-8 exists only at the edge
// functions for the terminal.
#ifndef CORE_CLIPBOARD_H_
#define CORE_CLIPBOARD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object_stream.h"
#include "core/sobject.h"

namespace core {

// Formats, as Windows numbers them.
inline constexpr uint32_t CF_TEXT = 1;     // CP1251 text ending with a zero byte
inline constexpr uint32_t CF_LOCALE = 16;  // 4 bytes, little-endian
inline constexpr uint32_t kLocaleRussian = 25;

// Asks the input side whether typed text is upper case; data: one byte, 0 on entry.
inline constexpr const char* kEvGetUppercaseFlag = "FFR73B7ZO";

// The process clipboard; safe from any thread.
using ClipboardBlocks = std::vector<std::pair<uint32_t, std::string>>;
// Empties the clipboard and puts the blocks in, in one step.
void SetClipboardBlocks(ClipboardBlocks blocks);
void EmptyClipboard();
// The block of the format, none when absent.
std::optional<std::string> GetClipboardBlock(uint32_t format);

// Collects a CP866 text in a block of its own and hands it to the clipboard on Commit.
class tWindowsClipboardWriter : public tSObject {
  VT_CLASS(tWindowsClipboardWriter)
 public:
  // Frees a block never committed.
  ~tWindowsClipboardWriter() override;

  // The text's length; 0 without a block.
  int32_t GetLength() const;
  // Makes the block n + 1 bytes (new bytes zero); nothing when n is the length already. A
  // failed allocation raises the logged EError "...ID: 1.".
  void SetLength(int32_t n);
  // The block's bytes, null without one.
  char* Memory() const { return block_; }
  // Converts the text to CP1251 and puts it in the clipboard with the Russian locale; the
  // writer is left without a block. Without a block raises the logged EError.
  void Commit();

 private:
  char* block_ = nullptr;
  int32_t size_ = 0;  // the block's bytes, the closing zero included
};

void WinClip_SetString(std::string_view text);
// The whole stream, from position 0.
void WinClip_SetFromStream(tStream& stream);
// The clipboard's text as CP866, empty when it holds none. Unless raw, the Latin letters are
// upper-cased when GetUppercaseFlag says so.
void WinClip_GetString(bool raw, std::string& text);
// Sends kEvGetUppercaseFlag to the application event object.
bool GetUppercaseFlag();

// The terminal's edge.
std::string GetClipboardUtf8();
void SetClipboardUtf8(std::string_view utf8);

}  // namespace core

#endif  // CORE_CLIPBOARD_H_
