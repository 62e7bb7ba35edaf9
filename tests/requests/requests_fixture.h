// The requests' tests: the project services' fixture with the requests' units started, a memory
// stream to write into, and helpers for stored bytes.
#ifndef TESTS_REQUESTS_REQUESTS_FIXTURE_H_
#define TESTS_REQUESTS_REQUESTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "requests/requests.h"
#include "tests/project/project_fixture.h"

namespace requests::testing {

using Bytes = std::vector<uint8_t>;

class RequestsTest : public project::testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    InitRequests();
  }
  void TearDown() override {
    DoneRequests();
    ProjectTest::TearDown();
  }

  static core::Owned<core::tStream> MemoryStream(const Bytes& bytes = {}) {
    core::Owned<core::tStream> s(new core::tRamStream(1, 4096));
    if (!bytes.empty()) s->WriteRaw(bytes.data(), bytes.size());
    s->Seek(0);
    return s;
  }
  static Bytes Contents(core::tStream& s) {
    Bytes bytes(static_cast<size_t>(s.GetSize()));
    s.Seek(0);
    if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
    return bytes;
  }
  // The bytes Put writes for the object, the graph's 8-byte head included.
  static Bytes Stored(core::tSObject* object) {
    core::Owned<core::tStream> s = MemoryStream();
    s->Put(object);
    return Contents(*s);
  }
  // The object Get reads from the bytes; the caller owns it.
  template <class T>
  static core::Owned<T> Loaded(const Bytes& bytes) {
    core::Owned<core::tStream> s = MemoryStream(bytes);
    core::tSObject* object = s->Get();
    auto* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) core::DisposeObject(object);
    return core::Owned<T>(typed);
  }
};

// The graph head of an outermost Put with no reference table.
inline Bytes GraphHead() { return {0xD4, 0x02, 0x96, 0x49, 0, 0, 0, 0}; }
// A Put tag with the class name.
inline Bytes Named(const std::string& name) {
  Bytes b{0xFF, 0xFF, static_cast<uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes Text(const std::string& cp866) { return Bytes(cp866.begin(), cp866.end()); }

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_REQUESTS_FIXTURE_H_
