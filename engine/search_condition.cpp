// Search conditions and the change-log cursors of searches.
#include "engine/search_condition.h"

#include <algorithm>
#include <cstring>

#include "core/case_tables.h"
#include "engine/byte_order.h"
#include "engine/cipher.h"
#include "engine/db_file.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/key_compare.h"
#include "engine/runtime.h"
#include "engine/table_format.h"

namespace engine {

namespace {

constexpr int kBadCondition = 49;
constexpr int kBadValue = 50;
constexpr int kNotText = 38;

// The data word of a test is the address of its tSearchData, put there by SetCondition. The object
// must therefore stay where it is for as long as its tests are used.
const tSearchData& SD(intptr_t data) {
  return *reinterpret_cast<const tSearchData*>(data);
}
int Cmp(const tSearchData& s, const void* a, const std::vector<uint8_t>& b) {
  // The tested value is the left operand, so a positive answer means it lies above the bound.
  return s.compare(a, b.data());
}

bool TwoValues(int code) {
  return code == kCondBetween || code == kCondInRange || code == kCondNotBetween ||
         code == kCondNotInRange;
}

// A text value in a buffer of the field's length filled with spaces.
std::vector<uint8_t> PadText(const void* value, uint32_t length) {
  std::vector<uint8_t> out(length, ' ');
  const auto* v = static_cast<const uint8_t*>(value);
  // Stops at the terminating zero or at the field length, whichever comes first: "AB" in a field
  // of 4 becomes "AB" and two spaces, and longer text is cut.
  for (uint32_t i = 0; i < length && v[i] != 0; ++i) out[i] = v[i];
  return out;
}

}  // namespace

int amCmpBetween(intptr_t d, const void* v) {
  // Both bounds are excluded, unlike amCmpIn_Range: with 3 and 7 this accepts 4 to 6, the range
  // test 3 to 7.
  return Cmp(SD(d), v, SD(d).low) > 0 && Cmp(SD(d), v, SD(d).high) < 0;
}
int amCmpNot_Between(intptr_t d, const void* v) {
  return !amCmpBetween(d, v);
}
int amCmpEqual(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) == 0;
}
int amCmpNot_Equal(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) != 0;
}
int amCmpGreat(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) > 0;
}
int amCmpNot_Great(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) <= 0;
}
int amCmpLess(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) < 0;
}
int amCmpNot_Less(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) >= 0;
}
int amCmpIn_Range(intptr_t d, const void* v) {
  return Cmp(SD(d), v, SD(d).low) >= 0 && Cmp(SD(d), v, SD(d).high) <= 0;
}
int amCmpNot_In_Range(intptr_t d, const void* v) {
  return !amCmpIn_Range(d, v);
}

void tSearchData::Clear() {
  empty_range = false;
  low.clear();
  high.clear();
  second_test = {};
  mask.reset();
  test = {};
  field = nullptr;
  compare = {};
  code = given_code = 0;
}

