// The process clipboard, its CP866 writer and the text routines over it.
#include "core/clipboard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/code_pages.h"
#include "core/named_events.h"
#include "core/owned.h"

namespace core {

namespace {

// Keeps the process clipboard as blocks tagged by format and mirrors committed text to a
// replaceable device. CP866 text gathers in the writer's block, becomes UTF-8 in Commit and goes
// through PutText to the process and then to the device. Reading runs the other way: the device is
// asked first, and the process's block is the fallback. One mutex guards both the blocks and the
// device hooks.
std::mutex g_mutex;
ClipboardBlocks g_blocks;
tClipboardDevice g_device;  // under g_mutex; called outside it

ClipboardBlocks& Blocks() {
  return g_blocks;
}

[[noreturn]] void RaiseAllocation(int id) {
  Raise(EError(Format("Не удалось распределить память для копирования в буфер обмена Windows. "
                      "ID: %d.",
                      id),
               true));
}

// Hands out a copy so that Copy and Paste run with g_mutex released. The mutex is not recursive,
// so a hook that read the clipboard under the lock would block itself.
tClipboardDevice Device() {
  std::lock_guard lock(g_mutex);
  return g_device;
}

// The process's text, then the device's copy.
void PutText(std::string utf8) {
  // The process's block is stored first, so it holds the new text even if the device's Copy
  // throws.
  SetClipboardBlocks({{kClipboardText, utf8}});
  if (tClipboardDevice device = Device(); device.Copy) device.Copy(utf8);
}

}  // namespace

tClipboardDevice SetClipboardDevice(const tClipboardDevice& device) {
  std::lock_guard lock(g_mutex);
  tClipboardDevice earlier = std::move(g_device);
  g_device = device;
  return earlier;
}

void SetClipboardBlocks(ClipboardBlocks blocks) {
  std::lock_guard lock(g_mutex);
  Blocks() = std::move(blocks);
}

void EmptyClipboard() {
  SetClipboardBlocks({});
}

std::optional<std::string> GetClipboardBlock(uint32_t format) {
  std::lock_guard lock(g_mutex);
  // The first block of the format wins if there are several, and its bytes are copied out before
  // the lock is released.
  for (const auto& [f, bytes] : Blocks())
    if (f == format) return bytes;
  return std::nullopt;
}

// The writer ----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tWindowsClipboardWriter, tSObject, 0)

tWindowsClipboardWriter::~tWindowsClipboardWriter() {
  std::free(block_);
}

int32_t tWindowsClipboardWriter::GetLength() const {
  return block_ != nullptr ? size_ - 1 : 0;
}

void tWindowsClipboardWriter::SetLength(int32_t n) {
  n = std::max<int32_t>(n, 0);
  if (block_ != nullptr && n == size_ - 1) return;
  // The result goes to a local first: when realloc fails, the old block stays valid and block_
  // still owns it, so the destructor can free it.
  auto* block = static_cast<char*>(std::realloc(block_, static_cast<size_t>(n) + 1));
  if (block == nullptr) RaiseAllocation(1);
  // Only the added bytes are cleared. Growing from length 3 to 5 takes size_ from 4 to 6 and
  // zeroes offsets 4 and 5.
  if (n + 1 > size_) std::memset(block + size_, 0, static_cast<size_t>(n + 1 - size_));
  block_ = block;
  size_ = n + 1;
}

void tWindowsClipboardWriter::Commit() {
  if (block_ == nullptr)
    Raise(
        EError("Вызов процедуры записи в буфер обмена Windows без предварительного распределения "
               "буфера.",
               true));
  // The text ends at its first zero, as a C string on the clipboard would.
  const std::string_view cp866(block_, strnlen(block_, static_cast<size_t>(size_ - 1)));
  std::string text = OemToUtf8(cp866);
  std::free(block_);
  block_ = nullptr;
  size_ = 0;
  PutText(std::move(text));
}

// Text ----------------------------------------------------------------------------------------

void WinClip_SetString(std::string_view text) {
  Owned<tWindowsClipboardWriter> writer(new tWindowsClipboardWriter);
  // Needed for an empty text too: length 0 still allocates one byte, and Commit raises without a
  // block.
  writer->SetLength(static_cast<int32_t>(text.size()));
  std::memcpy(writer->Memory(), text.data(), text.size());
  writer->Commit();
  DisposeObject(writer);
}

void WinClip_SetFromStream(tStream& stream) {
  Owned<tWindowsClipboardWriter> writer(new tWindowsClipboardWriter);
  const int32_t size = std::max<int32_t>(stream.GetSize(), 0);
  writer->SetLength(size);
  stream.Seek(0);
  for (int32_t done = 0; done < size;) {
    // The count is held in 16 bits, so 70000 bytes are read as 65535 and then 4465.
    const auto n = static_cast<uint16_t>(std::min<int32_t>(size - done, 0xFFFF));
    stream.Read(writer->Memory() + done, n);
    done += n;
  }
  writer->Commit();
  DisposeObject(writer);
}

void WinClip_GetString(bool raw, std::string& text) {
  text = Utf8ToOem(GetClipboardUtf8());
  // raw is tested first, so a raw read sends no event.
  if (!raw && GetUppercaseFlag())
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool GetUppercaseFlag() {
  uint8_t flag = 0;
  SendEvent(GetAppEventList(), kEvGetUppercaseFlag, &flag);
  return flag != 0;
}

std::string GetClipboardUtf8() {
  std::string utf8;
  // A Paste that answers true wins even when its text is empty; the process's block is used only
  // without a Paste or when it answers false.
  if (tClipboardDevice device = Device(); device.Paste && device.Paste(utf8)) return utf8;
  return GetClipboardBlock(kClipboardText).value_or(std::string());
}

void SetClipboardUtf8(std::string_view utf8) {
  PutText(std::string(utf8));
}

void SetClipboardFromDevice(std::string_view utf8) {
  SetClipboardBlocks({{kClipboardText, std::string(utf8)}});
}

}  // namespace core
