// Named-item files: reading the items with their UTF-16 types and names, the work copy that
// takes changes, and the rewrite that builds the whole new file apart and installs it only
// when it is complete.
#include "core/named_item_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "core/res_format.h"
#include "core/short_strings.h"
#include "core/stream_cache.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace core {

namespace fmt = res_format;

// Keeps a sorted list of items, each with a type, a name and a stretch of bytes in a work stream,
// and saves them as one image. ReadItems fills the list when the object is made. GetLoad and
// GetStore position the one shared work stream and hand it to the caller, and FinishStore measures
// what was written since GetStore, so work on one item must end before the next begins. Replaced
// and deleted bytes stay in the work stream, but WriteImage copies just what the listed items
// point to. Flush then picks the way to install the image by whether the stream had a file name.
VT_DEFINE_CLASS(tResFile, tSObject, 0)

namespace {

constexpr int32_t kCachePages = 1;
constexpr uint16_t kCachePageSize = 16384;
constexpr int16_t kListLimit = 8;
constexpr int16_t kListDelta = 8;
constexpr uint16_t kNameOffset = offsetof(tResItem, Name);
// The image of a stream that is no file is built in memory pages of this size.
constexpr uint16_t kImagePageSize = 8192;

std::string_view ShortView(const uint8_t* s) {
  return std::string_view(reinterpret_cast<const char*>(s + 1), s[0]);
}

// Cuts the text at kShortStrMax without telling the caller. The buffer must hold one byte more
// than that for the length in s[0], and no zero character is put after the text.
void SetShort(uint8_t* s, std::string_view text) {
  const size_t n = std::min(text.size(), kShortStrMax);
  s[0] = static_cast<uint8_t>(n);
  std::memcpy(s + 1, text.data(), n);
}

// The division drops the remainder after the addition, so 5 becomes (5 + 3) / 4 * 4 = 8, while 0
// and 8 stay as they are. The sum is made in 64 bits, where adding to a large 32-bit size cannot
// overflow.
int32_t RoundUp4(int64_t n) {
  return static_cast<int32_t>((n + fmt::kAlignment - 1) / fmt::kAlignment * fmt::kAlignment);
}

// A type or name as it is written: the ordinal, or UTF-16 characters and a zero character.
struct StoredName {
  StoredName(std::string_view name, bool upper) {
    uint16_t n = 0;
    ordinal = IsOrdinalName(name, &n);
    if (ordinal) {
      number = n;
    } else {
      // Windows tools meet the name in the ANSI code page.
      text = OemToUtf16(sAnsiToOem(sOemToAnsi(upper ? UpperCase(name) : std::string(name))));
    }
  }
  // Must agree byte for byte with Write, because WriteImage works out the header size from it
  // before anything is written. For "AB" the two characters and the closing zero take (2 + 1) * 2
  // = 6 bytes.
  int32_t Size() const {
    return ordinal ? fmt::kOrdinalSize : static_cast<int32_t>(text.size() + 1) * 2;
  }
  void Write(tStream& s) const {
    if (ordinal) {
      s.WriteU16(fmt::kOrdinalMark);
      s.WriteU16(number);
      return;
    }
    for (char16_t c : text) s.WriteU16(static_cast<uint16_t>(c));
    s.WriteU16(0);
  }
  bool ordinal = false;
  uint16_t number = 0;
  std::u16string text;
};

void WriteZeros(tStream& s, int32_t count) {
  static constexpr uint8_t kZeros[fmt::kAlignment * 4] = {};
  while (count > 0) {
    const int32_t n = std::min<int32_t>(count, sizeof kZeros);
    s.WriteRaw(kZeros, static_cast<size_t>(n));
    count -= n;
  }
}

void FreeQuietly(tStream*& stream) {
  try {
    DisposeObject(stream);
  } catch (...) {
    // Freeing on the way out of a failure: the failure is what the caller hears of.
  }
  stream = nullptr;
}

std::string DirectoryOf(const std::string& file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : file_name.substr(0, slash);
}

}  // namespace

std::string_view tResItem::TypeText() const {
  return ShortView(Type);
}

std::string_view tResItem::NameText() const {
  return ShortView(Name);
}

