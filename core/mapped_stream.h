// A memory stream over a window (view) of a file mapped into memory, shared by every process
// that maps the same file: the engine's page cache lives in these. The stream's block is the
// fragment mapped at the moment.
#ifndef CORE_MAPPED_STREAM_H_
#define CORE_MAPPED_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_streams.h"

namespace core::Objects2 {

class tMappedFileStream : public tCustomMemoryStream {
 public:
  // Opens the file read/write, shared, created when missing; unless `keep`, as a temporary
  // file that is emptied and removed with the stream (by the last process holding it).
  tMappedFileStream(std::string_view file_name, bool keep, int32_t view_size);
  // Without a file name the mapping lives in memory only: shared by every process of this
  // user that opens it under the same mapping name, for this process alone without a name.
  // The memory goes with its last stream.
  tMappedFileStream(std::string_view file_name, int32_t view_size, uint32_t mode,
                    std::string_view mapping_name);
  ~tMappedFileStream() override;
  const char* ClassName() const override { return "tMappedFileStream"; }

  // Maps a view of `size` bytes from the start, growing the file (with zeros) when shorter.
  void SetViewSize(int32_t size);
  // Reserves mapping room beyond the view.
  void SetResSize(int32_t size);
  // Maps [position, position + length); a length of 0 maps the whole file.
  void MapFragment(int32_t position, int32_t length);
  bool GetAddrParam(int32_t position, void*& address, int32_t& length) override;
  [[noreturn]] void IOError(StreamErrorClass error_class, const std::string& message) override;

  const std::string& MappingName() const { return mapping_name_; }
  const std::string& FileName() const { return file_name_; }
  FileHandle Handle() const { return file_handle_; }
  int32_t ViewSize() const { return view_size_; }
  int32_t ReservedSize() const { return reserved_size_; }
  int32_t FragmentPosition() const { return fragment_position_; }
  int32_t FragmentSize() const { return fragment_size_; }

 private:
  bool Writable() const { return FlagsAllowWrite(mode_); }
  int64_t FileSize();
  void Unmap();
  // Makes the mapping object: the file covers `size` bytes afterwards. False when it cannot.
  bool CreateMapping(int32_t size);

  std::string mapping_name_;
  std::string file_name_;
  int32_t reserved_size_ = 0;
  int32_t view_size_ = 0;
  FileHandle file_handle_ = kInvalidHandle;
  int32_t mapping_size_ = 0;  // 0: no mapping object
  int32_t fragment_position_ = 0;
  int32_t fragment_size_ = 0;
  uint32_t mode_ = 0;
  std::unique_ptr<tFileStream> file_;
  uint8_t zero_fill_ = 1;
};

}  // namespace core::Objects2

#endif  // CORE_MAPPED_STREAM_H_
