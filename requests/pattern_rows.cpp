// The wildcard matching here is the engine's for the masks it takes (literals and "*" on text
// fields under 256 bytes, letters folded by the core's CP866 table); other masks, wide fields
// and sets not held as a few record numbers go to the engine's selection.
#include "requests/pattern_rows.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "core/strings.h"
#include "engine/engine.h"

namespace requests {

namespace {

// More rows than this are cheaper through the engine's own filter.
constexpr size_t kDirectRows = 8;
// From this width on, masks match words and float inside the value.
constexpr uint32_t kWordAwareWidth = 256;
// The engine's stored type of text fields (their width is their length).
constexpr uint8_t kEngineText = 0;

// The characters that make a mask more than literals and stars.
constexpr std::array<bool, 256> kNotSimple = [] {
  std::array<bool, 256> table{};
  for (uint8_t c : {'?', '|', '^', '/', '\0'}) table[c] = true;
  return table;
}();

bool SimplePattern(std::string_view pattern) {
  for (char c : pattern)
    if (kNotSimple[static_cast<uint8_t>(c)]) return false;
  return true;
}

// The longest mask compiled here; a longer one (a run of stars) goes to the engine.
constexpr size_t kMaskRoom = 2 * kWordAwareWidth;
// A record read here in place; a longer one is read into the heap.
constexpr size_t kRecordRoom = 1024;

// The mask as the engine compiles it for values of `length` bytes: upper case, repeated stars
// as one, a star after a mask shorter than the value. False when no value can match.
bool Compile(std::string_view pattern, uint32_t length, char (&out)[kMaskRoom], size_t& size) {
  size = 0;
  size_t fixed = 0;
  bool star = false;
  for (char c : pattern) {
    const char up = core::UpCase(c);
    if (up == '*') {
      if (size > 0 && out[size - 1] == '*') continue;
      star = true;
    } else {
      ++fixed;
    }
    out[size++] = up;
  }
  if (size < length && (size == 0 || out[size - 1] != '*')) {
    out[size++] = '*';
    star = true;
  }
  return fixed <= length && (size == length || star);
}

// An empty value matches nothing; otherwise the mask's pieces, as core::MatchStarPieces takes
// them, case ignored.
bool Match(std::string_view mask, const uint8_t* v, const uint8_t* end) {
  return v != end && core::MatchStarPieces(mask, v, end, true);
}

}  // namespace

tRowsPattern TestPatternOnRows(dblayer::tSAB* set, int field, std::string_view pattern) {
  if (set == nullptr || field < 1 || !SimplePattern(pattern) || pattern.size() >= kMaskRoom)
    return tRowsPattern::kUndecided;
  engine::tReqResult* result = set->Result();
  engine::tTableHandle handle = set->TableHandle();
  if (result == nullptr || handle == nullptr || *handle == nullptr) return tRowsPattern::kUndecided;
  if (!result->IsBitSet() || !result->sparse || (result->flags & engine::kResInMemory) == 0 ||
      result->members.size() > kDirectRows || result->row_count != result->members.size())
    return tRowsPattern::kUndecided;
  // The rows are read as the set's snapshot sees them, or not at all.
  auto* photo = dynamic_cast<engine::tPhoto*>(result->snapshot.get());
  engine::tTab& table = **handle;
  if (photo == nullptr || photo->table != &table || field > table.Elements()) return tRowsPattern::kUndecided;
  const engine::tElemDetail& detail = table.Detail(field);
  if (detail.kind != engine::kElemField || detail.type != kEngineText) return tRowsPattern::kUndecided;
  // A text's last byte is its terminating zero; masks look at the bytes before it.
  if (detail.length < 1 || detail.length - 1 >= kWordAwareWidth) return tRowsPattern::kUndecided;
  const uint32_t length = detail.length - 1;
  char mask[kMaskRoom];
  size_t mask_size = 0;
  const bool can_match = Compile(pattern, length, mask, mask_size);
  uint8_t room[kRecordRoom];
  std::vector<uint8_t> heap;
  uint8_t* record = room;
  if (table.RecordLength() > kRecordRoom) {
    heap.resize(table.RecordLength());
    record = heap.data();
  }
  size_t matched = 0;
  // One entry into the engine for all the rows: its handle checks are made once.
  const int32_t read = engine::ZnEntry([&]() -> int32_t {
    if ((table.State() & engine::kTsRestricted) != 0) return -engine::kZnForbidden;
    for (uint32_t number : result->members) {
      if (const engine::tZnResult rc = engine::amReadRecordIn(table, *photo, number, record); rc < 0) return rc;
      const uint8_t* value = engine::ElementValue(table, field, record);
      if (can_match && Match(std::string_view(mask, mask_size), value, value + length)) ++matched;
    }
    return 0;
  });
  // A row the snapshot cannot give is the engine's to judge.
  if (read < 0) return tRowsPattern::kUndecided;
  if (matched == result->members.size()) return tRowsPattern::kEveryRow;
  if (matched == 0) return tRowsPattern::kNoRow;
  return tRowsPattern::kUndecided;
}

}  // namespace requests
