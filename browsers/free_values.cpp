// Free values of a key field.
#include "browsers/free_values.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "browsers/edit_masks.h"
#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/bound_record.h"
#include "dblayer/field_types.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"

namespace browsers {

namespace {

struct IntegerRange {
  int64_t first;  // where the list starts
  int64_t largest;
};

bool IsIntegerType(uint8_t type) { return type >= dblayer::ftShortInt && type <= dblayer::ftLongInt; }
bool IsListedType(uint8_t type) { return type == dblayer::ftAsciz || IsIntegerType(type); }

// Stands below every character a mask allows: stepping it up gives the mask's first value.
constexpr char kBelowAll = '\xFF';

IntegerRange RangeOf(uint8_t type) {
  switch (type) {
    case dblayer::ftShortInt: return {-128, 127};
    case dblayer::ftByte: return {0, 255};
    case dblayer::ftInteger: return {-32767, 32767};
    case dblayer::ftWord: return {0, 65535};
    default: return {-2147483647, 2147483647};
  }
}

constexpr int kProgressAbove = 100;

// Texts as the user reads them: letters alike in either case, the bytes deciding the rest.
struct tTextOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    const int c = core::CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
  }
};

}  // namespace

bool& FreeValuesLogFresh() {
  static bool fresh = false;
  return fresh;
}

std::vector<std::string> FreeIntegerLines(uint8_t type, const std::set<int64_t>& values, size_t done) {
  const IntegerRange range = RangeOf(type);
  std::vector<std::string> lines;
  int64_t expected = range.first;
  size_t seen = 0;
  for (int64_t v : values) {
    if (seen++ == done) return lines;
    // Values below where the list starts (the type's reserved smallest) leave no gap.
    if (v > expected)
      lines.push_back(v - expected == 1 ? std::to_string(expected)
                                        : std::to_string(expected) + " - " + std::to_string(v - 1));
    if (v >= expected) expected = v + 1;
  }
  if (values.empty() || *values.rbegin() < range.largest)
    lines.push_back(std::to_string(expected) + " - ...");
  return lines;
}

std::vector<std::string> FreeTextLines(std::string_view mask, const std::vector<std::string>& values,
                                       size_t done) {
  std::vector<std::string> lines;
  std::string previous = MaskDoFormatText(mask, "", kBelowAll);
  const size_t width = previous.size();
  if (width == 0) return lines;
  auto next = [&](const std::string& v) { return IncStr(v, mask, int(v.size()), kStepUp); };
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == done) return lines;
    const std::string& text = values[i];
    std::string value = core::TrimSp(text).substr(0, width);
    value.insert(0, width - value.size(), kBelowAll);
    // Values that are one once cut to the mask leave no gap between them.
    if (value == previous) continue;
    const std::string expected = next(previous);
    if (value != expected) {
      if (value == next(expected)) {
        lines.push_back(expected);
      } else {
        const std::string bare = value.substr(std::min(value.find_first_not_of(kBelowAll), value.size()));
        lines.push_back(expected + " - " + IncStr(bare, mask, int(bare.size()), kStepDown));
      }
    }
    previous = value;
  }
  // The list closes unless the last value is the highest one; an empty table leaves every
  // value free from the first.
  if (values.empty() || previous.find_first_not_of(kBelowAll) != std::string::npos)
    lines.push_back(next(previous) + " - ...");
  return lines;
}

std::string DefaultFreeValuesMask(dblayer::tIARecord* record, int field) {
  // The stored length counts the text's closing zero.
  const size_t length = record != nullptr ? size_t(std::max<uint32_t>(record->FieldLen(field), 1) - 1) : 0;
  return ">" + std::string(std::min<size_t>(length, kFreeValuesMaskMax - 1), 'N');
}

std::vector<int> FreeValueFields(dblayer::tIARecord* record) {
  std::vector<int> fields;
  if (record == nullptr) return fields;
  for (int n = 1; n <= record->FieldNum(); ++n)
    if ((record->FieldSpecific(n) & kSpecKeyField) && IsListedType(record->FieldType(n) & 0x7F))
      fields.push_back(n);
  return fields;
}

