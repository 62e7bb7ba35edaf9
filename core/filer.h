// The minimal filer of the class library: tagged property values on a byte stream, and the
// stored properties of persistent objects.
//
// Stored form (little-endian): a value is a one-byte tag and its payload.
//   0 end of list        | 1 list begins    | 2 int8 (1 byte)   | 3 int16 (2) | 4 int32 (4)
//   5 extended real (10) | 6 short text: 1-byte length + chars | 7 identifier: same
//   8 false | 9 true     | 10 binary: 4-byte length + bytes     | 11 set: short texts up to an
//   empty one            | 12 long text: 4-byte length + chars
// The properties of an object: for each, its name (1-byte length + chars, no tag) and its
// value; then an end of list. Tag numbers are stored: never renumber.
#ifndef CORE_FILER_H_
#define CORE_FILER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/byte_streams.h"
#include "core/components.h"

namespace core::Objects2 {

enum tValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
};

class tReader;
class tWriter;

class tFiler : public TObject {
 public:
  explicit tFiler(tStream& stream) : stream_(stream) {}

  using ReadProc = std::function<void(tReader&)>;
  using WriteProc = std::function<void(tWriter&)>;
  // A stored property: the reader calls `read` when the property read is `name`; the writer
  // writes the name and calls `write` when `has_data`.
  virtual void DefineProperty(std::string_view name, const ReadProc& read, const WriteProc& write,
                              bool has_data) = 0;

  tStream& Stream() { return stream_; }

 protected:
  tStream& stream_;
};

class tWriter : public tFiler {
 public:
  using tFiler::tFiler;

  void DefineProperty(std::string_view name, const ReadProc& read, const WriteProc& write,
                      bool has_data) override;

  void WriteBuffer(const void* buffer, int32_t count) { stream_.WriteBuffer(buffer, count); }
  void WriteValue(tValueType value);
  // Tag 2 for -128..127, 3 for -32768..32767, else 4.
  void WriteInteger(int32_t value);
  // Tag 6 below 256 characters, else tag 12.
  void WriteString(std::string_view text);
  // A 1-byte length and the characters (at most 255), no tag.
  void WriteStr(std::string_view text);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // The object's stored properties and the end of the list.
  void WriteProperties(tPersistent& instance);
};

class tReader : public tFiler {
 public:
  using tFiler::tFiler;

  void DefineProperty(std::string_view name, const ReadProc& read, const WriteProc& write,
                      bool has_data) override;

  void ReadBuffer(void* buffer, int32_t count) { stream_.ReadBuffer(buffer, count); }
  tValueType ReadValue();
  // Looks at the next tag without taking it.
  tValueType NextValue();
  // A value of another kind is skipped and reads as 0 / empty.
  int32_t ReadInteger();
  std::string ReadString();
  std::string ReadStr();
  // A bracket that does not match is stepped back over and the value in its place skipped.
  void ReadListBegin();
  void ReadListEnd();
  bool EndOfList() { return NextValue() == vaNull; }
  // Skips one value of any kind (a list up to its end); the tag's top bit is ignored.
  void SkipValue();
  int32_t GetPosition() { return stream_.GetPosition(); }
  void SetPosition(int32_t position) { stream_.SetPosition(position); }
  // Reads the properties written by WriteProperties; unknown ones are skipped.
  void ReadProperties(tPersistent& instance);

 private:
  void StepBackAndSkip();

  std::string property_;  // the name being read
  bool handled_ = false;
};

}  // namespace core::Objects2

#endif  // CORE_FILER_H_
