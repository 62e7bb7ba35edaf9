// Display settings of a diagram and their display file.
#include "forms/show_res.h"

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "forms/reals.h"

namespace forms {

// The same type number heads the stored entry in PutShowRes and keys the registration in
// InitShowResTypes.
VT_DEFINE_CLASS(tShowRes, core::tSObject, kIdShowRes)

namespace {
// The stream flags word that creates (or empties) a file.
constexpr uint16_t kCreateFlags = 15360;
// What a presence word holds when its array follows.
constexpr uint32_t kPresent = 1;
}  // namespace

// Starts with every part present and sized by the two counts: a row of values for each series, a
// column for each position. The file name is cut to 255 characters.
tShowRes::tShowRes(uint8_t kind_, uint8_t series_, uint8_t positions_, std::string_view file_name_)
    : kind(kind_), positions(positions_), series(series_), file_name(file_name_.substr(0, 255)) {
  has_position_names = has_series_names = has_options = has_values = true;
  position_names.resize(positions);
  series_names.resize(series);
  options.resize(series);
  values.assign(series, std::vector<tShowValue>(positions));
  // The arrays have just been sized to fit, so what can fail here is a count of zero.
  if (!Valid()) core::RaiseLogged("Ошибка инициализации пдсистемы работы с диаграммой");
}

// Checks the counts, the four presence flags and the shape of the value table. The sizes of the
// name and option lists are not checked; Store copes with those that are too short.
bool tShowRes::Valid() const {
  if (series == 0 || positions == 0) return false;
  if (!has_position_names || !has_series_names || !has_options || !has_values) return false;
  if (values.size() != series) return false;
  for (const auto& row : values) {
    if (row.size() != positions) return false;
  }
  return true;
}

// The stream holds no array lengths: they follow from positions and series, which is why these
// come before the arrays. Load reads in exactly this order, so a change here needs the same change
// there.
void tShowRes::Store(core::tStream& s) {
  s.WriteU8(reserved);
  s.WriteU8(kind);
  s.WriteU8(positions);
  s.WriteU8(series);
  for (const std::string* text : {&file_name, &title, &category_axis, &value_axis}) s.WriteStr(*text);
  // Series names go before position names.
  s.WriteU32(has_series_names ? kPresent : 0);
  if (has_series_names) {
    // A list shorter than its count is filled up with empty entries, and a longer one is cut.
    // Without this Load would read the following fields out of step.
    for (uint8_t i = 0; i < series; ++i) s.WriteStr(i < series_names.size() ? series_names[i] : "");
  }
  s.WriteU32(has_position_names ? kPresent : 0);
  if (has_position_names) {
    for (uint8_t i = 0; i < positions; ++i) s.WriteStr(i < position_names.size() ? position_names[i] : "");
  }
  s.WriteU32(has_options ? kPresent : 0);
  if (has_options) {
    for (uint8_t i = 0; i < series; ++i) {
      const auto o = i < options.size() ? options[i] : std::pair<uint8_t, uint8_t>{};
      s.WriteU8(o.first);
      s.WriteU8(o.second);
    }
  }
  s.WriteU32(has_values ? kPresent : 0);
  if (has_values) {
    // Each value takes 11 bytes, the 10-byte extended real and then its type. Three series of four
    // positions make 132 bytes, written series by series.
    uint8_t entry[11];
    for (uint8_t i = 0; i < series; ++i) {
      for (uint8_t j = 0; j < positions; ++j) {
        const tShowValue v = i < values.size() && j < values[i].size() ? values[i][j] : tShowValue{};
        PutExtended(entry, v.value);
        entry[10] = v.type;
        s.WriteRaw(entry, sizeof entry);
      }
    }
  }
}

void tShowRes::Load(core::tStream& s) {
  reserved = s.ReadU8();
  kind = s.ReadU8();
  positions = s.ReadU8();
  series = s.ReadU8();
  for (std::string* text : {&file_name, &title, &category_axis, &value_axis}) s.ReadShortStr(*text);
  // Any word other than zero counts as present, though Store writes only 1.
  has_series_names = s.ReadU32() != 0;
  // An absent part leaves its list empty, which also drops whatever the object held before
  // loading.
  series_names.assign(has_series_names ? series : 0, {});
  for (std::string& name : series_names) s.ReadShortStr(name);
  has_position_names = s.ReadU32() != 0;
  position_names.assign(has_position_names ? positions : 0, {});
  for (std::string& name : position_names) s.ReadShortStr(name);
  has_options = s.ReadU32() != 0;
  options.assign(has_options ? series : 0, {});
  for (auto& o : options) {
    o.first = s.ReadU8();
    o.second = s.ReadU8();
  }
  has_values = s.ReadU32() != 0;
  values.clear();
  if (has_values) {
    // At most 255 x 255 entries; a stream that ends early raises its read error.
    values.assign(series, std::vector<tShowValue>(positions));
    uint8_t entry[11];
    for (auto& row : values) {
      for (tShowValue& v : row) {
        s.ReadRaw(entry, sizeof entry);
        v.value = GetExtended(entry);
        v.type = entry[10];
      }
    }
  }
  // The byte read above is dropped, so storing a loaded object writes 0 in its place.
  reserved = 0;
}

void PutShowRes(core::tResourceFile& file, tShowRes& settings, std::string_view key) {
  // The entry is the old numeric form: the type number, then the object's own data.
  core::Owned<core::tRamStream> bytes(new core::tRamStream(16, 4096));
  bytes->WriteU16(static_cast<uint16_t>(kIdShowRes));
  settings.Store(*bytes);
  // Writing left the position at the end; the entry is to be taken from the first byte.
  bytes->Seek(0);
  file.IntPut(key, bytes.get(), false);
}

bool OpenShowFile(std::string_view name, uint16_t flags, std::unique_ptr<tShowRes>& settings) {
  // A missing file turns a request to open into one to create, so the settings are then written,
  // not read.
  if (!core::FileExists(name)) flags = kCreateFlags;
  core::Owned<core::tResourceFile> file(new core::tResourceFile(new core::tDosStream(name, flags)));
  bool answer = false;
  if (flags == kCreateFlags) {
    // Without settings the answer is false, though the file has already been opened with the
    // creating flags.
    if (settings) {
      PutShowRes(*file, *settings, kShowResourceKey);
      answer = true;
    }
  } else {
    core::Owned<core::tSObject> got(file->Get(kShowResourceKey));
    // A missing entry or an object of another class leaves the caller's settings untouched and the
    // answer false.
    if (auto* loaded = dynamic_cast<tShowRes*>(got.get())) {
      // Ownership passes to the caller's pointer; if both kept it, the object would be deleted
      // twice.
      got.release();
      settings.reset(loaded);
      answer = true;
    }
  }
  // Writes the index and trailer; its errors reach the caller.
  core::DisposeObject(file);
  return answer;
}

void InitShowResTypes() {
  // Types stay registered for the process; a second start finds them there.
  if (core::IsRegistred(kIdShowRes, "") == nullptr) core::RegisterTypes({tShowRes::StaticClass()});
}

}  // namespace forms
