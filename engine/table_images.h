// A table's images in the shared page cache: its constant part (data file then associator)
// cached whole in "CRP", and its record images ".ZDR" cached page by page in "PPool". The
// table attaches them to its files with tDBFile::SetCacheImage; reads served from the cache
// are announced as "1FKK1LAEB" through the context's user-info handler.
#ifndef ENGINE_TABLE_IMAGES_H_
#define ENGINE_TABLE_IMAGES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "engine/page_cache.h"

namespace engine {

// Sends "1FKK1LAEB" through the user-info handler of `context`.
void NotifyCacheReadEvent(tContext& context, const void* table, int32_t kind, uint32_t bytes);

// True for a name on another machine: a universal name (two leading delimiters), or one on a
// network file system of the mount table.
bool IsRemotePath(const std::string& name);

// Selectors of the files of a constant image.
inline constexpr uint32_t kSelAssoc = 1;
inline constexpr uint32_t kSelData = 2;

class tTabConstImage : public tSmallObjectImage {
 public:
  // The files stay the table's; limits in KB as the start record gives them.
  tTabConstImage(tCRDictionary& dictionary, const std::string& table_name, tDBFile& data,
                 tDBFile& assoc, uint32_t image_limit_kb, uint32_t pool_limit_kb,
                 const void* handle);

  bool IsRemoteData() override { return IsRemotePath(table_name_); }
  uint32_t TotalDataSize() override { return data_length_ + assoc_length_; }
  void SetAData(uint8_t*) override {}
  bool FillCache(uint8_t* data) override;
  void CreateId(std::string& name, std::string& key) override;
  bool CanUpLoad() override;
  int32_t DoRead(uint32_t selector, uint32_t position, uint32_t count, void* buffer) override;
  void NotifyCacheRead(uint32_t bytes) override;

  uint32_t DataLength() const { return data_length_; }
  uint32_t AssocLength() const { return assoc_length_; }

 private:
  std::string table_name_;
  tDBFile& data_;
  tDBFile& assoc_;
  uint32_t data_length_ = 0;
  uint32_t assoc_length_ = 0;
  uint32_t image_limit_kb_;
  uint32_t pool_limit_kb_;
  const void* handle_;
};

class tZDRImage : public tPagedObjectImage {
 public:
  // `images_end`: where the record images end, by the saved log state in a transaction and
  // the current one otherwise.
  tZDRImage(tCRDictionary& dictionary, const std::string& table_name, tDBFile& zdr,
            std::function<uint32_t()> images_end, const void* handle);

  uint32_t GetObjectSize() override { return images_end_(); }
  uint32_t IsPageDirty(uint32_t address) override;
  void NotifyCacheRead(uint32_t bytes) override;
  // The table opens its files anew after giving them up; null while they are closed.
  void SetFile(tDBFile* zdr) { zdr_ = zdr; }

 private:
  tDBFile* zdr_;
  std::function<uint32_t()> images_end_;
  const void* handle_;
};

// An index's segment array (S first keys of K bytes, at `start` in the associator) cached
// whole in "IRP". `decipher` turns the stored bytes into keys (null: stored plainly).
class tIndexRefImage : public tSmallObjectImage {
 public:
  tIndexRefImage(tCRDictionary& dictionary, const std::string& table_name, uint32_t key_number,
                 tDBFile& assoc, uint32_t start, uint32_t size,
                 std::function<void(uint8_t*, uint32_t)> decipher, const void* handle);

  bool IsRemoteData() override { return IsRemotePath(table_name_); }
  uint32_t TotalDataSize() override { return size_; }
  void SetAData(uint8_t*) override {}
  bool FillCache(uint8_t* data) override;
  void CreateId(std::string& name, std::string& key) override;
  void NotifyCacheRead(uint32_t bytes) override;

 private:
  std::string table_name_;
  uint32_t key_number_;
  tDBFile& assoc_;
  uint32_t start_;
  uint32_t size_;
  std::function<void(uint8_t*, uint32_t)> decipher_;
  const void* handle_;
};

// Reads a file's bytes at `position` without the cache and without moving its kept position.
int32_t ReadAround(tDBFile& file, uint32_t position, uint32_t count, void* buffer);

}  // namespace engine

#endif  // ENGINE_TABLE_IMAGES_H_
