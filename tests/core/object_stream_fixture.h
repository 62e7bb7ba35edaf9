// Object-stream tests: a byte vector as a stream (optionally addressable in pages, to drive
// the block copy), a fixture with the object-stream units started, and a few stored classes.
#ifndef TESTS_CORE_OBJECT_STREAM_FIXTURE_H_
#define TESTS_CORE_OBJECT_STREAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/collections.h"
#include "core/named_events.h"
#include "core/object_stream.h"
#include "core/stream_registry.h"
#include "runtime_fixture.h"

namespace core::testing_support {

using Bytes = std::vector<uint8_t>;

class VectorStream : public tStream {
 public:
  // `page` 0: not addressable; else GetAddrParam hands out memory in pages of that many bytes.
  explicit VectorStream(Bytes bytes = {}, uint16_t page = 0, uint16_t elem_size = 1)
      : tStream(elem_size), bytes_(std::move(bytes)), page_(page) {
    size_ = static_cast<int32_t>(bytes_.size() / elem_size);
  }

  void Read(void* buffer, uint16_t count) override {
    ++reads;
    if (int64_t{position_} + count > size_) RaiseException(stReadError, 0);
    std::memcpy(buffer, bytes_.data() + size_t(position_) * elem_size_, size_t(count) * elem_size_);
    position_ += count;
  }
  void Write(const void* buffer, uint16_t count) override {
    ++writes;
    Grow(position_ + count);
    std::memcpy(bytes_.data() + size_t(position_) * elem_size_, buffer, size_t(count) * elem_size_);
    position_ += count;
  }
  void Truncate() override {
    size_ = position_;
    bytes_.resize(size_t(size_) * elem_size_);
  }
  void GetAddrParam(int32_t position, tAddrParam& rec, int32_t count) override {
    rec = tAddrParam();
    if (page_ == 0) return;
    Grow(position + count);
    if (position >= size_) return;
    rec.Offset = static_cast<uint16_t>(position % page_);
    rec.Available =
        static_cast<uint16_t>(std::min<int32_t>(page_ - position % page_, size_ - position));
    rec.Address = bytes_.data() + position;
  }

  const Bytes& bytes() const { return bytes_; }
  int reads = 0;
  int writes = 0;

 private:
  void Grow(int32_t elements) {
    if (elements <= size_) return;
    size_ = elements;
    bytes_.resize(size_t(size_) * elem_size_);
  }

  Bytes bytes_;
  uint16_t page_;
};

// A stored number.
class TestItem : public tSObject {
  VT_CLASS(TestItem)
 public:
  TestItem() = default;
  explicit TestItem(int32_t v) : value(v) {}
  void Store(tStream& s) override { s.WriteI32(value); }
  void Load(tStream& s) override { value = s.ReadI32(); }
  int32_t value = 0;
};

class ObjectStreamTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
    InitObjectStreams();
    InitCollections();
    RegisterType(TestItem::StaticClass());
  }
  void TearDown() override {
    DoneObjectStreams();
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }

  // The status of the stream error `f` raises; 0 when it raises none.
  template <class F>
  static int StatusOf(F&& f) {
    try {
      f();
    } catch (const EStreamException& e) {
      return e.Status();
    }
    return 0;
  }
};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes ShortText(std::string_view s) {
  return Cat({{static_cast<uint8_t>(s.size())}, Text(s)});
}
// The header of a graph without references.
inline const Bytes kPlainHeader = {0xD4, 0x02, 0x96, 0x49, 0, 0, 0, 0};

}  // namespace core::testing_support

#endif  // TESTS_CORE_OBJECT_STREAM_FIXTURE_H_
