// The object stream: an abstract sequence of fixed-size elements (bytes, for every stream that
// holds objects) with a position, on which objects are written with Put and read back with
// Get, together with strings, text lines, signatures, block copies and versioned data blocks.
// The stored layout is drawn in core/object_stream_format.h; the concrete kinds of stream
// derive from tStream and implement Read, Write and Truncate.
//
// Errors raise EStreamException through the stream's virtual RaiseException, which stream
// kinds override to add their own texts. Bytes read from a stream are never trusted: a length
// that passes the end raises status -3 before anything is allocated for it.
#ifndef CORE_OBJECT_STREAM_H_
#define CORE_OBJECT_STREAM_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/short_strings.h"
#include "core/sobject.h"

namespace core {

// Stream statuses (EStreamException::Status).
inline constexpr int stOk = 0;
inline constexpr int stError = -1;          // access; also an operation the kind does not support
inline constexpr int stInitError = -2;      // initialisation
inline constexpr int stReadError = -3;      // read beyond the end
inline constexpr int stWriteError = -4;     // cannot extend; also a write to a read-only stream
inline constexpr int stGetError = -5;       // Get of an unregistered type
inline constexpr int stPutError = -6;       // Put of an unregistered type
inline constexpr int stElemSizeError = -7;  // wrong element size
inline constexpr int stSizeLimit = -8;      // the 2 GB limit

class EStreamException : public ESException {
  VT_EXCEPTION_CLASS_BODY(EStreamException, ESException)
 public:
  EStreamException(int status, std::string message, int code);
  int Status() const { return status_; }
  // An operating-system error code, or a detail such as the unregistered tag.
  int Code() const { return code_; }

 private:
  int status_ = 0;
  int code_ = 0;
};

// The text of a status, as the base stream shows it ("Чтение за концом потока." for -3).
const char* StreamStatusText(int status);

// Where the elements at a position lie in memory, for streams that hold them there; all zero
// when the stream is not addressable.
struct tAddrParam {
  uint16_t Offset = 0;     // inside the memory page, bytes
  uint16_t Available = 0;  // elements from there to the end of that page
  void* Address = nullptr;
};

// A versioned block's header as ReadVersion finds it.
struct tVersionRec {
  uint8_t Version = 0;  // 255: no block here
  int32_t End = 0;      // the position after the block's data
};

class tStream : public tSObject {
  VT_CLASS(tStream)
 public:
  explicit tStream(uint16_t elem_size = 1) : elem_size_(elem_size) {}

  uint16_t ElemSize() const { return elem_size_; }

  // The size in elements (base: the size field).
  virtual int32_t GetSize() { return size_; }
  // Raises EStreamException with the status's text; never returns, also in overrides.
  [[noreturn]] virtual void RaiseException(int status, int code);
  // Writes out what the stream holds back; may raise. Base: nothing.
  virtual void Flush() {}
  virtual int32_t GetPos() { return position_; }
  // Reads exactly `count` elements or raises.
  virtual void Read(void* buffer, uint16_t count) = 0;
  // Clamps the position into 0..size.
  virtual void Reset();
  // Negative positions are taken as 0.
  virtual void Seek(int32_t position);
  // Ends the stream at the current position.
  virtual void Truncate() = 0;
  virtual void Write(const void* buffer, uint16_t count) = 0;
  virtual void SetStreamMode(uint16_t mode) { mode_ = mode; }
  uint16_t GetStreamMode() const { return mode_; }
  // Describes the memory of the elements at `position`, first making room for `count`
  // elements there. Base: all zero (not addressable).
  virtual void GetAddrParam(int32_t position, tAddrParam& rec, int32_t count);
  // Memory handed out by GetAddrParam is about to be written. Base: nothing.
  virtual void VetlanNotify(int32_t position, int32_t count);
  // Byte-range locks; the base raises status -1.
  virtual void Lock(int32_t offset, int32_t count);
  virtual void Unlock(int32_t offset, int32_t count);

  // Objects ------------------------------------------------------------------------------------
  // Writes one object or nil. The outermost Put on a stream writes the graph header first and
  // the reference table after (core/object_graph.h).
  void Put(tSObject* object);
  // Reads one object or nil; the caller owns it. An object whose Load raises is freed.
  tSObject* Get() { return Get(std::initializer_list<const TMetaClass*>{}); }
  // The same, but a stored class that is neither `expected` nor one of its descendants raises
  // status -5 before anything is made: what a file names is never built, let alone loaded,
  // where the reader wants something else. Null takes any registered class.
  tSObject* Get(const TMetaClass* expected) { return Get(std::initializer_list<const TMetaClass*>{expected}); }
  // The same with several allowed classes (an empty list or a null entry takes any class).
  tSObject* Get(std::initializer_list<const TMetaClass*> allowed);

