// Writing and reading tagged values and the stored properties of persistent objects.
#include "core/filer.h"

namespace core::Objects2 {

namespace {

// Values are converted to and from a tagged little-endian byte form, independent of the host's
// byte order. Saving and loading both run the object's own DefineProperties: the writer's
// DefineProperty emits a name and value, while the reader's reacts just to the name that
// ReadProperties has read. property_ and handled_ carry that name and the outcome between the two
// reader methods. A typed read that meets another tag steps back and skips the value found there,
// which keeps the stream on a value boundary.
void PutLE(uint8_t* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The result is not sign-extended; ReadInteger does that by casting to the signed type of the
// stored width.
uint32_t GetLE(const uint8_t* in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

// tWriter --------------------------------------------------------------------------------------

void tWriter::DefineProperty(std::string_view name, const ReadProc&, const WriteProc& write,
                             bool has_data) {
  // A property without data leaves no trace, not even its name, so on loading its read procedure
  // is not called.
  if (!has_data || !write) return;
  WriteStr(name);
  write(*this);
}

void tWriter::WriteValue(tValueType value) {
  auto b = static_cast<uint8_t>(value);
  WriteBuffer(&b, 1);
}

void tWriter::WriteInteger(int32_t value) {
  uint8_t b[5];
  int size;
  if (value >= -128 && value <= 127) {
    b[0] = vaInt8;
    size = 1;
  } else if (value >= -32768 && value <= 32767) {
    b[0] = vaInt16;
    size = 2;
  } else {
    b[0] = vaInt32;
    size = 4;
  }
  // The low bytes of the two's complement form are enough: -2 is stored as tag 2 and FE, 300 as
  // tag 3 and 2C 01.
  PutLE(b + 1, static_cast<uint32_t>(value), size);
  WriteBuffer(b, size + 1);
}

void tWriter::WriteString(std::string_view text) {
  if (text.size() < 256) {
    uint8_t head[2] = {vaString, static_cast<uint8_t>(text.size())};
    WriteBuffer(head, 2);
  } else {
    // 255 is the most a one-byte length can hold; 256 characters get tag 12 and the length bytes
    // 00 01 00 00.
    uint8_t head[5] = {vaLString};
    PutLE(head + 1, static_cast<uint32_t>(text.size()), 4);
    WriteBuffer(head, 5);
  }
  WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void tWriter::WriteStr(std::string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  auto n = static_cast<uint8_t>(text.size());
  WriteBuffer(&n, 1);
  WriteBuffer(text.data(), n);
}

// The end of list is what stops ReadProperties. A property name must not be empty, since its
// length byte 0 would read as that end.
void tWriter::WriteProperties(tPersistent& instance) {
  instance.DefineProperties(*this);
  WriteListEnd();
}

// tReader --------------------------------------------------------------------------------------

void tReader::DefineProperty(std::string_view name, const ReadProc& read, const WriteProc&, bool) {
  // Once a property is handled, a later definition of the same name in the same pass is ignored.
  if (handled_ || !read || name != property_) return;
  handled_ = true;
  read(*this);
}

tValueType tReader::ReadValue() {
  uint8_t b = 0;
  ReadBuffer(&b, 1);
  return static_cast<tValueType>(b);
}

// Peeks by reading and moving back one byte, so the stream must allow its position to be set.
tValueType tReader::NextValue() {
  tValueType v = ReadValue();
  SetPosition(GetPosition() - 1);
  return v;
}

// The caller has already taken the tag, and SkipValue needs it to know how long the payload is.
void tReader::StepBackAndSkip() {
  SetPosition(GetPosition() - 1);
  SkipValue();
}

int32_t tReader::ReadInteger() {
  uint8_t b[4];
  switch (ReadValue()) {
    case vaInt8:
      ReadBuffer(b, 1);
      return static_cast<int8_t>(b[0]);
    case vaInt16:
      ReadBuffer(b, 2);
      return static_cast<int16_t>(GetLE(b, 2));
    case vaInt32:
      ReadBuffer(b, 4);
      return static_cast<int32_t>(GetLE(b, 4));
    default:
      StepBackAndSkip();
      return 0;
  }
}

std::string tReader::ReadString() {
  uint8_t b[4];
  uint32_t n = 0;
  switch (ReadValue()) {
    case vaString:
      ReadBuffer(b, 1);
      n = b[0];
      break;
    case vaLString:
      ReadBuffer(b, 4);
      n = GetLE(b, 4);
      break;
    default:
      StepBackAndSkip();
      return {};
  }
  // The stream says how much is there; a length beyond it is a read error, not an allocation.
  if (static_cast<int64_t>(n) > static_cast<int64_t>(stream_.GetSize()) - GetPosition())
    stream_.IOError(StreamErrorClass::kStream, "Ошибка ввода-вывода (чтение потока)");
  std::string text(n, '\0');
  ReadBuffer(text.data(), static_cast<int32_t>(n));
  return text;
}

std::string tReader::ReadStr() {
  uint8_t n = 0;
  ReadBuffer(&n, 1);
  std::string text(n, '\0');
  ReadBuffer(text.data(), n);
  return text;
}

void tReader::ReadListBegin() {
  if (ReadValue() != vaList) StepBackAndSkip();
}

void tReader::ReadListEnd() {
  if (ReadValue() != vaNull) StepBackAndSkip();
}

void tReader::SkipValue() {
  uint8_t b[10];
  switch (ReadValue() & 0x7F) {
    case vaList:
      while (!EndOfList()) SkipValue();
      // EndOfList just looked at the closing tag; this takes it.
      ReadValue();
      break;
    case vaInt8:
      ReadBuffer(b, 1);
      break;
    case vaInt16:
      ReadBuffer(b, 2);
      break;
    case vaInt32:
      ReadBuffer(b, 4);
      break;
    case vaExtended:
      ReadBuffer(b, 10);
      break;
    case vaString:
    case vaIdent:
      ReadStr();
      break;
    case vaBinary:
    case vaLString: {
      ReadBuffer(b, 4);
      uint32_t n = GetLE(b, 4);
      // Added in 64 bits so that a huge stored length cannot wrap round. The check against the
      // stream size comes before the narrowing to int32_t.
      int64_t end = static_cast<int64_t>(GetPosition()) + n;
      if (end > stream_.GetSize())
        stream_.IOError(StreamErrorClass::kStream, "Ошибка ввода-вывода (чтение потока)");
      SetPosition(static_cast<int32_t>(end));
      break;
    }
    case vaSet:
      while (!ReadStr().empty()) {
      }
      break;
    default:  // end of list, false, true and unknown tags carry nothing
      break;
  }
}

void tReader::ReadProperties(tPersistent& instance) {
  while (!EndOfList()) {
    property_ = ReadStr();
    handled_ = false;
    instance.DefineProperties(*this);
    // Without the skip, the bytes of an unclaimed value would be read as the next property name.
    if (!handled_) SkipValue();
  }
  ReadListEnd();
  property_.clear();
}

}  // namespace core::Objects2
