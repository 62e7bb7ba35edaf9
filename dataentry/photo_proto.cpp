// The messages of the image application, written and read field by field.
#include "dataentry/photo_proto.h"

#include <cstring>

#include "platform/utf8.h"

namespace dataentry {

namespace {

// Turns the image application's records into bytes and back. tWireWriter appends fields to a body
// and Framed puts the length in front; on the other side ReadFrameLength checks that length and
// tWireReader takes the fields off the body in the same order. The reader does not stop at a bad
// field: it keeps the first fault and yields zeros or empty strings, so a record may be used only
// after End has returned true.
bool WellFormedUtf8(std::string_view s) {
  while (!s.empty()) {
    const platform::Utf8Char c = platform::DecodeUtf8(s);
    // A zero character is refused as well, so no accepted string can be cut short where it is
    // later used as a C string.
    if (c.length == 0 || c.code == 0) return false;
    s.remove_prefix(c.length);
  }
  return true;
}

}  // namespace

// Lowest byte first whatever the machine's own order: 258 is written as 02 01 00 00.
tWireWriter& tWireWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) body_.push_back(char(uint8_t(v >> (8 * i))));
  return *this;
}

tWireWriter& tWireWriter::F64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) body_.push_back(char(uint8_t(bits >> (8 * i))));
  return *this;
}

// The length counts bytes, not characters.
tWireWriter& tWireWriter::Str(std::string_view s) {
  U32(uint32_t(s.size()));
  body_.append(s);
  return *this;
}

tWireWriter& tWireWriter::Setup(const tPhotoSetup& s) { return U32(s.ConvertToJpeg).U32(s.Quality); }

// The order of the fields is the format itself; a change here needs the same change in
// tWireReader::Params.
tWireWriter& tWireWriter::Params(const tVimoraParams& p) {
  return U32(p.Permissions)
      .Str(p.Caption)
      .Str(p.DescriptionFile)
      .Str(p.Table)
      .Str(p.KeyField)
      .Str(p.ListFile)
      .Str(p.LogFolder)
      .Str(p.Exchange);
}

tWireWriter& tWireWriter::Action(const tVimoraActionInfo& a) {
  return U32(a.Action).U32(a.Key).Str(a.FileName).Str(a.Note).U32(a.Kind).U32(a.Unused).F64(a.DateTime);
}

tWireWriter& tWireWriter::Export(const tVimoraExportInfo& e) {
  return U32(e.Kind).U32(e.Key).U32(e.Time).U32(e.Success).U32(e.Count).Str(e.FileName);
}

// The length leaves out its own four bytes: a body holding just the number 7 goes out as 04 00 00
// 00 07 00 00 00.
std::string tWireWriter::Framed() const {
  tWireWriter w;
  w.U32(uint32_t(body_.size()));
  return w.body_ + body_;
}

// Each read passes through here, so a fault set anywhere blocks all later reads. The piece
// returned is a view into the caller's body, not a copy.
bool tWireReader::Take(size_t n, std::string_view* out) {
  if (!fault_.empty()) return false;
  if (rest_.size() < n) {
    fault_ = "сообщение обрезано";
    rest_ = {};
    return false;
  }
  *out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

// A 0 may be a value sent or the sign of a failed read; Failed or End tells them apart.
uint32_t tWireReader::U32() {
  std::string_view b;
  if (!Take(4, &b)) return 0;
  uint32_t v = 0;
  // Starts from the last byte, which is the highest: 02 01 00 00 gives 258 again.
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[size_t(i)]);
  return v;
}

double tWireReader::F64() {
  std::string_view b;
  if (!Take(8, &b)) return 0;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | uint8_t(b[size_t(i)]);
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string tWireReader::Str() {
  const uint32_t n = U32();
  if (Failed()) return {};
  // Checked before the bytes are taken, so an overlong claim is reported as such and not as a cut
  // message.
  if (n > kMaxPhotoString) {
    fault_ = "слишком длинная строка";
    return {};
  }
  std::string_view b;
  if (!Take(n, &b)) return {};
  if (!WellFormedUtf8(b)) {
    fault_ = "строка не в кодировке UTF-8";
    return {};
  }
  return std::string(b);
}

tPhotoSetup tWireReader::Setup() {
  tPhotoSetup s;
  s.ConvertToJpeg = U32();
  s.Quality = U32();
  return s;
}

tVimoraParams tWireReader::Params() {
  tVimoraParams p;
  p.Permissions = U32();
  p.Caption = Str();
  p.DescriptionFile = Str();
  p.Table = Str();
  p.KeyField = Str();
  p.ListFile = Str();
  p.LogFolder = Str();
  p.Exchange = Str();
  return p;
}

tVimoraActionInfo tWireReader::Action() {
  tVimoraActionInfo a;
  a.Action = U32();
  a.Key = U32();
  a.FileName = Str();
  a.Note = Str();
  a.Kind = U32();
  a.Unused = U32();
  a.DateTime = F64();
  return a;
}

tVimoraExportInfo tWireReader::Export() {
  tVimoraExportInfo e;
  e.Kind = U32();
  e.Key = U32();
  e.Time = U32();
  e.Success = U32();
  e.Count = U32();
  e.FileName = Str();
  return e;
}

// Bytes left over count as a fault too, but an earlier fault is kept, since it explains more.
bool tWireReader::End(std::string* why) {
  if (fault_.empty() && !rest_.empty()) fault_ = "лишние байты в конце сообщения";
  if (fault_.empty()) return true;
  if (why != nullptr) *why = fault_;
  return false;
}

bool ReadFrameLength(std::string_view four_bytes, uint32_t* length, std::string* why) {
  tWireReader r(four_bytes);
  *length = r.U32();
  if (r.Failed()) {
    *why = "сообщение обрезано";
    return false;
  }
  // A body starts with a four-byte slot number, so 4 is the shortest length accepted and 3 is
  // refused.
  if (*length < 4 || *length > kMaxPhotoMessage) {
    *why = "неверная длина сообщения";
    return false;
  }
  return true;
}

}  // namespace dataentry
