// A table with a constant part of random records and a random change log, the model of its
// live records to compare searches against, and stand-ins for the result reader and the key
// indexes that read the table's files by brute force.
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

// Reads a record of the table as the snapshot sees it: a change-log image or a constant record.
inline void ReadRecordAt(tTab& t, uint32_t address, uint8_t* record) {
  if (address & kImageAddress) {
    ReadLogImage(t, address & 0xFFFFFF, record);
    return;
  }
  uint8_t offsets[8];
  ASSERT_EQ(amReadFile(t.File(kTfAssoc), static_cast<int32_t>(kAssocHeaderSize + 4 * (address - 1)),
                       offsets, 8),
            8);
  const uint32_t from = GetU32(offsets), to = GetU32(offsets + 4);
  std::vector<uint8_t> packed(to - from);
  ASSERT_EQ(amReadFile(t.File(kTfData), static_cast<int32_t>(kDataHeaderSize + from), packed.data(),
                       static_cast<int32_t>(packed.size())),
            static_cast<int32_t>(packed.size()));
  ASSERT_GE(
      t.CreateRecUnPacker(false)->Unpack(packed.data(), packed.data() + packed.size(), record), 0);
}

// A brute-force result reader: bit-set results through their snapshot, value arrays through
// the references in their rows.
class TestReader : public tResultReader {
 public:
  explicit TestReader(tReqResult& r) : r_(r) {}
  void OpenColumns(const uint32_t* columns, int count, int flag) override {
    cols_.assign(columns, columns + count);
    flag_ = flag;
    width_ = 0;
    for (uint32_t c : cols_) width_ += ColumnWidth(r_, c, flag_);
    rows_ = LoadRows(r_);
    at_ = 0;
    row_ = 0;
  }
  int32_t Read(void* buffer, int32_t length) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t filled = 0;
    const bool bits = r_.IsBitSet();
    const uint32_t item = bits ? 1 : r_.SrcItemLen();
    while (filled + static_cast<int32_t>(width_) <= length) {
      const uint8_t* row = nullptr;
      uint32_t number = 0;
      if (bits) {
        while (at_ < rows_.size() * 8 && !TestBit(rows_, static_cast<uint32_t>(at_))) ++at_;
        if (at_ >= rows_.size() * 8) break;
        number = static_cast<uint32_t>(at_++);
      } else {
        if (at_ + item > rows_.size()) break;
        row = rows_.data() + at_;
        at_ += item;
      }
      WriteRow(row, number, out + filled);
      filled += static_cast<int32_t>(width_);
      ++row_;
    }
    return filled;
  }

 private:
  uint32_t Reference(const uint8_t* row, uint32_t number, int table, tTab*& t) {
    t = r_.tables.at(static_cast<size_t>(table));
    if (row == nullptr) {
      uint32_t address = 0;
      EXPECT_EQ(amBuildDiffViles(*PhotoOf(r_), number, &address), 0);
      return address;
    }
    for (const tSrcElement& e : r_.elements)
      if (e.table != nullptr && e.index == table) return GetU32(row + e.offset);
    return 0;
  }
  void WriteRow(const uint8_t* row, uint32_t number, uint8_t* out) {
    for (uint32_t c : cols_) {
      const int table = static_cast<int16_t>(c >> 16), n = static_cast<int16_t>(c & 0xFFFF);
      const uint32_t w = ColumnWidth(r_, c, flag_);
      if (n == -2) {
        PutU32(out, static_cast<uint32_t>(row_));
      } else if (table < 0) {
        if (n == -1)
          std::memcpy(out, row, w);
        else
          std::memcpy(out, row + r_.elements[static_cast<size_t>(-n - 1)].offset, w);
      } else {
        tTab* t = nullptr;
        const uint32_t ref = Reference(row, number, table, t);
        if (n == -1) {
          PutU32(out, ref);
        } else if (ref == 0) {
          std::memset(out, 0, w);
        } else {
          std::vector<uint8_t> record(t->RecordLength());
          ReadRecordAt(*t, ref, record.data());
          if (n == 0 && w == 3)
            std::memcpy(out, record.data(), 3);
          else if (n == 0)
            PutU32(out, GetU24(record.data()));
          else
            std::memcpy(out, record.data() + t->Detail(n).offset, w);
        }
      }
      out += w;
    }
  }

  tReqResult& r_;
  std::vector<uint32_t> cols_;
  int flag_ = 0;
  uint32_t width_ = 0;
  std::vector<uint8_t> rows_;
  size_t at_ = 0;
  int64_t row_ = 0;
};

inline std::unique_ptr<tResultReader> MakeTestReader(tReqResult& r) {
  return std::make_unique<TestReader>(r);
}

