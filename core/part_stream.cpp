// The part stream: reads through the base at the part's own position, bounds at the part's
// end, and the operations a read-only window refuses.
#include "core/part_stream.h"

#include <algorithm>
#include <cstdint>

#include "core/format.h"
#include "core/log_hook.h"

namespace core {

// Maps positions counted from 0 onto a fixed stretch of a base stream by adding start_ to what
// callers pass and subtracting it from what they get back. The part keeps its own place in
// absolute_, so a read borrows the base's position and then returns it. Writing and truncating
// raise.
VT_DEFINE_CLASS(tPartStream, tStream, 0)

tPartStream::tPartStream(tStream* base, int32_t size, int32_t start) : tStream(1), base_(base) {
  if (base == nullptr) Raise(ELog(EError("tPartStream.Create: основной поток не определён."), 1));
  // The sum is 64-bit, so start + size cannot wrap, and a negative size shows up as end < start.
  // Start 100 with size 50 needs a base of at least 150 bytes.
  const int64_t end = int64_t{start} + size;
  const int32_t base_size = base->GetSize();
  if (start < 0 || start > base_size || end > base_size || end < start)
    RaiseException(stInitError, 0);
  start_ = start;
  end_ = static_cast<int32_t>(end);
  part_size_ = size;
  absolute_ = start;
  size_ = size;
}

void tPartStream::Read(void* buffer, uint16_t count) {
  const int32_t saved = base_->GetPos();
  try {
    if (saved != absolute_) base_->Seek(absolute_);
    const int32_t position = absolute_ - start_;
    if (int64_t{position} + count > part_size_) {
      LogPrintLn(Format("%d, %d, %d", position, int{count}, part_size_));
      RaiseException(stReadError, 0);
    }
    base_->Read(buffer, count);
    // Reached only after a successful read, so a failed one leaves the part's position unchanged.
    absolute_ = base_->GetPos();
  } catch (...) {
    base_->Seek(saved);
    throw;
  }
  base_->Seek(saved);
}

void tPartStream::Seek(int32_t position) {
  // A position beyond the part's end is accepted here; the next read raises.
  absolute_ =
      static_cast<int32_t>(std::min<int64_t>(int64_t{start_} + std::max(position, 0), INT32_MAX));
  tStream::Seek(position);
}

void tPartStream::Reset() {
  base_->Reset();
  absolute_ = std::clamp(absolute_, start_, end_);
}

void tPartStream::Write(const void*, uint16_t) {
  RaiseException(stWriteError, 0);
}

void tPartStream::Truncate() {
  RaiseException(stError, 0);
}

void tPartStream::Lock(int32_t offset, int32_t count) {
  base_->Lock(start_ + offset, count);
}

void tPartStream::Unlock(int32_t offset, int32_t count) {
  base_->Unlock(start_ + offset, count);
}

void tPartStream::GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) {
  base_->GetAddrParam(start_ + position, rec, count);
}

}  // namespace core