void tSearchData::SetCondition(const tTab& table, int element, const void* second,
                               const void* first, int c) {
  // Clearing first means that a call which raises leaves no test of the previous condition behind.
  Clear();
  if (c < 0 || c > kCondUser) ZnAbort(kBadCondition);
  if (first == nullptr && c != kCondAll) ZnAbort(kBadValue);
  if (second == nullptr && TwoValues(c)) ZnAbort(kBadValue);
  if (element == -2) {
    field = &PseudoElement(-2);
  } else if (element < 0 || element > table.Elements()) {
    ZnAbort(kZnBadKeyNumber);
  } else {
    field = &table.Detail(element);
  }
  compare = field->key_compare;
  // Element 0 and the pseudo element are not treated as text whatever their type: their operands
  // are taken as raw bytes, and masks are refused for them.
  const bool text = field->type == kFtText && element > 0;
  if ((c == kCondMask || c == kCondMaskNoCase) && !text) ZnAbort(kNotText);
  const uint32_t width = static_cast<uint32_t>(FieldWidth(field->type, field->length));
  // Copies the operand, so the caller's buffer need not outlive the call. Anything but text must
  // supply `width` readable bytes, as no terminator is looked for.
  auto value = [&](const void* v) {
    if (text) return PadText(v, width);
    const auto* b = static_cast<const uint8_t*>(v);
    return std::vector<uint8_t>(b, b + width);
  };
  code = given_code = c;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  if (c >= kCondBetween && c <= kCondNotLess2) {
    low = value(first);
    // `high` stays empty for conditions with one value, so only tests that use two bounds may read
    // it.
    if (TwoValues(c)) high = value(second);
  }
  switch (c) {
    case kCondBetween:
      test = {amCmpBetween, self};
      break;
    case kCondEqual:
      test = {amCmpEqual, self};
      break;
    case kCondGreat:
      test = {amCmpGreat, self};
      break;
    case kCondNotLess:
    case kCondNotLess2:
      test = {amCmpNot_Less, self};
      break;
    case kCondInRange:
      test = {amCmpIn_Range, self};
      break;
    case kCondLess:
      test = {amCmpLess, self};
      break;
    case kCondNotGreat:
    case kCondNotGreat2:
      test = {amCmpNot_Great, self};
      break;
    case kCondNotBetween:
      test = {amCmpNot_Between, self};
      break;
    case kCondNotEqual:
      test = {amCmpNot_Equal, self};
      break;
    case kCondNotInRange:
      test = {amCmpNot_In_Range, self};
      break;
    case kCondMask:
    case kCondMaskNoCase: {
      const bool no_case = c == kCondMaskNoCase;
      mask = CreateTestMask(static_cast<const char*>(first));
      mask->SetCond(static_cast<const char*>(first), width - 1, no_case ? 1 : 0);
      // A mask that begins with fixed text also gives a range. For "AB" in a width of 5, low is A,
      // B and three 0x00 bytes, and high is A, B and three 0xFF bytes.
      if (!mask->prefix.empty()) {
        const std::string& p = mask->prefix;
        low.assign(width, 0);
        high.assign(width, 0xFF);
        for (size_t i = 0; i < p.size() && i < width; ++i) {
          const uint8_t ch = static_cast<uint8_t>(p[i]);
          // Without case the bounds take the upper-case and the lower-case spelling, so in byte
          // order "Ab" and "aB" both fall between "AB" and "ab".
          low[i] = no_case ? core::UpCase(ch) : ch;
          high[i] = no_case ? core::LoCase(ch) : ch;
        }
        // The condition now counts as a range, while given_code still tells which mask was asked
        // for.
        code = kCondInRange;
        if (mask->prefix_only) {
          test = {amCmpIn_Range, self};
          break;
        }
      }
      test = mask->whole_test;
      // With case, what follows the prefix is left to check once the range holds. The range
      // without case spans more than the spellings of the prefix (in byte order "Z" lies between
      // "A" and "a"), so the whole mask is tested again.
      second_test = no_case ? mask->whole_test : mask->after_prefix;
      break;
    }
    case kCondUser: {
      tTestMethod user;
      // Here `first` is the routine itself and `second` its data word, passed back on each call;
      // neither is copied as a value, and low and high stay empty.
      user.routine = reinterpret_cast<int (*)(intptr_t, const void*)>(const_cast<void*>(first));
      user.data = reinterpret_cast<intptr_t>(second);
      test = second_test = user;
      break;
    }
    default:
      ZnAbort(kBadCondition);
  }
  // Says that no value can lie between the bounds, also for the negated conditions, which then
  // accept every value. Bounds 5 and 5 are empty when excluded but hold 5 when included, hence >=
  // here and > below. It goes by `c`, so a range made from a mask is not judged.
  if (c == kCondBetween || c == kCondNotBetween)
    empty_range = compare(low.data(), high.data()) >= 0;
  if (c == kCondInRange || c == kCondNotInRange) empty_range = compare(low.data(), high.data()) > 0;
}

// --- tMdfFilter -----------------------------------------------------------------------------