// Key indexes of the constant part, built from its records when the table is made.
struct TestIndexes {
  struct Entry {
    std::vector<uint8_t> key;
    uint32_t number;
  };
  std::map<std::pair<const tTab*, int>, std::vector<Entry>> by_key;
};
inline TestIndexes& Indexes() {
  static TestIndexes indexes;
  return indexes;
}

class TestIndexView : public tKeyIndexView {
 public:
  TestIndexView(const std::vector<TestIndexes::Entry>& e, tCmpMethod cmp) : e_(e), cmp_(cmp) {}
  int64_t Count() override { return static_cast<int64_t>(e_.size()); }
  void Bounds(const void* key, int64_t& low, int64_t& high) override {
    low = std::partition_point(e_.begin(), e_.end(),
                               [&](const auto& x) { return cmp_(x.key.data(), key) < 0; }) -
          e_.begin();
    high = std::partition_point(e_.begin(), e_.end(),
                                [&](const auto& x) { return cmp_(x.key.data(), key) <= 0; }) -
           e_.begin();
  }
  void Scan(int64_t low, int64_t high, bool reverse) override {
    low_ = low, high_ = high, reverse_ = reverse;
    at_ = reverse ? high : low;
  }
  const uint8_t* Next(uint32_t& number) override {
    if (reverse_ ? at_ <= low_ : at_ >= high_) return nullptr;
    const auto& x = e_[static_cast<size_t>(reverse_ ? --at_ : at_++)];
    number = x.number;
    return x.key.data();
  }

 private:
  const std::vector<TestIndexes::Entry>& e_;
  tCmpMethod cmp_;
  int64_t low_ = 0, high_ = 0, at_ = 0;
  bool reverse_ = false;
};

inline std::unique_ptr<tKeyIndexView> OpenTestIndex(tTab& t, int element) {
  auto it = Indexes().by_key.find({&t, element});
  if (it == Indexes().by_key.end()) return nullptr;
  return std::make_unique<TestIndexView>(it->second, t.Detail(element).key_compare);
}

class SearchTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    SetResultReaderFactory(MakeTestReader);
    SetKeyIndexOpener(OpenTestIndex);
  }
  void TearDown() override {
    for (tTableHandle& h : handles_) amTableClose(h);
    Indexes().by_key.clear();
    SetKeyIndexOpener(nullptr);
    SetResultReaderFactory(nullptr);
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
    EXPECT_EQ(amTableCreate(Path(name), "", "", h,
                            {Field("NAME", 0, 10, 1), Field("CODE", 8, 4, 2), Field("QTY", 7, 4)},
                            kOmShared, ""),
              0);
    amTableClose(h);
    model.clear();
    std::vector<uint8_t> data, asso(kAssocHeaderSize + 4 * (n + 1) + 3 * kKeyHeadSize, 0);
    WriteAssocHeader({n, 3, true}, asso.data());
    tZDTRecUnPacker packer({{0, 10}, {8, 4}, {7, 4}}, nullptr, false);
    std::vector<uint8_t> packed(packer.MaxPacked());
    for (uint32_t i = 1; i <= n; ++i) {
      model[i] = RandomRec(g);
      PutU32(&asso[kAssocHeaderSize + 4 * (i - 1)], static_cast<uint32_t>(data.size()));
      const size_t len = packer.Pack(RecordBytes(i, model[i]).data(), packed.data());
      data.insert(data.end(), packed.begin(), packed.begin() + len);
    }
    PutU32(&asso[kAssocHeaderSize + 4 * n], static_cast<uint32_t>(data.size()));
    Write(File(name, kTfAssoc), asso);
    tDataHeader dh;
    dh.storage = kStoreTrim;
    dh.record_length = kRecLen;
    dh.records = n;
    Write(File(name, kTfData), BuildDataFile(dh, data));
    std::vector<uint8_t> log = Read(File(name, kTfLog));
    tLogState s;
    s.total = n;
    WriteLogHeader(s, log.data());
    Write(File(name, kTfLog), log);
    EXPECT_EQ(amTableOpen(Path(name), "", "", h, kOmShared), 0);
    handles_.push_back(h);
    tTab& t = **h;
    for (int e : {kName, kCode}) {
      auto& entries = Indexes().by_key[{&t, e}];
      for (const auto& [number, rec] : model) {
        const std::vector<uint8_t> b = RecordBytes(number, rec);
        const tElemDetail& d = t.Detail(e);
        entries.push_back({{b.begin() + d.offset, b.begin() + d.offset + d.length}, number});
      }
      const tCmpMethod cmp = t.Detail(e).key_compare;
      std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return cmp(a.key.data(), b.key.data()) < 0;
      });
    }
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