// The low byte comes first, so 55 gives FF FF 37 00. The braces build the string byte by byte; a
// conversion from a character pointer would stop at a zero byte.
std::string OrdinalName(uint16_t number) {
  return std::string{'\xFF', '\xFF', static_cast<char>(number & 0xFF),
                     static_cast<char>(number >> 8)};
}

bool IsOrdinalName(std::string_view name, uint16_t* number) {
  if (name.size() != fmt::kOrdinalSize || name[0] != '\xFF' || name[1] != '\xFF') return false;
  // The casts to uint8_t keep a byte of 0x80 or more from spreading its sign into the upper bits.
  // The bytes 37 00 give 0x37 | 0x00 << 8 = 55.
  if (number != nullptr)
    *number =
        static_cast<uint16_t>(static_cast<uint8_t>(name[2]) | static_cast<uint8_t>(name[3]) << 8);
  return true;
}

// Making and freeing ---------------------------------------------------------------------------

tResFile::tResFile(tStream* stream, bool direct) : direct_(direct) {
  if (stream == nullptr)
    Raise(ELog(EError("Ошибка инициализации ресурсного файла: некорректный поток"), 1));
  // Ownership starts here, before the first step that can fail, so that the handler below frees
  // the stream. The handler is needed because the destructor does not run for an object whose
  // constructor throws.
  file_ = stream;
  try {
    // A virtual stream is asked for the stream beneath it, so the file name is found even when the
    // caller has already wrapped the file. If no file is found, file_name_ stays empty and Flush
    // writes into the stream itself.
    tStream* base = IsVirtualStream(stream) ? static_cast<tVAStream*>(stream)->Base() : stream;
    if (auto* dos = dynamic_cast<tDosStream*>(base)) {
      file_name_ = dos->FileName();
      file_mode_ = dos->Mode();
    }
    types_ = new tStringCollection(kListLimit, kListDelta);
    AddTypeName(OrdinalName(fmt::kObjectType));
    items_ = new tNRCollection(kListLimit, sizeof(tResItem), kNameOffset, kListDelta);
    if (!IsVirtualStream(file_)) BuildStream(file_, kCachePages, kCachePageSize);
    if (direct_) {
      work_ = file_;
    } else {
      work_ = new tTempStream(".");
      BuildStream(work_, kCachePages, kCachePageSize);
      // The copy takes the file from its start, wherever the caller left it. It must be complete
      // before ReadItems, which reads work_ and records positions in it.
      file_->Seek(0);
      work_->CopyFrom(*file_, file_->GetSize());
    }
    ReadItems();
  } catch (...) {
    FreeOwned();
    throw;
  }
}

tResFile::~tResFile() {
  FreeOwned();
}

void tResFile::FreeOwned() {
  if (items_ != nullptr) {
    try {
      DisposeObject(items_);
    } catch (...) {
    }
    items_ = nullptr;
  }
  if (types_ != nullptr) {
    try {
      DisposeObject(types_);
    } catch (...) {
    }
    types_ = nullptr;
  }
  // In a direct file both pointers name one stream, which may be freed only once, so they are
  // compared while file_ is still set.
  if (work_ != file_) FreeQuietly(work_);
  work_ = nullptr;
  FreeQuietly(file_);
}

