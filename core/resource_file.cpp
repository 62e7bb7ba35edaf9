// Resource files of objects: the header scan that finds a resource file inside a larger
// stream, the index read and written in the sorted-collection form, items put, copied and
// deleted, and the moves to another stream that also pack the file.
#include "core/resource_file.h"

#include "core/coding.h"
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/file_streams.h"
#include "core/owned.h"
#include "core/resource_file_format.h"

namespace core {

namespace fmt = resource_format;

// Stores keyed items in a stream behind a base position and keeps their index in memory. New items
// go to index_position_, the end of the data area, where the stored index also begins; a put
// therefore overwrites that index, and Flush has to write a new one. Deleting or replacing a key
// changes only the index, so the old bytes stay until Pack, or SwitchTo with pack set, copies the
// live items. All transfers share one stream position, so they begin with a Seek.
VT_DEFINE_CLASS(tResourceFile, tSObject, 0)

// An index record; on disk it is written field by field.
struct tResourceFile::Entry {
  uint32_t Position;  // relative to the base
  uint32_t Size;
  uint8_t Key[256];  // short string

  // Needs no call: the asserts work at compile time. The index finds the key by its offset in an
  // untyped record, so the build must stop if the fields move.
  static void CheckLayout() {
    static_assert(offsetof(Entry, Key) == fmt::kEntryKeyOffset);
    static_assert(sizeof(Entry) == fmt::kEntryRecordSize);
  }
};

namespace {

// A key as the short string the index compares.
struct KeyBuffer {
  explicit KeyBuffer(std::string_view key) {
    // A longer key is cut, so keys that differ only beyond kShortStrMax bytes name the same item.
    const size_t n = std::min(key.size(), kShortStrMax);
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, key.data(), n);
  }
  uint8_t bytes[256];
};

// The view points into the record and is valid only while the record lives.
std::string_view KeyOf(const uint8_t* key) {
  return std::string_view(reinterpret_cast<const char*>(key + 1), key[0]);
}

bool HasMagic(const uint8_t* probe, std::string_view magic) {
  return std::memcmp(probe, magic.data(), magic.size()) == 0;
}

void FreeQuietly(tStream*& stream) {
  try {
    DisposeObject(stream);
  } catch (...) {
    // Freeing on the way out of a failure: the failure is what the caller hears of.
  }
  stream = nullptr;
}

}  // namespace

