// A table with a constant part of random records (loaded and indexed the way a pack leaves
// it) and a random change log, and the model of its live records to compare searches against.
#ifndef TESTS_ENGINE_SEARCH_FIXTURE_H_
#define TESTS_ENGINE_SEARCH_FIXTURE_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/byte_order.h"
#include "engine/cipher.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/search_condition.h"
#include "engine/search_support.h"
#include "engine/table_format.h"
#include "engine/table_log_internal.h"
#include "tests/engine/table_fixture.h"

namespace engine::testing {

// NAME text 10 (key with duplicates), CODE long word (unique key), QTY long int (no key).
struct Rec {
  std::string name;
  uint32_t code = 0;
  int32_t qty = 0;
  bool operator==(const Rec&) const = default;
};
inline constexpr int kName = 1, kCode = 2, kQty = 3;
inline constexpr uint32_t kRecLen = 3 + 10 + 4 + 4;

inline std::vector<uint8_t> RecordBytes(uint32_t number, const Rec& r) {
  std::vector<uint8_t> b(kRecLen, ' ');
  PutU24(b.data(), number);
  std::memcpy(b.data() + 3, r.name.data(), std::min<size_t>(r.name.size(), 10));
  PutU32(b.data() + 13, r.code);
  PutU32(b.data() + 17, static_cast<uint32_t>(r.qty));
  return b;
}

class SearchTest : public TableTest {
 protected:
  void TearDown() override {
    for (tTableHandle& h : handles_) amTableClose(h);
    TableTest::TearDown();
  }

  Rec RandomRec(std::mt19937& g) {
    static const char* const kNames[] = {"apple", "Apple", "berry", "ёжик",  "ЁЖИК", "кот",
                                         "Кот",   "mango", "melon", "zebra", "",     "a"};
    Rec r;
    r.name = kNames[g() % std::size(kNames)];
    r.code = next_code_++ * 3 + g() % 3;
    r.qty = static_cast<int32_t>(g() % 21) - 10;
    return r;
  }

  // A table `name` with `n` random records in its constant part, then `changes` random
  // additions, changes and deletions in its change log; `model` gets the live records.
  tTableHandle Build(const std::string& name, uint32_t n, int changes, uint32_t seed,
                     std::map<uint32_t, Rec>& model) {
    std::mt19937 g(seed);
    tTableHandle h = nullptr;
    EXPECT_EQ(
        amTableCreate(Path(name), "", "", h,
                      {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2), Field("QTY", 7, 4)}, 0, ""),
        0);
    model.clear();
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= n; ++i) {
      model[i] = RandomRec(g);
      records.push_back(RecordBytes(i, model[i]));
    }
    EXPECT_EQ(LoadConstPart(**h, records), 0) << ErrorName();
    amTableClose(h);
    EXPECT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0) << ErrorName();
    handles_.push_back(h);
    tTab& t = **h;
    for (int i = 0; i < changes; ++i) Change(t, g, model);
    return h;
  }

  void Change(tTab& t, std::mt19937& g, std::map<uint32_t, Rec>& model) {
    const int kind = static_cast<int>(g() % 3);
    if (kind == 0 || model.empty()) {
      Rec r = RandomRec(g);
      std::vector<uint8_t> b = RecordBytes(0, r);
      ASSERT_GT(amLogAppend(t, 0, b.data()), 0);
      model[ReadRecNum(b.data())] = r;
      return;
    }
    auto it = model.begin();
    std::advance(it, g() % model.size());
    if (kind == 1) {
      Rec r = RandomRec(g);
      r.code = it->second.code;  // a unique key stays unique
      std::vector<uint8_t> b = RecordBytes(it->first, r);
      ASSERT_GT(amLogAppend(t, it->first, b.data()), 0);
      it->second = r;
    } else {
      ASSERT_EQ(amLogAppend(t, it->first, nullptr), 0);
      model.erase(it);
    }
  }

  // The record numbers of a bit-set result.
  static std::set<uint32_t> Numbers(tReqResult& r) {
    std::set<uint32_t> out;
    const std::vector<uint8_t> bits = LoadRows(r);
    for (uint32_t n = 0; n < bits.size() * 8; ++n)
      if (TestBit(bits, n)) out.insert(n);
    return out;
  }
  static std::string Padded(const std::string& s) {
    std::string v = s;
    v.resize(10, ' ');
    return v;
  }

  std::vector<tTableHandle> handles_;
  uint32_t next_code_ = 1;
};

}  // namespace engine::testing

#endif  // TESTS_ENGINE_SEARCH_FIXTURE_H_