void tResFile::Done() {
  std::exception_ptr failure;
  if (!direct_ && modified_) {
    try {
      Flush();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (work_ != file_) DisposeObject(work_);
  work_ = nullptr;
  DisposeObject(file_);
  DisposeObject(types_);
  DisposeObject(items_);
  tSObject::Done();
  if (failure) std::rethrow_exception(failure);
}

// Reading --------------------------------------------------------------------------------------

void tResFile::RaiseInitError() {
  std::string message = "Ошибка инициализации ресурсного файла.";
  if (!file_name_.empty()) message = Format("%s\rФайл %s.", message.c_str(), file_name_.c_str());
  Raise(ELog(EError(std::move(message)), 1));
}

std::string tResFile::ReadName(tStream& stream) {
  const uint16_t first = stream.ReadU16();
  if (first == fmt::kOrdinalMark) return OrdinalName(stream.ReadU16());
  std::u16string text;
  // Characters past kMaxNameChars are still read, just not kept, so that the stream ends up behind
  // the closing zero, where the next field begins. A zero as the first unit gives an empty name.
  for (uint16_t c = first; c != 0; c = stream.ReadU16())
    if (text.size() < fmt::kMaxNameChars) text.push_back(static_cast<char16_t>(c));
  // Passes the name through the ANSI code page as StoredName does when writing, so both directions
  // treat characters missing from that page alike.
  std::string oem = sAnsiToOem(sOemToAnsi(Utf16ToOem(text)));
  if (oem.size() > kShortStrMax) oem.resize(kShortStrMax);
  return oem;
}

// A type already listed is left alone, so this can be called for each item. The ShortStr keeps its
// copy until AtInsert has succeeded; releasing it earlier would leak the copy if the insertion
// threw.
void tResFile::AddTypeName(std::string_view type) {
  ShortStr s(type);
  int at = 0;
  if (types_->Search(s.get(), at)) return;
  types_->AtInsert(at, const_cast<uint8_t*>(s.get()));
  s.release();  // the list holds it now
}

void tResFile::ReadItems() {
  tStream& s = *work_;
  const int64_t end = s.GetSize();
  s.Seek(0);
  while (s.GetPos() < end) {
    auto* item = static_cast<tResItem*>(std::calloc(1, sizeof(tResItem)));
    if (item == nullptr) throw std::bad_alloc();
    // Tells who owns the item. Until AtInsert succeeds the handlers below must free it; afterwards
    // it belongs to the list, and freeing it here as well would leave the list with a dangling
    // pointer.
    bool kept = false;
    try {
      const int64_t start = s.GetPos();
      item->DataSize = s.ReadU32();
      item->HeaderSize = s.ReadU32();
      SetShort(item->Type, ReadName(s));
      SetShort(item->Name, ReadName(s));
      s.ReadRaw(item->Block, sizeof item->Block);
      // The header must hold what was read of it, so every item moves the reading on.
      const bool sound = static_cast<int32_t>(item->DataSize) >= 0 &&
                         static_cast<int32_t>(item->HeaderSize) >= 0 &&
                         item->HeaderSize >= s.GetPos() - start &&
                         start + item->HeaderSize + item->DataSize <= end;
      if (!sound) RaiseInitError();
      // Data begins where the stated header size ends, not where reading stopped, so further
      // header bytes are passed over. An item at 32 with a header of 36 bytes has its data at 68.
      item->DataPosition = static_cast<uint32_t>(start + item->HeaderSize);
      int at = 0;
      if (items_->Search(item->Name, at)) RaiseInitError();
      AddTypeName(item->TypeText());
      items_->AtInsert(at, item);
      kept = true;
      const int64_t data_end = int64_t{item->DataPosition} + item->DataSize;
      s.Seek(static_cast<int32_t>(data_end));
      const int32_t padding = RoundUp4(item->DataSize) - static_cast<int32_t>(item->DataSize);
      // Accepts files with and without padding between items. After 5 bytes of data 3 bytes of
      // padding are expected: if all are zero they are skipped, and if one is not, the next item
      // is taken to start right behind the data. Fewer than 3 bytes left before the end are not
      // tried as padding.
      if (padding > 0 && end - data_end >= padding) {
        uint8_t pad[fmt::kAlignment] = {};
        s.ReadRaw(pad, static_cast<size_t>(padding));
        if (std::any_of(pad, pad + padding, [](uint8_t b) { return b != 0; }))
          s.Seek(static_cast<int32_t>(data_end));
      }
    } catch (const EError&) {
      if (!kept) std::free(item);
      throw;
    } catch (const EStreamException&) {
      // A file that ends inside an item is damaged like any other.
      if (!kept) std::free(item);
      RaiseInitError();
    } catch (...) {
      if (!kept) std::free(item);
      throw;
    }
  }
}

// Items ----------------------------------------------------------------------------------------

tResItem* tResFile::FindItem(std::string_view name, int& index) const {
  uint8_t key[256];
  // The key is cut to the same length as a stored name, so an overlong name still finds its item.
  // When nothing is found, index is the place where GetStore inserts the new item to keep the list
  // sorted.
  SetShort(key, name);
  if (!items_->Search(key, index)) return nullptr;
  return static_cast<tResItem*>(items_->At(index));
}

const tResItem& tResFile::ItemAt(int index) const {
  return *static_cast<const tResItem*>(items_->At(index));
}

const tResItem* tResFile::Find(std::string_view name) const {
  int at = 0;
  return FindItem(name, at);
}

tStream* tResFile::GetLoad(std::string_view name) {
  // The work stream is null here when a direct file could not be opened again after a flush, so
  // the next use tries once more.
  if (work_ == nullptr) ReopenFile();
  int at = 0;
  const tResItem* item = FindItem(name, at);
  if (item == nullptr) return nullptr;
  work_->Seek(static_cast<int32_t>(item->DataPosition));
  return work_;
}

tStream* tResFile::GetStore(std::string_view type, std::string_view name) {
  if (work_ == nullptr) ReopenFile();
  const int32_t end = work_->GetSize();
  work_->Seek(end);
  int at = 0;
  tResItem* item = FindItem(name, at);
  if (item == nullptr) {
    AddTypeName(type);
    item = static_cast<tResItem*>(std::calloc(1, sizeof(tResItem)));
    if (item == nullptr) throw std::bad_alloc();
    SetShort(item->Type, type);
    SetShort(item->Name, name);
    item->Block[fmt::kMemoryFlagsAt] = fmt::kNewItemMemoryFlags & 0xFF;
    item->Block[fmt::kMemoryFlagsAt + 1] = fmt::kNewItemMemoryFlags >> 8;
    try {
      items_->AtInsert(at, item);
    } catch (...) {
      std::free(item);
      throw;
    }
  }
  // An item that already existed keeps its type, and its old bytes are simply no longer pointed
  // to. DataSize still has its former value, or 0 from calloc for a new item, until FinishStore
  // sets it.
  item->DataPosition = static_cast<uint32_t>(end);
  return work_;
}

void tResFile::FinishStore(std::string_view name) {
  int at = 0;
  tResItem* item = FindItem(name, at);
  if (item == nullptr) return;
  // Everything from the item's position to the end of the stream counts as its data. If A is
  // stored at 100 with 10 bytes and B follows with 5 before A is finished, A gets 115 - 100 = 15
  // bytes.
  item->DataSize = static_cast<uint32_t>(work_->GetSize() - int64_t{item->DataPosition});
  modified_ = true;
}

void tResFile::Delete(std::string_view name) {
  int at = 0;
  if (FindItem(name, at) == nullptr) return;
  // Only the list entry goes. The type stays in the type list even if no other item has it, and
  // the data stays in the work stream.
  items_->AtFree(at);
  modified_ = true;
}

// Writing --------------------------------------------------------------------------------------

void tResFile::WriteImage(tStream& target, std::vector<uint32_t>& positions) {
  const int32_t origin = target.GetPos();
  // The empty first entry.
  target.WriteU32(0);
  target.WriteU32(fmt::kEmptyEntrySize);
  target.WriteU16(fmt::kOrdinalMark);
  target.WriteU16(0);
  target.WriteU16(fmt::kOrdinalMark);
  target.WriteU16(0);
  WriteZeros(target, fmt::kBlockSize);
  positions.assign(static_cast<size_t>(items_->Count()), 0);
  for (int i = 0; i < items_->Count(); ++i) {
    const tResItem& item = ItemAt(i);
    uint16_t number = 0;
    // ReadItems lists the empty first entry as an item named by ordinal 0. It was written above,
    // and a second one would make a repeated name, which ReadItems refuses. Its old position is
    // kept so that the vector still matches the list index by index.
    if (IsOrdinalName(item.NameText(), &number) && number == 0) {
      positions[static_cast<size_t>(i)] = item.DataPosition;
      continue;
    }
    const StoredName type(item.TypeText(), false);
    const StoredName name(item.NameText(), true);
    const int32_t names = type.Size() + name.Size();
    // Computed anew, not taken from item.HeaderSize, which is 0 for a new item. The two sizes and
    // the block take 24 bytes, so an ordinal type and the name "AB" give 24 + 4 + 6 = 34, rounded
    // up to 36.
    const int32_t header = RoundUp4(fmt::kFixedHeaderSize + names);
    target.WriteU32(item.DataSize);
    target.WriteU32(static_cast<uint32_t>(header));
    type.Write(target);
    name.Write(target);
    target.WriteRaw(item.Block, sizeof item.Block);
    WriteZeros(target, header - fmt::kFixedHeaderSize - names);
    positions[static_cast<size_t>(i)] = static_cast<uint32_t>(target.GetPos() - origin);
    // The target must be another stream than work_, or this seek would move the place being
    // written. Both callers see to that, one with a new file and the other with an image in
    // memory.
    work_->Seek(static_cast<int32_t>(item.DataPosition));
    target.CopyFrom(*work_, static_cast<int32_t>(item.DataSize));
    WriteZeros(target, RoundUp4(item.DataSize) - static_cast<int32_t>(item.DataSize));
  }
}

void tResFile::Flush() {
  if (!modified_) return;
  if (file_name_.empty())
    FlushStream();
  else
    FlushNamedFile();
}

void tResFile::Installed(const std::vector<uint32_t>& positions) {
  // A direct file is its own work stream, so its items now lie where the image put them.
  if (direct_) {
    for (int i = 0; i < items_->Count(); ++i)
      static_cast<tResItem*>(items_->At(i))->DataPosition = positions[static_cast<size_t>(i)];
  }
  // Cleared only once the image is in place, so that after a failed attempt a later Flush does not
  // skip the save. Without direct_ the positions stay valid, because a flush only reads the work
  // copy.
  modified_ = false;
}

// Overwrites file_ without freeing it, so the caller must have let go of the old stream. For a
// direct file work_ has to follow, since it names the same stream.
void tResFile::ReopenFile() {
  // A file the stream created is opened again as it stands.
  const uint16_t mode =
      file_mode_ == kStreamCreateMode ? uint16_t{kOpenReadWriteExclusive} : file_mode_;
  file_ = new tDosStream(file_name_, mode);
  BuildStream(file_, kCachePages, kCachePageSize);
  if (direct_) work_ = file_;
}

void tResFile::FlushNamedFile() {
  platform::Env& env = platform::GetEnv();
  if (file_ == nullptr) ReopenFile();
  // The new file is made in the directory of the old one, so that taking its place does not mean
  // moving data to another volume.
  const std::string temp_name = GetTempFileName(DirectoryOf(file_name_), "");
  if (temp_name.empty())
    file_->RaiseException(stWriteError, static_cast<int>(platform::GetLastError()));
  std::vector<uint32_t> positions;
  try {
    // Closed before the file goes: the unwinding frees it ahead of the handler.
    Owned<tStream> temp(new tDosStream(temp_name, kStreamCreateMode));
    WriteImage(*temp, positions);
    // Flushing and freeing are steps of their own inside the try, so that a write error showing up
    // this late still removes the new file and leaves the old one in place.
    temp->Flush();
    DisposeObject(temp);
  } catch (...) {
    env.DeleteFile(OsFileName(temp_name));
    throw;
  }
  // Our own handle would refuse the replacement; the file is opened again either way.
  if (work_ == file_) work_ = nullptr;
  // For a direct file this frees the stream WriteImage has just read from, so it must not happen
  // before the image is complete.
  FreeQuietly(file_);
  const uint32_t rc = env.ReplaceFile(OsFileName(temp_name), OsFileName(file_name_));
  if (rc != 0)
    env.DeleteFile(OsFileName(temp_name));
  else
    Installed(positions);
  // Comes after Installed, so that if opening fails, the positions and the modified flag already
  // describe the file now on disk.
  ReopenFile();
  // Raised last because it needs a live file_, and because the object then has its streams back
  // and can be used or flushed again.
  if (rc != 0) file_->RaiseException(stWriteError, static_cast<int>(rc));
}

void tResFile::FlushStream() {
  std::vector<uint32_t> positions;
  // In a direct file the item data is read from the very stream that is about to be truncated, so
  // the whole image must exist in memory first.
  tRamStream image(1, kImagePageSize);
  WriteImage(image, positions);
  file_->Seek(0);
  file_->Truncate();
  image.Seek(0);
  file_->CopyFrom(image, image.GetSize());
  file_->Flush();
  Installed(positions);
}

}  // namespace core