tResourceFile::tResourceFile(tStream* stream) {
  if (stream == nullptr) Raise(ELog(EError("Некорректный поток при создании ресурсного файла"), 1));
  // The stream is owned from here on: a failure below frees it, so the caller must not free it
  // after an exception.
  stream_ = stream;
  try {
    index_ = new tNRCollection(fmt::kIndexLimit, fmt::kEntryRecordSize, fmt::kEntryKeyOffset,
                               fmt::kIndexDelta);
    const bool found = FindHeader(base_);
    if (found) {
      ReadIndex();
      LoadLabel();
    } else {
      // No header was found: the file begins at the stream's position, which FindHeader left in
      // base_. Room for the header is kept, and Flush writes it.
      index_position_ = fmt::kHeaderSize;
      label_ = std::make_unique<tResourceLabel>();
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    FreeOwned();
    throw;
  }
}

tResourceFile::~tResourceFile() {
  FreeOwned();
}

// Serves the destructor and the failed constructor, so errors are swallowed. It writes nothing:
// unsaved changes reach the stream through Flush or Done.
void tResourceFile::FreeOwned() {
  FreeQuietly(stream_);
  if (index_ != nullptr) {
    try {
      DisposeObject(index_);
    } catch (...) {
    }
    index_ = nullptr;
  }
  label_.reset();
}

void tResourceFile::Done() {
  // A failed Flush is held back until the index, label and stream are released, and only then
  // reported.
  std::exception_ptr failure;
  try {
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  DisposeObject(index_);
  label_.reset();
  DisposeObject(stream_);
  tSObject::Done();
  if (failure) std::rethrow_exception(failure);
}

// Opening ----------------------------------------------------------------------------------------

bool tResourceFile::FindHeader(int32_t& base) {
  const int64_t size = stream_->GetSize();
  int64_t candidate = stream_->GetPos();
  // The answer for a stream without a header; a later candidate replaces it only when its header
  // magic is found.
  base = static_cast<int32_t>(candidate);
  // A crafted file must not send the scan round in circles: backward moves go strictly down
  // and never below 0, each forward jump happens once, and the steps are counted.
  bool jumped_to_new_header = false;
  bool jumped_to_end = false;
  for (int step = 0; step < fmt::kMaxScanSteps; ++step) {
    if (candidate < 0 || size - candidate < fmt::kProbeSize) return false;
    uint8_t probe[fmt::kDosHeaderSize];
    stream_->Seek(static_cast<int32_t>(candidate));
    stream_->ReadRaw(probe, fmt::kProbeSize);
    int64_t next = -1;
    if (HasMagic(probe, fmt::kHeaderMagic)) {
      base = static_cast<int32_t>(candidate);
      return true;
    } else if (HasMagic(probe, fmt::kTrailerMagic)) {
      // The trailer holds the length of the whole file, itself included. Lying 100 bytes past the
      // base it holds 100 + kTrailerSize, so the sum leads back to the base.
      next = candidate + fmt::kTrailerSize - int64_t{GetU32(probe + 4)};
    } else if (HasMagic(probe, fmt::kSkipMagic)) {
      next = candidate - fmt::kSkipBack;
    } else if (HasMagic(probe, fmt::kDebugMagic)) {
      next = candidate - int64_t{GetU32(probe + 4)};
    } else if (HasMagic(probe, fmt::kNewExeMagic)) {
      if (jumped_to_end) return false;
      jumped_to_end = true;
      // Tries the place where a trailer would lie if a resource file ended the stream.
      candidate = size - fmt::kTrailerSize;
      continue;
    } else if (HasMagic(probe, fmt::kDosExeMagic)) {
      if (jumped_to_new_header || size - candidate < fmt::kDosHeaderSize) return false;
      jumped_to_new_header = true;
      // Continues right after the probe bytes just read, so no Seek is needed.
      stream_->ReadRaw(probe + fmt::kProbeSize, fmt::kDosHeaderSize - fmt::kProbeSize);
      candidate = GetU16(probe + fmt::kNewHeaderField);
      continue;
    } else {
      return false;
    }
    if (next >= candidate || next < 0) return false;
    candidate = next;
  }
  return false;
}

void tResourceFile::ReadIndex() {
  // Flush writes the magic and the trailer's offset first; the index position follows at 8.
  stream_->Seek(base_ + 8);
  const uint32_t index_position = stream_->ReadU32();
  // Added in 64 bits, since a stored position can be as large as 2^32 - 1; the cast below relies
  // on the check against the stream size.
  const int64_t index_at = int64_t{base_} + index_position;
  if (index_position < fmt::kHeaderSize || index_at > stream_->GetSize())
    stream_->RaiseException(stReadError, 0);
  index_position_ = static_cast<int32_t>(index_position);
  stream_->Seek(static_cast<int32_t>(index_at));
  const int16_t count = stream_->ReadI16();
  // Limit and delta are read only to pass over them; the index keeps the values given in the
  // constructor.
  stream_->ReadI16();  // Limit
  stream_->ReadI16();  // Delta
  if (count < 0) stream_->RaiseException(stReadError, 0);
  // Asks for the least room that count entries and the final byte can take, before any record is
  // allocated.
  stream_->CheckRemaining(int64_t{count} * fmt::kMinEntrySize + 1);
  for (int i = 0; i < count; ++i) {
    auto* entry = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
    if (entry == nullptr) throw std::bad_alloc();
    try {
      entry->Position = stream_->ReadU32();
      entry->Size = stream_->ReadU32();
      entry->Key[0] = stream_->ReadU8();
      // The length byte is at most 255, so the text fits the 256-byte key.
      stream_->ReadRaw(entry->Key + 1, entry->Key[0]);
      // Every item lies in the data area; anything else would be read from the wrong bytes.
      if (entry->Position < fmt::kHeaderSize ||
          int64_t{entry->Position} + entry->Size > index_position_)
        stream_->RaiseException(stReadError, 0);
    } catch (...) {
      std::free(entry);
      throw;
    }
    // The stored order need not be ours: each entry goes to its place. A repeated key keeps
    // the first entry.
    if (index_->Insert(entry) < 0) std::free(entry);
  }
  stream_->ReadU8();  // Duplicates
}

// Moves the label from the index into label_, so it is not listed among the items. Without a label
// item, or with another tag in it, label_ stays null.
void tResourceFile::LoadLabel() {
  int at = 0;
  Entry* entry = Find(fmt::kLabelKey, at);
  if (entry == nullptr) return;
  // Copied because AtFree below releases the entry. With the index at 500, a label at 420 of 80
  // bytes moves index_position_ back to 420.
  const uint32_t position = entry->Position;
  // Only a label right before the index is overwritten by the next Flush; one anywhere else
  // stays as dead space, so no other item can be written over.
  if (int64_t{position} + entry->Size == index_position_)
    index_position_ = static_cast<int32_t>(position);
  index_->AtFree(at);
  stream_->Seek(static_cast<int32_t>(base_ + int64_t{position}));
  std::string tag;
  stream_->ReadShortStr(tag);
  if (tag != fmt::kLabelTag) return;
  auto label = std::make_unique<tResourceLabel>();
  label->Numbers[0] = stream_->ReadI32();
  label->Numbers[1] = stream_->ReadI32();
  std::string text;
  for (ShortStr& s : label->Strings) {
    stream_->ReadShortStr(text);
    s.Assign(text);
  }
  label_ = std::move(label);
}

// Lookup
// -------------------------------------------------------------------------------------------

tResourceFile::Entry* tResourceFile::Find(std::string_view key, int& index) const {
  // When the key is missing, index receives the place where it belongs, which IntPut and PutFrom
  // hand to AtInsert.
  KeyBuffer k(key);
  if (!index_->Search(k.bytes, index)) return nullptr;
  return static_cast<Entry*>(index_->At(index));
}

void tResourceFile::KeyAt(int index, std::string& key) const {
  key = KeyOf(static_cast<const Entry*>(index_->At(index))->Key);
}

bool tResourceFile::Exist(std::string_view key) const {
  int at = 0;
  return Find(key, at) != nullptr;
}

tSObject* tResourceFile::Get(std::string_view key, const TMetaClass* expected) {
  int at = 0;
  const Entry* entry = Find(key, at);
  if (entry == nullptr) return nullptr;
  // Positions are relative to the base. The entry's size is not used here: the stream's Get
  // decides how far it reads.
  stream_->Seek(static_cast<int32_t>(base_ + int64_t{entry->Position}));
  return stream_->Get(expected);
}

// Changes ----------------------------------------------------------------------------------------

tResourceFile::Entry* tResourceFile::NewEntry(std::string_view key) {
  auto* entry = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  if (entry == nullptr) throw std::bad_alloc();
  KeyBuffer k(key);
  std::memcpy(entry->Key, k.bytes, sizeof(entry->Key));
  return entry;
}

// Appends the object, or with as_object false the whole content of a stream, and then points the
// entry at it. An existing entry changes only after the write succeeds, so on failure the key
// still names its old bytes.
void tResourceFile::IntPut(std::string_view key, tSObject* object, bool as_object) {
  int at = 0;
  Entry* entry = Find(key, at);
  const bool inserted = entry == nullptr;
  if (inserted) {
    entry = NewEntry(key);
    try {
      index_->AtInsert(at, entry);
    } catch (...) {
      std::free(entry);
      throw;
    }
  }
  const int32_t start = index_position_;
  try {
    stream_->Seek(base_ + start);
    if (as_object) {
      stream_->Put(object);
    } else {
      auto& source = dynamic_cast<tStream&>(*object);
      // Throws when the object is not a stream; the handler below then takes a new entry out
      // again.
      source.Seek(0);
      stream_->CopyFrom(source, source.GetSize());
    }
  } catch (...) {
    // The write may already have destroyed the stored index, so a Flush is due even after a
    // failure. Bytes written so far are left as dead space; max keeps the data area from
    // shrinking.
    modified_ = true;
    index_position_ = std::max(start, stream_->GetPos() - base_);
    if (inserted) index_->AtFree(at);
    throw;
  }
  modified_ = true;
  index_position_ = stream_->GetPos() - base_;
  entry->Position = static_cast<uint32_t>(start);
  // Starting at 300 and ending at 350 gives a size of 50.
  entry->Size = static_cast<uint32_t>(index_position_ - start);
}

void tResourceFile::Delete(std::string_view key) {
  int at = 0;
  // A missing key leaves modified_ alone, so it causes no rewrite.
  if (Find(key, at) == nullptr) return;
  index_->AtFree(at);
  modified_ = true;
}

void tResourceFile::DeleteAll() {
  // index_position_ stays, so later items still go behind the bytes of the deleted ones.
  index_->FreeAll();
  modified_ = true;
}

void tResourceFile::PutFrom(tResourceFile& source, std::string_view source_key,
                            std::string_view key) {
  // The target is deleted first, so a missing source item ends with the key gone.
  Delete(key);
  int at = 0;
  const Entry* from = source.Find(source_key, at);
  if (from == nullptr) return;
  const uint32_t position = from->Position;
  const uint32_t size = from->Size;
  // Only the insertion place is wanted: at still holds the place of the source key.
  Find(key, at);
  Entry* entry = NewEntry(key);
  try {
    index_->AtInsert(at, entry);
  } catch (...) {
    std::free(entry);
    throw;
  }
  const int32_t start = index_position_;
  try {
    // Copies the stored bytes as they are, without building the object.
    source.stream_->Seek(static_cast<int32_t>(source.base_ + int64_t{position}));
    stream_->Seek(base_ + start);
    stream_->CopyFrom(*source.stream_, static_cast<int32_t>(size));
  } catch (...) {
    modified_ = true;
    index_position_ = std::max(start, stream_->GetPos() - base_);
    index_->AtFree(at);
    throw;
  }
  modified_ = true;
  index_position_ = stream_->GetPos() - base_;
  entry->Position = static_cast<uint32_t>(start);
  entry->Size = size;
}

void tResourceFile::SetLabel(const tResourceLabel& label) {
  label_ = std::make_unique<tResourceLabel>(label);
  modified_ = true;
}

// Writing
// ------------------------------------------------------------------------------------------

void tResourceFile::WriteLabel() {
  int at = 0;
  if (label_ == nullptr || Find(fmt::kLabelKey, at) != nullptr) return;
  Entry* entry = NewEntry(fmt::kLabelKey);
  try {
    index_->AtInsert(at, entry);
  } catch (...) {
    std::free(entry);
    throw;
  }
  // Written at the end of the data, the label lies right before the index, which is where
  // LoadLabel can take its space back.
  const int32_t start = index_position_;
  try {
    stream_->Seek(base_ + start);
    // LoadLabel reads the same order: tag, two numbers, strings.
    stream_->WriteStr(fmt::kLabelTag);
    stream_->WriteI32(label_->Numbers[0]);
    stream_->WriteI32(label_->Numbers[1]);
    for (const ShortStr& s : label_->Strings) stream_->WriteStr(s.view());
  } catch (...) {
    // index_position_ has not moved, so a repeated Flush writes over the partial label.
    index_->AtFree(at);
    throw;
  }
  index_position_ = stream_->GetPos() - base_;
  entry->Position = static_cast<uint32_t>(start);
  entry->Size = static_cast<uint32_t>(index_position_ - start);
}

// The field order must match ReadIndex. index_position_ is not advanced, so the next put goes over
// this index.
void tResourceFile::WriteIndex() {
  stream_->Seek(base_ + index_position_);
  stream_->WriteI16(index_->Count());
  stream_->WriteI16(index_->Limit());
  stream_->WriteI16(index_->Delta());
  for (int i = 0; i < index_->Count(); ++i) {
    const auto* entry = static_cast<const Entry*>(index_->At(i));
    stream_->WriteU32(entry->Position);
    stream_->WriteU32(entry->Size);
    stream_->WriteStr(KeyOf(entry->Key));
  }
  stream_->WriteU8(0);  // Duplicates
}

void tResourceFile::Flush() {
  if (!modified_) return;
  // The label comes before the index because it adds an entry and moves index_position_.
  WriteLabel();
  WriteIndex();
  // With the index at 500 taking 120 bytes, the trailer lies at 620: the header gets 620 and 500,
  // the trailer 620 + kTrailerSize.
  const uint32_t trailer = static_cast<uint32_t>(stream_->GetPos() - base_);
  stream_->WriteRaw(fmt::kTrailerMagic.data(), fmt::kTrailerMagic.size());
  stream_->WriteU32(trailer + fmt::kTrailerSize);
  // The header goes last, so it names the new index only once that is written. An exception on the
  // way leaves modified_ set, and the next Flush tries again.
  stream_->Seek(base_);
  stream_->WriteRaw(fmt::kHeaderMagic.data(), fmt::kHeaderMagic.size());
  stream_->WriteU32(trailer);
  stream_->WriteU32(static_cast<uint32_t>(index_position_));
  stream_->Flush();
  modified_ = false;
}

tStream* tResourceFile::SwitchTo(tStream* stream, bool pack) {
  // The file will begin at the new stream's current position, so the caller has to place it first.
  const int32_t new_base = stream->GetPos();
  int32_t new_index_position = index_position_;
  if (pack) {
    // New positions go to the entries only once every item has been copied.
    std::vector<uint32_t> positions(static_cast<size_t>(index_->Count()));
    stream->Seek(new_base + fmt::kHeaderSize);
    for (int i = 0; i < index_->Count(); ++i) {
      const auto* entry = static_cast<const Entry*>(index_->At(i));
      // The first two items, of 40 and 60 bytes, get kHeaderSize and kHeaderSize + 40, whatever
      // gaps lay between them.
      positions[static_cast<size_t>(i)] = static_cast<uint32_t>(stream->GetPos() - new_base);
      stream_->Seek(static_cast<int32_t>(base_ + int64_t{entry->Position}));
      stream->CopyFrom(*stream_, static_cast<int32_t>(entry->Size));
    }
    new_index_position = stream->GetPos() - new_base;
    for (int i = 0; i < index_->Count(); ++i)
      static_cast<Entry*>(index_->At(i))->Position = positions[static_cast<size_t>(i)];
  } else {
    stream_->Seek(base_);
    // Takes the header and data area with their gaps, so the entries' positions stay valid. The
    // old index is left behind.
    stream->CopyFrom(*stream_, index_position_);
  }
  // Reached only when the copying succeeded; until here the object still works on the old stream.
  // The caller takes over the returned one, and modified_ makes the next Flush write index and
  // header to the new one.
  tStream* old = stream_;
  stream_ = stream;
  base_ = new_base;
  index_position_ = new_index_position;
  modified_ = true;
  return old;
}

void tResourceFile::Pack() {
  // Saved because SwitchTo replaces base_. The items pass through a temporary stream, so the
  // rewrite never reads from the stream it is filling.
  const int32_t old_base = base_;
  Owned<tStream> fresh(new tTempStream(""));
  // If this throws, fresh still owns the temporary stream and the file stays in the old one.
  tStream* old = SwitchTo(fresh.get(), true);
  tStream* temp = fresh.release();  // the file goes on in it now
  // Only the resource file is rewritten: bytes before its base (an executable it is
  // appended to) stay.
  try {
    old->Seek(old_base);
    // Cuts at old_base and leaves the position there, so the second SwitchTo gives the file its
    // former base.
    old->Truncate();
    temp = SwitchTo(old, true);
  } catch (...) {
    // The file goes on in the temporary stream, which holds all of it.
    FreeQuietly(old);
    throw;
  }
  // SwitchTo returned the temporary stream, which nothing uses now. Index and header are still to
  // be written by Flush.
  DisposeObject(temp);
}

}  // namespace core