uint32_t GetListEmpty(dblayer::tTable* table, int field, bool show, std::string_view mask) {
  dblayer::tIARecord* rec = table != nullptr ? table->Rec() : nullptr;
  const std::vector<int> fields = FreeValueFields(rec);
  if (rec == nullptr || std::find(fields.begin(), fields.end(), field) == fields.end()) {
    core::MessageBox(kMsgNoFreeValueFields, cellui::mfWarning | cellui::mfOKButton);
    return 0;
  }
  const uint8_t type = rec->FieldType(field) & 0x7F;
  const bool text = type == dblayer::ftAsciz;
  // The distinct values with the number of records holding each, in the order of the numbers
  // (not of their texts), or of the texts without their trailing blanks.
  std::map<int64_t, int32_t> numbers;
  std::map<std::string, int32_t, tTextOrder> texts;
  const int32_t count = table->tItemNum();
  core::Owned<core::tProgress> progress;
  if (count > kProgressAbove)
    progress.reset(core::CreateProgressWindowDef(kFreeValuesWaitTitle, kFreeValuesWaitText));
  for (int32_t i = 1; i <= count; ++i) {
    table->ItemGet(i);
    if (text)
      ++texts[core::TrimRightSp(rec->GetAsStringByNumber(field))];
    else
      ++numbers[rec->GetAsIntegerByNumber(field)];
  }
  // The values in order, the ratio of the records done set after each; a cancel keeps the gaps
  // below the values done and notes how far it came.
  std::vector<int32_t> holders;
  std::set<int64_t> values;
  std::vector<std::string> text_values;
  for (const auto& [v, n] : numbers) values.insert(v), holders.push_back(n);
  for (const auto& [v, n] : texts) text_values.push_back(v), holders.push_back(n);
  size_t done = holders.size();
  std::string cancelled;
  int32_t records = 0;
  for (size_t k = 0; progress != nullptr && k < holders.size(); ++k) {
    records += holders[k];
    if (!progress->UpdateRatio(float(records) / float(count))) {
      cancelled = core::Format(kFreeValuesDone, int(int64_t(records) * 100 / count));
      done = k + 1;
      break;
    }
  }
  progress.reset();
  std::string table_title;
  if (auto* own = dynamic_cast<dblayer::tSRecord*>(rec->GetOwnRecFromNum(field)))
    table_title = std::string(own->Table()->GetSubSchemaTitle());
  std::string out = core::Format(kFreeValuesHeading, rec->FieldName(field).c_str(),
                                 table_title.c_str()) + "\r\n";
  const std::vector<std::string> lines =
      text ? FreeTextLines(mask.empty() ? DefaultFreeValuesMask(rec, field) : std::string(mask),
                           text_values, done)
           : FreeIntegerLines(type, values, done);
  for (const std::string& line : lines) out += line + "\r\n";
  if (!cancelled.empty()) out += cancelled + "\r\n";

  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  mode.no_follow = true;
  mode.regular_only = true;
  mode.creation = FreeValuesLogFresh() ? platform::Creation::kCreateAlways
                                        : platform::Creation::kOpenAlways;
  platform::FileHandle h = platform::kInvalidHandle;
  uint32_t rc = env.OpenFile(kFreeValuesFile, mode, &h);
  if (rc != 0) return rc;
  int64_t end = 0;
  rc = env.SeekFile(h, 0, 2, &end);
  size_t written = 0;
  if (rc == 0) rc = env.WriteFile(h, out.data(), out.size(), &written);
  if (rc == 0 && written != out.size()) rc = 112;
  const uint32_t closed = env.CloseFile(h);
  if (rc == 0) rc = closed;
  if (rc == 0 && show) {
    if (cellui::tWindow* w = dialogs::CreateTextWindow(kFreeValuesFile))
      dialogs::ShowWindow(w, dialogs::IsModalWindow());
  }
  return rc;
}

}  // namespace browsers
