// Named-item files: tResFile reads and writes a file in the layout of a Windows 32-bit
// resource file (drawn in core/res_format.h), whose items each have a type, a name and data;
// the project configuration file is one, its items holding object streams (type 55).
//
// The items are read once when the object is made; changes go to a work copy and reach the
// file only at Flush, which writes the whole new file beside the old one and puts it in place
// only when it is complete.
#ifndef CORE_NAMED_ITEM_FILE_H_
#define CORE_NAMED_ITEM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/object_stream.h"

namespace core {

// One item in memory. Types and names are CP866 short strings; an ordinal is the four
// characters FF FF and its number's two bytes (OrdinalName).
struct tResItem {
  uint8_t Type[256];
  uint32_t DataPosition;  // in the work stream
  uint32_t DataSize;
  uint32_t HeaderSize;
  uint8_t Block[16];  // data version, memory flags, language, version, characteristics
  uint8_t Name[256];

  std::string_view TypeText() const;
  std::string_view NameText() const;
};
static_assert(sizeof(tResItem) == 540);

// The short-string form of an ordinal type or name.
std::string OrdinalName(uint16_t number);
// Whether a type or name is an ordinal, and which.
bool IsOrdinalName(std::string_view name, uint16_t* number = nullptr);

class tResFile : public tSObject {
  VT_CLASS(tResFile)
 public:
  // Reads the items of the file in `stream`, which is owned from the call on (freed when
  // reading fails) and wrapped in a cache of one 16384-byte page. Direct: the file itself is
  // the work stream and is only read. Otherwise the whole file is first copied to a new
  // temporary file in the current directory, the work stream.
  // A nil stream raises the logged EError "Ошибка инициализации ресурсного файла: некорректный
  // поток"; a damaged file or a repeated name the logged EError "Ошибка инициализации
  // ресурсного файла.\rФайл %s." (without the file part when the stream is no file).
  tResFile(tStream* stream, bool direct);
  // Flush when not direct and modified, then free the streams and the lists; the rest is
  // freed when Flush raises.
  void Done() override;
  ~tResFile() override;

  // The work stream at the item's data, nil when there is no item of that name (case-blind).
  tStream* GetLoad(std::string_view name);
  // The work stream at its end, where the caller writes the item's new data; the item is made
  // when missing. FinishStore must follow.
  tStream* GetStore(std::string_view type, std::string_view name);
  // The item's data is what the caller wrote since GetStore; the file is marked modified.
  void FinishStore(std::string_view name);
  void Delete(std::string_view name);
  // When modified, writes the whole file anew: to a new file beside a named file, which then
  // replaces it; into the stream itself otherwise. A failure leaves the old file as it was,
  // the object still modified, and raises.
  void Flush();

  int Count() const { return items_->Count(); }
  const tResItem& ItemAt(int index) const;
  // Nil when absent.
  const tResItem* Find(std::string_view name) const;
  const tStringCollection& TypeNames() const { return *types_; }
  bool Direct() const { return direct_; }
  bool Modified() const { return modified_; }
  tStream* WorkStream() const { return work_; }

 private:
  void ReadItems();
  // Reads a type or a name.
  std::string ReadName(tStream& stream);
  void AddTypeName(std::string_view type);
  // Writes the file's image into `target` from its position 0; the new data positions go to
  // `positions`, item by item.
  void WriteImage(tStream& target, std::vector<uint32_t>& positions);
  // Through a new file beside the named file, which then takes its place.
  void FlushNamedFile();
  // Into the stream itself, after the image was built in memory.
  void FlushStream();
  // The new image is in place; `positions` are its items' data positions.
  void Installed(const std::vector<uint32_t>& positions);
  // Opens the named file again after it was replaced.
  void ReopenFile();
  tResItem* FindItem(std::string_view name, int& index) const;
  [[noreturn]] void RaiseInitError();
  void FreeOwned();

  tStream* work_ = nullptr;
  tStream* file_ = nullptr;
  bool direct_ = false;
  bool modified_ = false;
  tStringCollection* types_ = nullptr;
  tNRCollection* items_ = nullptr;
  // The file's name and open mode when the stream is a file stream; empty otherwise.
  std::string file_name_;
  uint16_t file_mode_ = 0;
};

}  // namespace core

#endif  // CORE_NAMED_ITEM_FILE_H_
