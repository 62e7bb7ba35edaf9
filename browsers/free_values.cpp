// Free values of a key field.
#include "browsers/free_values.h"

#include <algorithm>
#include <cstring>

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

std::vector<std::string> FreeIntegerLines(uint8_t type, const std::set<int64_t>& values) {
  const IntegerRange range = RangeOf(type);
  std::vector<std::string> lines;
  int64_t expected = range.first;
  for (int64_t v : values) {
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

std::vector<std::string> FreeTextLines(std::string_view mask, const std::vector<std::string>& values) {
  std::vector<std::string> lines;
  std::string previous = MaskDoFormatText(mask, "", kBelowAll);
  const size_t width = previous.size();
  if (width == 0) return lines;
  auto next = [&](const std::string& v) { return IncStr(v, mask, int(v.size()), kStepUp); };
  for (const std::string& text : values) {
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
  // The distinct values, in the order of the numbers (not of their texts), or of the texts
  // without their trailing blanks.
  std::set<int64_t> values;
  std::set<std::string, tTextOrder> texts;
  const int32_t count = table->tItemNum();
  core::Owned<core::tProgress> progress;
  if (count > kProgressAbove)
    progress.reset(core::CreateProgressWindowDef(kFreeValuesWaitTitle, kFreeValuesWaitText));
  std::string cancelled;
  for (int32_t i = 1; i <= count; ++i) {
    table->ItemGet(i);
    if (text)
      texts.insert(core::TrimRightSp(rec->GetAsStringByNumber(field)));
    else
      values.insert(rec->GetAsIntegerByNumber(field));
    if (progress != nullptr && !progress->UpdateRatio(float(i) / float(count))) {
      cancelled = core::Format(kFreeValuesDone, int(int64_t(i) * 100 / count));
      break;
    }
  }
  progress.reset();
  std::string table_title;
  if (auto* own = dynamic_cast<dblayer::tSRecord*>(rec->GetOwnRecFromNum(field)))
    table_title = std::string(own->Table()->GetSubSchemaTitle());
  std::string out = core::Format(kFreeValuesHeading, rec->FieldName(field).c_str(),
                                 table_title.c_str()) + "\r\n";
  if (cancelled.empty()) {
    const std::vector<std::string> lines =
        text ? FreeTextLines(mask.empty() ? DefaultFreeValuesMask(rec, field) : std::string(mask),
                             std::vector<std::string>(texts.begin(), texts.end()))
             : FreeIntegerLines(type, values);
    for (const std::string& line : lines) out += line + "\r\n";
  } else {
    // What the scan saw is not the whole table: no gaps are claimed from it.
    out += cancelled + "\r\n";
  }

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
  size_t done = 0;
  if (rc == 0) rc = env.WriteFile(h, out.data(), out.size(), &done);
  if (rc == 0 && done != out.size()) rc = 112;
  const uint32_t closed = env.CloseFile(h);
  if (rc == 0) rc = closed;
  if (rc == 0 && show) {
    if (cellui::tWindow* w = dialogs::CreateTextWindow(kFreeValuesFile))
      dialogs::ShowWindow(w, dialogs::IsModalWindow());
  }
  return rc;
}

}  // namespace browsers