void tMdfFilter::StartScan() {
  changed_.StartScan(kScanRead, 0);
  current_ = nullptr;
}

const uint8_t* tMdfFilter::GetNext() {
  // Passes on the change-log entries whose record number is in the bit set. Record 10 is looked up
  // as bit 2 of byte 1, read singly from the array.
  while (const uint8_t* entry = changed_.GetNext()) {
    const uint32_t number = DifferToNum(entry);
    uint8_t byte = 0;
    const int32_t got = amReadPosVile(bits_, number / 8, &byte, 1);
    if (got < 0) ZnAbort(-got);  // never taken for a record outside the set
    if (got != 1) continue;      // beyond the set
    const uint8_t bit = static_cast<uint8_t>(1u << (number % 8));
    if (!(byte & bit)) continue;
    if (!keep_) {
      // Clearing the bit at its first hit delivers a record once, however many entries it has, and
      // takes it out of the set. With keep_ each of its entries is delivered and the set stays as
      // it is.
      byte &= static_cast<uint8_t>(~bit);
      if (amWritePosVile(bits_, number / 8, &byte, 1) != 1) ZnAbort(kZnIOError);
      // Keeps the count in step with the bits just cleared, and never lets it fall below 0.
      if (count_ != nullptr && *count_ > 0) --*count_;
    }
    return current_ = entry;
  }
  return current_ = nullptr;
}

// --- Change-log images ----------------------------------------------------------------------

void ReadLogImage(tTab& table, uint32_t position, uint8_t* record) {
  const uint32_t length = table.RecordLength();
  tDBFile* f = table.File(kTfImages);
  // Position 0 stands for no image, so asking for one is an error and not an empty record.
  if (f == nullptr || position == 0) ZnAbort(kZnIOError);
  const int64_t at = table.LogState().ImageOffset(position, length);
  // The mapped image is tried first and the file is read only when that fails; a short read counts
  // as failure, so a partial record is never passed on.
  if (!table.ReadImageMapped(position, record) &&
      amReadFile(f, static_cast<int32_t>(at), record, static_cast<int32_t>(length)) !=
          static_cast<int32_t>(length))
    ZnAbort(kZnIOError);
  // Both ways deliver the bytes as stored, so they are decoded once here, in place. `record` must
  // hold RecordLength() bytes.
  CryptLogRecord(record, length, amPswdAddr(&table.DataKey()));
}

tRecDiffDS::tRecDiffDS(tTab& table, std::unique_ptr<tADS> inner, std::vector<int> fields)
    : table_(table), inner_(std::move(inner)), fields_(std::move(fields)) {
  // Must count exactly what GetNext writes: 4 bytes for -1 and the field's length otherwise, so -1
  // with a 10-byte field makes an item of 14.
  for (int f : fields_) item_length_ += f == -1 ? 4 : table_.Detail(f).length;
}

void tRecDiffDS::StartScan() {
  // The buffers are sized here, so a scan has to be started before GetNext copies into them.
  item_.assign(item_length_, 0);
  record_.assign(table_.RecordLength(), 0);
  inner_->StartScan();
  current_ = nullptr;
}

// Turns each entry of the inner cursor into one item: the logged image is read whole, then the
// wanted fields are packed in the order of fields_. The same buffer is reused, so the returned
// item holds only until the next call.
const uint8_t* tRecDiffDS::GetNext() {
  const uint8_t* entry = inner_->GetNext();
  if (entry == nullptr) return current_ = nullptr;
  const uint32_t position = DifferToPos(entry);
  ReadLogImage(table_, position, record_.data());
  uint8_t* out = item_.data();
  for (int f : fields_) {
    if (f == -1) {
      // Three bytes of the log position and a fourth fixed at 1 fill the 4 bytes reserved for -1.
      PutU24(out, position);
      out[3] = 1;
      out += 4;
    } else {
      const tElemDetail& d = table_.Detail(f);
      std::memcpy(out, record_.data() + d.offset, d.length);
      out += d.length;
    }
  }
  return current_ = item_.data();
}

}  // namespace engine
