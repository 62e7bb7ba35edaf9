// tPartStream: a read-only window onto a stretch of another object stream, for data embedded
// in a larger file. The base stream is not owned and keeps its own position across reads.
#ifndef CORE_PART_STREAM_H_
#define CORE_PART_STREAM_H_

#include <cstdint>

#include "core/object_stream.h"

namespace core {

class tPartStream : public tStream {
  VT_CLASS(tPartStream)
 public:
  // A window of `size` bytes from `start` of `base`, positioned at 0. A nil base raises the
  // logged EError; a start or end outside the base raises status -2.
  tPartStream(tStream* base, int32_t size, int32_t start);

  tStream* Base() const { return base_; }
  int32_t Start() const { return start_; }

  int32_t GetPos() override { return absolute_ - start_; }
  int32_t GetSize() override { return part_size_; }
  // Past the part's end logs the position, count and size and raises status -3; the base's
  // position is left as it was in every case.
  void Read(void* buffer, uint16_t count) override;
  void Reset() override;
  void Seek(int32_t position) override;
  // Read-only: status -4.
  void Write(const void* buffer, uint16_t count) override;
  // Read-only: status -1.
  void Truncate() override;
  void Lock(int32_t offset, int32_t count) override;
  void Unlock(int32_t offset, int32_t count) override;
  void GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) override;

 private:
  tStream* base_;
  int32_t start_ = 0;
  int32_t end_ = 0;
  int32_t part_size_ = 0;
  int32_t absolute_ = 0;
};

}  // namespace core

#endif  // CORE_PART_STREAM_H_