  // Strings and text; each raises status -7 when the element size is above 1 -----------------
  // A short string; nil writes one zero byte.
  void WriteStr(PString s);
  void WriteStr(std::string_view text);  // cut to 255 characters
  // A heap short string (the shared empty one for length 0); the caller disposes of it.
  PString ReadStr();
  void ReadShortStr(std::string& text);
  void WriteAnsiStr(std::string_view text);
  void ReadAnsiStr(std::string& text);
  // A counted C string; nil writes length 0.
  void StrWrite(const char* s);
  // A new zero-terminated string (malloc; free with std::free), nil for length 0 and when the
  // characters cannot be read.
  char* StrRead();
  // The characters only, no length.
  void WriteString(std::string_view text);
  // The characters and CR LF.
  void WriteLine(std::string_view text);
  // The characters up to CR LF (consumed, not returned); the last line may end at the end of
  // the stream. At or beyond the end raises status -3.
  void ReadLine(std::string& text);
  // A signature of up to 255 bytes.
  void SetConfigID(const void* signature, uint8_t length);
  // False when the whole stream is shorter than the signature; else whether the bytes at the
  // position equal it (they are read).
  bool CheckConfigID(const void* signature, uint8_t length);
  // The position of the first occurrence of `pattern` (not empty) in the `count` bytes from
  // `start`, read in windows of at most `buffer_size` bytes into `buffer`; -1 when absent.
  int32_t FindPos(std::string_view pattern, int32_t start, int32_t buffer_size, void* buffer,
                  int32_t count);

  // Little-endian numbers, for the Store and Load of classes (byte streams only).
  void WriteU8(uint8_t v) { WriteRaw(&v, 1); }
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);
  void WriteU64(uint64_t v);
  void WriteI16(int16_t v) { WriteU16(static_cast<uint16_t>(v)); }
  void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
  void WriteI64(int64_t v) { WriteU64(static_cast<uint64_t>(v)); }
  void WriteBool(bool v) { WriteU8(v ? 1 : 0); }
  // A 10-byte real, as its 10 bytes.
  void WriteExtended(long double v);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  uint64_t ReadU64();
  int16_t ReadI16() { return static_cast<int16_t>(ReadU16()); }
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64() { return static_cast<int64_t>(ReadU64()); }
  bool ReadBool() { return ReadU8() != 0; }
  long double ReadExtended();
  // Bytes of any length, in pieces of at most 65535 (byte streams only).
  void WriteRaw(const void* buffer, size_t length);
  void ReadRaw(void* buffer, size_t length);
  // Raises status -3 unless `length` bytes remain after the position.
  void CheckRemaining(int64_t length);

  // Blocks -------------------------------------------------------------------------------------
  // Copies `count` elements from the source's position to this stream's position.
  void CopyFrom(tStream& source, int32_t count);
  // The general copy; the element sizes must be equal (else status -7).
  void MoveFrom(tStream& source, int32_t destination, int32_t count, int32_t source_position);

 protected:
  // Raises status -7 unless the stream holds bytes.
  void NeedByteElements();

  uint16_t elem_size_ = 1;
  int32_t size_ = 0;      // elements
  int32_t position_ = 0;  // elements
  uint16_t mode_ = 0;
};

// A compact length followed by the characters.
void WriteString(tStream& stream, std::string_view text);
void ReadString(tStream& stream, std::string& text);

// 32-bit lengths, done in pieces of at most 65535.
void StreamReadLargeBlock(tStream& stream, void* buffer, int32_t length);
void StreamWriteLargeBlock(tStream& stream, const void* buffer, int32_t length);

// The versioned data block. A Store writes PrepareDataWrite, its data, then CommitDataWrite
// with its current version; a Load calls ReadVersion, reads the versions it knows (255: data
// written before the class used blocks) and seeks to the end of any other.
int32_t PrepareDataWrite(tStream& stream);
// Writes the header at `start`. A block longer than 65535 bytes raises status -4 with the
// length as code: its length would not fit the header.
void CommitDataWrite(tStream& stream, int32_t start, uint8_t version);
// Version 255 and end = the start, with the position unchanged, when fewer than five bytes
// remain or they are not a block header; otherwise the stored version and end, the position
// after the header.
void ReadVersion(tStream& stream, tVersionRec& version);

// One object of class T (or a descendant) or nil; anything else raises status -5 unmade.
template <class T>
T* GetAs(tStream& stream) {
  tSObject* object = stream.Get(T::StaticClass());
  if (object == nullptr) return nullptr;
  if (auto* typed = dynamic_cast<T*>(object)) return typed;
  DisposeObject(object);  // a class claiming T's metaclass without being T: refuse it too
  stream.RaiseException(stGetError, 0);
  return nullptr;
}

}  // namespace core

#endif  // CORE_OBJECT_STREAM_H_
