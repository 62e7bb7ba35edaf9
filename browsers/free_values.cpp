// Free values of a key field.
#include "browsers/free_values.h"

#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/progress.h"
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

bool IsListedType(uint8_t type) { return type >= dblayer::ftShortInt && type <= dblayer::ftLongInt; }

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

std::vector<int> FreeValueFields(dblayer::tIARecord* record) {
  std::vector<int> fields;
  if (record == nullptr) return fields;
  for (int n = 1; n <= record->FieldNum(); ++n)
    if ((record->FieldSpecific(n) & kSpecKeyField) && IsListedType(record->FieldType(n) & 0x7F))
      fields.push_back(n);
  return fields;
}

uint32_t GetListEmpty(dblayer::tTable* table, int field, bool show) {
  dblayer::tIARecord* rec = table != nullptr ? table->Rec() : nullptr;
  const std::vector<int> fields = FreeValueFields(rec);
  if (rec == nullptr || std::find(fields.begin(), fields.end(), field) == fields.end()) {
    core::MessageBox(kMsgNoFreeValueFields, cellui::mfWarning | cellui::mfOKButton);
    return 0;
  }
  const uint8_t type = rec->FieldType(field) & 0x7F;
  // The distinct values, in the order of the numbers (not of their texts).
  std::set<int64_t> values;
  const int32_t count = table->tItemNum();
  core::Owned<core::tProgress> progress;
  if (count > kProgressAbove)
    progress.reset(core::CreateProgressWindowDef(kFreeValuesWaitTitle, kFreeValuesWaitText));
  std::string cancelled;
  for (int32_t i = 1; i <= count; ++i) {
    table->ItemGet(i);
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
  std::string text = core::Format(kFreeValuesHeading, rec->FieldName(field).c_str(),
                                  table_title.c_str()) + "\r\n";
  if (cancelled.empty()) {
    for (const std::string& line : FreeIntegerLines(type, values)) text += line + "\r\n";
  } else {
    // What the scan saw is not the whole table: no gaps are claimed from it.
    text += cancelled + "\r\n";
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
  if (rc == 0) rc = env.WriteFile(h, text.data(), text.size(), &done);
  if (rc == 0 && done != text.size()) rc = 112;
  const uint32_t closed = env.CloseFile(h);
  if (rc == 0) rc = closed;
  if (rc == 0 && show) {
    if (cellui::tWindow* w = dialogs::CreateTextWindow(kFreeValuesFile))
      dialogs::ShowWindow(w, dialogs::IsModalWindow());
  }
  return rc;
}

}  // namespace browsers
