// Resource files of objects: tResourceFile keeps stored objects in one stream, each under a
// key, with an index after the data and a small header in front (drawn in
// core/resource_file_format.h). The same layout may sit at the end of a larger file, such as
// an executable; opening looks for it from the stream's position.
//
// Changes live in the stream and in the in-memory index until Flush (explicit, or when the
// object is freed) writes index, trailer and header. One thread; the class takes no locks.
#ifndef CORE_RESOURCE_FILE_H_
#define CORE_RESOURCE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/collections.h"
#include "core/object_stream.h"
#include "core/short_strings.h"

namespace core {

// What kind of document a resource file is. The report-form writer sets both numbers to 2
// and uses string 0 for the producer, 1 for the kind ("Отчетная форма"), 2 for a version text
// and 5 for the project name.
struct tResourceLabel {
  int32_t Numbers[2] = {0, 0};
  ShortStr Strings[7];
};

class tResourceFile : public tSObject {
  VT_CLASS(tResourceFile)
 public:
  // Opens the resource file found at or after the stream's position, or an empty one based
  // there when none is found. Owns the stream from the call on (it is freed when opening
  // fails). A nil stream raises the logged EError "Некорректный поток при создании
  // ресурсного файла"; a damaged index raises the stream's read error.
  explicit tResourceFile(tStream* stream);
  // Flush, then free the index, the label and the stream; the rest is freed when Flush
  // raises.
  void Done() override;
  ~tResourceFile() override;

  // Index entries; the label's entry is not counted once the file was opened, but is after a
  // Flush of this object.
  int Count() const { return index_->Count(); }
  // The key of the entry at the index, in key order.
  void KeyAt(int index, std::string& key) const;
  bool Exist(std::string_view key) const;
  // The stored object (the caller owns it), nil when the key is absent; with `expected`, a
  // stored class that is not it or a descendant raises status -5 unmade (tStream::Get).
  tSObject* Get(std::string_view key, const TMetaClass* expected = nullptr);

  // Stores the object under the key, replacing an older item of that key.
  void Put(std::string_view key, tSObject* object) { IntPut(key, object, true); }
  // With as_object false the object is a stream whose whole content is stored as the item.
  // The file is marked modified even when writing fails; a failed write leaves the key's
  // older item in place.
  void IntPut(std::string_view key, tSObject* object, bool as_object);
  // Nothing when the key is absent. The item's bytes stay as dead space.
  void Delete(std::string_view key);
  void DeleteAll();
  // Copies the bytes of the source's item under `key`, after deleting any item of that key
  // here; nothing more when the source has no such item.
  void PutFrom(tResourceFile& source, std::string_view source_key, std::string_view key);

  // Writes label, index, trailer and header when the file was modified, then flushes the
  // stream.
  void Flush();
  // Moves the whole resource file to `stream` at its position, which becomes the new base;
  // with `pack`, item by item without dead space, else as it lies. Returns the previous
  // stream, which the caller then owns; on failure nothing changes.
  tStream* SwitchTo(tStream* stream, bool pack);
  // Rewrites the file without dead space, through a temporary file. Whatever lies in the
  // stream before the base is kept.
  void Pack();

  // Nil when the file has none (an existing file without a label of ours).
  tResourceLabel* Label() const { return label_.get(); }
  // Gives the file a label (a copy of `label`), stored by the next Flush.
  void SetLabel(const tResourceLabel& label);

  tStream* Stream() const { return stream_; }
  int32_t Base() const { return base_; }
  int32_t IndexPosition() const { return index_position_; }
  bool Modified() const { return modified_; }

 private:
  struct Entry;
  // The base where the header was found; false when there is none.
  bool FindHeader(int32_t& base);
  void ReadIndex();
  void LoadLabel();
  void WriteLabel();
  void WriteIndex();
  // The entry of the key, or nil with `index` where it would go.
  Entry* Find(std::string_view key, int& index) const;
  Entry* NewEntry(std::string_view key);
  void FreeOwned();

  tStream* stream_ = nullptr;
  bool modified_ = false;
  std::unique_ptr<tResourceLabel> label_;
  int32_t base_ = 0;
  int32_t index_position_ = 0;
  tNRCollection* index_ = nullptr;
};

}  // namespace core

#endif  // CORE_RESOURCE_FILE_H_
