// The clipboard. The process keeps it as blocks by format, replaced as a whole; text is UTF-8,
// as the terminal's and the desktop's clipboards carry it (no closing zero, no locale block).
// The system's CP866 texts go in through a writer that converts them when it commits; the
// commit also reaches the clipboard of the device the program runs on, through the hook the
// window system installs, and a paste takes the device's text when it has one.
#ifndef CORE_CLIPBOARD_H_
#define CORE_CLIPBOARD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object_stream.h"
#include "core/sobject.h"

namespace core {

// The text block: UTF-8, without a closing zero.
inline constexpr uint32_t kClipboardText = 1;

// Asks the input side whether typed text is upper case; data: one byte, 0 on entry.
inline constexpr const char* kEvGetUppercaseFlag = "FFR73B7ZO";

// The clipboard of the device (the terminal's through OSC 52, the desktop's); the window
// system installs it. Either function may be empty.
struct tClipboardDevice {
  // Takes a committed text.
  std::function<void(const std::string& utf8)> Copy;
  // The device's text; false when it has none to give.
  std::function<bool(std::string& utf8)> Paste;
};
// Replaces the device and answers the one replaced (core::ScopedHook takes it).
tClipboardDevice SetClipboardDevice(const tClipboardDevice& device);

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
  // Converts the text to UTF-8, puts it in the clipboard and hands it to the device; the
  // writer is left without a block. Without a block raises the logged EError.
  void Commit();

 private:
  char* block_ = nullptr;
  int32_t size_ = 0;  // the block's bytes, the closing zero included
};

void WinClip_SetString(std::string_view text);
// The whole stream, from position 0.
void WinClip_SetFromStream(tStream& stream);
// The clipboard's text as CP866 (the device's when it gives one, else the process's), empty
// when there is none. Unless raw, the Latin letters are upper-cased when GetUppercaseFlag
// says so.
void WinClip_GetString(bool raw, std::string& text);
// Sends kEvGetUppercaseFlag to the application event object.
bool GetUppercaseFlag();

// The same texts as UTF-8, as they are (no CP866 on the way).
std::string GetClipboardUtf8();
void SetClipboardUtf8(std::string_view utf8);
// A text that came from the device (a terminal's paste): kept in the process only, never
// handed back to the device.
void SetClipboardFromDevice(std::string_view utf8);

}  // namespace core

#endif  // CORE_CLIPBOARD_H_
