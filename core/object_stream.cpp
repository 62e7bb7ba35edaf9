// The object stream's base operations: errors, objects, strings, lines, numbers, block copies
// and versioned blocks.
#include "core/object_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/coding.h"
#include "core/format.h"
#include "core/object_graph.h"
#include "core/object_stream_format.h"
#include "core/owned.h"
#include "core/stream_registry.h"

namespace core {

namespace fmt = stream_format;

namespace {

// Objects nested deeper than this in one Get are refused: a crafted stream must not run the
// stack out.
constexpr int kMaxGetDepth = 1024;

// Counts the Get calls now active in this thread, over whatever streams they read, so nested loads
// that switch streams still add up to one depth.
thread_local int t_get_depth = 0;

// Raises the depth for its own lifetime; the destructor lowers it again also when an exception
// leaves the scope, so a failed load does not use up depth for later ones.
class DepthGuard {
 public:
  DepthGuard() { ++t_get_depth; }
  ~DepthGuard() { --t_get_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

EStreamException::EStreamException(int status, std::string message, int code)
    : ESException(std::move(message)), status_(status), code_(code) {}

const char* StreamStatusText(int status) {
  switch (status) {
    case stOk:
      return "Нет ошибки.";
    case stError:
      return "Ошибка доступа.";
    case stInitError:
      return "Ошибка инициализации потока.";
    case stReadError:
      return "Чтение за концом потока.";
    case stWriteError:
      return "Нельзя расширить поток.";
    case stGetError:
      return "Get для незарегистрированного типа объекта.";
    case stPutError:
      return "Put для незарегистрированного типа объекта.";
    case stElemSizeError:
      return "Размер элемента потока не соответствует необходимому.";
    case stSizeLimit:
      return "Превышение предела потока 2Гб";
    default:
      return "Неизвестная ошибка.";
  }
}

VT_DEFINE_CLASS(tStream, tSObject, 0)

void tStream::RaiseException(int status, int code) {
  std::string message = std::string("Ошибка потока: ") + StreamStatusText(status);
  // A zero code is left out of the text but still handed to the exception.
  if (code != 0)
    message += Format("(статус : %d, код : %d)", status, code);
  else
    message += Format("(статус : %d)", status);
  Raise(EStreamException(status, std::move(message), code));
}

void tStream::Reset() {
  // Brings the position back into 0..size_. This matters because Seek lets it go past the end.
  position_ = std::clamp(position_, 0, size_);
}

void tStream::Seek(int32_t position) {
  // Just the lower bound is enforced: -5 becomes 0, while a position past the end is kept and
  // shows up later, for example in CheckRemaining.
  position_ = std::max(position, 0);
}

void tStream::GetAddrParam(int32_t, tAddrParam& rec, int32_t) {
  // The base has no memory to offer and hands back a default record. MoveFrom takes an Available
  // of 0 or a null Address as "go through Read and Write".
  rec = tAddrParam();
}

// Nothing to do in the base. MoveFrom calls it with position and element count before it fills a
// stream's memory directly, as such a change bypasses Write.
void tStream::VetlanNotify(int32_t, int32_t) {}

void tStream::Lock(int32_t, int32_t) {
  RaiseException(stError, 0);
}

void tStream::Unlock(int32_t, int32_t) {
  RaiseException(stError, 0);
}

void tStream::NeedByteElements() {
  // The typed operations count in bytes, so a stream whose Read and Write count larger elements is
  // refused before anything moves.
  if (elem_size_ > 1) RaiseException(stElemSizeError, 0);
}

void tStream::CheckRemaining(int64_t length) {
  // Computed in 64 bits so that the difference cannot overflow. With the position past the end the
  // remainder is negative, and even a length of 0 raises.
  if (length > int64_t{GetSize()} - GetPos()) RaiseException(stReadError, 0);
}

// Objects --------------------------------------------------------------------------------------

void tStream::Put(tSObject* object) {
  NeedByteElements();
  int created = 0;
  // `created` carries what PrepareStore did to the commit or abandon call below; exactly one of
  // the two must get it, which is why CommitStore stands outside the try.
  PrepareStore(*this, created);
  try {
    if (object == nullptr) {
      // Null is stored as the nil tag alone, with no name or data; Get turns it back into null.
      WriteI16(fmt::kNilTag);
    } else {
      // Taken before the tag is written: AfterPut is given the place where the object's record
      // begins, not where its data ends.
      int32_t tag_position = GetPos();
      WriteI16(fmt::kNamedTag);
      // The class name goes between the tag and the object's own data, in the short string form
      // that Get reads with ReadShortStr before it can create the object.
      WriteStr(std::string_view(object->ClassName()));
      object->Store(*this);
      internal::AfterPut(*this, object, tag_position);
    }
  } catch (...) {
    internal::AbandonStore(*this, created);
    throw;
  }
  CommitStore(*this, created);
}

namespace {

// An empty list permits every class, and so does a null entry in the list; otherwise the class
// must inherit from one of those listed.
bool Allowed(const TMetaClass* cls, std::initializer_list<const TMetaClass*> allowed) {
  if (allowed.size() == 0) return true;
  for (const TMetaClass* c : allowed)
    if (c == nullptr || cls->InheritsFrom(c)) return true;
  return false;
}

}  // namespace

tSObject* tStream::Get(std::initializer_list<const TMetaClass*> allowed) {
  NeedByteElements();
  int created = 0;
  PrepareLoad(*this, created);
  tSObject* object = nullptr;
  try {
    // Tested before the guard counts this call, so 1024 nested calls pass and the 1025th raises.
    // It stands inside the try so that the prepared load is abandoned.
    if (t_get_depth >= kMaxGetDepth) RaiseException(stError, kMaxGetDepth);
    DepthGuard depth;
    int32_t tag_position = GetPos();
    int16_t tag = ReadI16();
    if (tag != fmt::kNilTag) {
      const TMetaClass* cls = nullptr;
      if (tag == fmt::kNamedTag) {
        std::string name;
        ReadShortStr(name);
        // A named tag is followed by the class name; any other non-nil tag is itself the number
        // under which the class is looked up.
        cls = FindStreamClass(name);
      } else {
        cls = FindStreamClass(tag);
      }
      // Checked before Create, so an object of a class the caller does not accept is not even
      // constructed. An unknown class passes here and ends in the same error below, through the
      // null object.
      if (cls != nullptr && !Allowed(cls, allowed)) RaiseException(stGetError, tag);
      TObject* created_object = cls ? cls->Create() : nullptr;
      // A created object that is not a tSObject cannot be loaded from a stream; it is disposed of
      // here, and the null `object` then raises.
      if (created_object != nullptr && !TryGetSObject(created_object, object))
        DisposeObject(created_object);
      if (object == nullptr) RaiseException(stGetError, tag);
      // Load may raise midway, for instance at the end of the stream; until release() this owner
      // frees the half-loaded object.
      Owned<tSObject> loading(object);
      object->Load(*this);
      internal::AfterGet(*this, object, tag_position);
      loading.release();
    }
  } catch (...) {
    internal::AbandonLoad(*this, created);
    throw;
  }
  // The commit can raise too, so the object is owned again until it succeeds. For a nil tag the
  // owner holds null and null is returned.
  Owned<tSObject> loaded(object);
  CommitLoad(*this, created);
  return loaded.release();
}

// Numbers --------------------------------------------------------------------------------------

void tStream::WriteRaw(const void* buffer, size_t length) {
  NeedByteElements();
  auto* p = static_cast<const uint8_t*>(buffer);
  // Read and Write take a 16-bit count, so longer buffers go in pieces. A length of 0 makes no
  // call, which lets StrWrite pass a null pointer with it.
  while (length > 0) {
    auto piece = static_cast<uint16_t>(std::min<size_t>(length, fmt::kWritePiece));
    Write(p, piece);
    p += piece;
    length -= piece;
  }
}

void tStream::ReadRaw(void* buffer, size_t length) {
  NeedByteElements();
  auto* p = static_cast<uint8_t*>(buffer);
  // Split like WriteRaw. A failure in a later piece leaves the earlier pieces in the buffer and
  // the stream position moved.
  while (length > 0) {
    auto piece = static_cast<uint16_t>(std::min<size_t>(length, fmt::kWritePiece));
    Read(p, piece);
    p += piece;
    length -= piece;
  }
}

namespace {

template <class T>
void PutLE(uint8_t* bytes, T v) {
  // Lowest byte first whatever the host's byte order: 0x1234 becomes 34 12.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <class T>
T GetLE(const uint8_t* bytes) {
  T v = 0;
  // Each byte is widened to T before the shift; otherwise the upper bytes of a 64-bit value would
  // be shifted out of an int.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(bytes[i]) << (8 * i);
  return v;
}

}  // namespace

void tStream::WriteU16(uint16_t v) {
  uint8_t b[2];
  PutLE(b, v);
  WriteRaw(b, sizeof b);
}

void tStream::WriteU32(uint32_t v) {
  uint8_t b[4];
  PutLE(b, v);
  WriteRaw(b, sizeof b);
}

void tStream::WriteU64(uint64_t v) {
  uint8_t b[8];
  PutLE(b, v);
  WriteRaw(b, sizeof b);
}

void tStream::WriteExtended(long double v) {
  static_assert(sizeof(long double) >= 10, "a 10-byte real is long double here");
  // The buffer has the full size of long double, which may include padding after the 10 bytes
  // stored; the padding is not written.
  uint8_t b[sizeof(long double)] = {};
  std::memcpy(b, &v, sizeof v);  // x87 extended: the first 10 bytes, little-endian
  WriteRaw(b, 10);
}

uint8_t tStream::ReadU8() {
  uint8_t v = 0;
  ReadRaw(&v, 1);
  return v;
}

uint16_t tStream::ReadU16() {
  uint8_t b[2];
  ReadRaw(b, sizeof b);
  return GetLE<uint16_t>(b);
}

uint32_t tStream::ReadU32() {
  uint8_t b[4];
  ReadRaw(b, sizeof b);
  return GetLE<uint32_t>(b);
}

uint64_t tStream::ReadU64() {
  uint8_t b[8];
  ReadRaw(b, sizeof b);
  return GetLE<uint64_t>(b);
}

long double tStream::ReadExtended() {
  // Zeroed because 10 bytes are read but sizeof(long double) bytes are copied into the value.
  uint8_t b[sizeof(long double)] = {};
  ReadRaw(b, 10);
  long double v = 0;
  std::memcpy(&v, b, sizeof v);
  return v;
}

// Strings and text -----------------------------------------------------------------------------

void tStream::WriteStr(PString s) {
  NeedByteElements();
  // A null string is stored like an empty one, as a single zero byte.
  if (s == nullptr) {
    WriteU8(0);
    return;
  }
  // s[0] is the length, so length byte and characters go out together: "abc" takes 4 bytes, 3
  // followed by the letters.
  WriteRaw(s, size_t{s[0]} + 1);
}

void tStream::WriteStr(std::string_view text) {
  NeedByteElements();
  // Longer text is cut to kShortStrMax without an error, so that the length fits its one byte.
  uint8_t length = static_cast<uint8_t>(std::min(text.size(), kShortStrMax));
  WriteU8(length);
  WriteRaw(text.data(), length);
}

PString tStream::ReadStr() {
  std::string text;
  ReadShortStr(text);
  return NewShortStr(text);
}

void tStream::ReadShortStr(std::string& text) {
  NeedByteElements();
  uint8_t length = ReadU8();
  // Checked before the resize, so a length running past the end raises with `text` unchanged.
  CheckRemaining(length);
  text.resize(length);
  ReadRaw(text.data(), length);
}

void tStream::WriteAnsiStr(std::string_view text) {
  NeedByteElements();
  // The length is stored as a signed 32-bit number, and ReadAnsiStr takes a negative one as empty.
  if (text.size() > INT32_MAX) RaiseException(stSizeLimit, 0);
  WriteI32(static_cast<int32_t>(text.size()));
  WriteRaw(text.data(), text.size());
}

void tStream::ReadAnsiStr(std::string& text) {
  NeedByteElements();
  int32_t length = ReadI32();
  text.clear();
  if (length < 1) return;
  // Keeps a damaged length from causing a huge allocation: nothing is reserved for bytes the
  // stream does not have.
  CheckRemaining(length);
  text.resize(static_cast<size_t>(length));
  for (int32_t done = 0; done < length;) {
    int32_t piece = std::min(length - done, fmt::kReadPiece);
    Read(text.data() + done, static_cast<uint16_t>(piece));
    done += piece;
  }
}

void tStream::StrWrite(const char* s) {
  NeedByteElements();
  // Null and "" are both stored as length 0, and StrRead returns null for both.
  size_t length = s ? std::strlen(s) : 0;
  if (length > 0xFFFF) RaiseException(stWriteError, 0);
  WriteU16(static_cast<uint16_t>(length));
  WriteRaw(s, length);
}

char* tStream::StrRead() {
  NeedByteElements();
  uint16_t length = ReadU16();
  if (length == 0) return nullptr;
  // Characters that cannot be read give nil; nothing is allocated for a length past the end.
  if (length > int64_t{GetSize()} - GetPos()) return nullptr;
  // One byte more for the terminator, which is not stored in the stream. The block comes from
  // malloc and so must be released with free.
  auto* s = static_cast<char*>(std::malloc(size_t{length} + 1));
  if (s == nullptr) return nullptr;
  try {
    ReadRaw(s, length);
  } catch (const EStreamException&) {
    std::free(s);
    return nullptr;
  }
  s[length] = '\0';
  return s;
}

void tStream::WriteString(std::string_view text) {
  NeedByteElements();
  WriteRaw(text.data(), text.size());
}

void tStream::WriteLine(std::string_view text) {
  WriteString(text);
  WriteString("\r\n");
}

void tStream::ReadLine(std::string& text) {
  NeedByteElements();
  text.clear();
  // Reading at the end raises instead of giving an empty line, so callers can tell the end from a
  // blank line.
  if (GetPos() >= GetSize()) RaiseException(stReadError, 0);
  char window[fmt::kLineWindow];
  bool cr_pending = false;  // the last window ended with CR
  for (;;) {
    // Windows may read beyond the line; `start` is kept so that the position can be set back to
    // just after the line end.
    int32_t start = GetPos();
    int32_t n = std::min<int32_t>(fmt::kLineWindow, GetSize() - start);
    if (n <= 0) return;  // the last line, without a line end
    Read(window, static_cast<uint16_t>(n));
    if (cr_pending && window[0] == '\n') {
      text.pop_back();  // the CR the previous window ended with
      Seek(start + 1);
      return;
    }
    // Stops one byte early because a pair is compared; a CR in the last byte is left to
    // cr_pending. With "ab\r\ncd" read at 10, the pair is found at i = 2, the text is "ab" and the
    // position becomes 14. A lone CR or LF stays in the text.
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (window[i] == '\r' && window[i + 1] == '\n') {
        text.append(window, static_cast<size_t>(i));
        Seek(start + i + 2);
        return;
      }
    }
    text.append(window, static_cast<size_t>(n));
    cr_pending = window[n - 1] == '\r';
  }
}

void tStream::SetConfigID(const void* signature, uint8_t length) {
  NeedByteElements();
  WriteRaw(signature, length);
}

bool tStream::CheckConfigID(const void* signature, uint8_t length) {
  NeedByteElements();
  // A stream smaller than the signature answers false with nothing read. Otherwise the signature's
  // bytes are consumed whether they match or not.
  if (GetSize() < length) return false;
  uint8_t bytes[255];
  ReadRaw(bytes, length);
  return std::memcmp(bytes, signature, length) == 0;
}

int32_t tStream::FindPos(std::string_view pattern, int32_t start, int32_t buffer_size, void* buffer,
                         int32_t count) {
  NeedByteElements();
  const auto m = static_cast<int64_t>(pattern.size());
  // An empty or overlong pattern, a buffer smaller than the pattern, or a bad range answers -1
  // without moving the position. The buffer size matters for progress too: each window must be
  // able to hold the whole pattern.
  if (m == 0 || m > static_cast<int64_t>(kShortStrMax) || buffer_size < m || start < 0 ||
      count <= 0)
    return -1;
  buffer_size = std::min(buffer_size, 0xFFFF);
  // The match must lie wholly before `end`; the sum is made in 64 bits because start + count may
  // exceed 32.
  const int64_t end = std::min<int64_t>(int64_t{start} + count, GetSize());
  auto* window = static_cast<char*>(buffer);
  int64_t pos = start;
  while (pos + m <= end) {
    auto n = static_cast<int32_t>(std::min<int64_t>(buffer_size, end - pos));
    Seek(static_cast<int32_t>(pos));
    Read(window, static_cast<uint16_t>(n));
    std::string_view seen(window, static_cast<size_t>(n));
    size_t at = seen.find(pattern);
    if (at != std::string_view::npos) return static_cast<int32_t>(pos + static_cast<int64_t>(at));
    if (pos + n >= end) break;
    // A match cut by the window's edge is thus found in the next one: with a pattern of 3 and a
    // window of 10, the search goes on at 8. As n is at least m here, the step is at least 1.
    pos += n - (m - 1);  // windows overlap by the pattern less one byte
  }
  return -1;
}

void WriteString(tStream& stream, std::string_view text) {
  const uint64_t length = text.size();
  if (length > fmt::kCompact4Max) stream.RaiseException(stSizeLimit, 0);
  int n = length <= fmt::kCompact1Max   ? 0
          : length <= fmt::kCompact2Max ? 1
          : length <= fmt::kCompact3Max ? 2
                                        : 3;
  // The low two bits hold the number of extra length bytes, the rest the length. Length 5 gives
  // 20, one byte 14 hex; length 100 with one extra byte gives 401, bytes 91 01.
  uint32_t value = static_cast<uint32_t>(length * 4 + static_cast<uint64_t>(n));
  uint8_t bytes[4];
  for (int i = 0; i <= n; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  stream.WriteRaw(bytes, static_cast<size_t>(n) + 1);
  stream.WriteRaw(text.data(), text.size());
}

void ReadString(tStream& stream, std::string& text) {
  uint8_t first = stream.ReadU8();
  uint32_t value = first;
  // The first byte tells how many follow: 91 hex has low bits 1, so one more byte is read, giving
  // 0191 hex, or 401.
  for (int i = 1; i <= (first & 3); ++i) value |= uint32_t{stream.ReadU8()} << (8 * i);
  // The division drops the two count bits: 401 / 4 = 100.
  uint32_t length = value / 4;
  text.clear();
  stream.CheckRemaining(length);
  text.resize(length);
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = std::min<uint32_t>(length - done, fmt::kReadPiece);
    stream.ReadRaw(text.data() + done, piece);
    done += piece;
  }
}

// Blocks ---------------------------------------------------------------------------------------

void StreamReadLargeBlock(tStream& stream, void* buffer, int32_t length) {
  // `length` counts elements, not bytes, and the pointer moves by the element size. For 70000
  // elements of 4 bytes, the pieces are 65535 and 4465, and the second starts 262140 bytes in.
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    auto piece = static_cast<uint16_t>(std::min<int32_t>(length, 0xFFFF));
    stream.Read(p, piece);
    p += size_t{piece} * stream.ElemSize();
    length -= piece;
  }
}

// The counterpart of StreamReadLargeBlock, with the same split; it works for streams of any
// element size, unlike WriteRaw.
void StreamWriteLargeBlock(tStream& stream, const void* buffer, int32_t length) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    auto piece = static_cast<uint16_t>(std::min<int32_t>(length, 0xFFFF));
    stream.Write(p, piece);
    p += size_t{piece} * stream.ElemSize();
    length -= piece;
  }
}

void tStream::CopyFrom(tStream& source, int32_t count) {
  // Copies from the source's current position to this stream's own; MoveFrom leaves both positions
  // after the copied elements.
  MoveFrom(source, GetPos(), count, source.GetPos());
}

void tStream::MoveFrom(tStream& source, int32_t destination, int32_t count,
                       int32_t source_position) {
  // Counts and positions are in elements, so both streams must agree on what an element is.
  if (source.ElemSize() != elem_size_) RaiseException(stElemSizeError, 0);
  Seek(destination);
  source.Seek(source_position);
  tAddrParam room;
  // Asked once with the whole count before copying starts. The record is not used; the loop asks
  // afresh, with count 0, at each position.
  GetAddrParam(destination, room, count);
  std::vector<uint8_t> temp;
  int32_t left = count;
  while (left > 0) {
    int32_t dpos = GetPos();
    int32_t spos = source.GetPos();
    tAddrParam d, s;
    GetAddrParam(dpos, d, 0);
    source.GetAddrParam(spos, s, 0);
    int32_t chunk = 0;
    // The chunk is what both sides can give at once: with 5000 and 3000 available it is 3000. If
    // one side reports nothing the other decides, and if neither does, 2048.
    if (d.Available != 0 && s.Available != 0)
      chunk = std::min(d.Available, s.Available);
    else
      chunk = d.Available != 0 ? d.Available : s.Available != 0 ? s.Available : 2048;
    chunk = std::min(chunk, left);
    // A stream may report Available without an Address; that still sets the chunk size, but the
    // data then goes through Read or Write.
    const bool d_mem = d.Address != nullptr && d.Available != 0;
    const bool s_mem = s.Address != nullptr && s.Available != 0;
    const size_t bytes = size_t(chunk) * elem_size_;
    if (d_mem && s_mem) {
      VetlanNotify(dpos, chunk);
      // memmove because the ranges may overlap when both streams lie over the same memory. Neither
      // stream sees the copy, so both positions are moved by hand.
      std::memmove(d.Address, s.Address, bytes);
      Seek(dpos + chunk);
      source.Seek(spos + chunk);
    } else if (d_mem) {
      VetlanNotify(dpos, chunk);
      source.Read(d.Address, static_cast<uint16_t>(chunk));
      // Read has advanced the source; just this stream's position is still behind.
      Seek(dpos + chunk);
    } else if (s_mem) {
      Write(s.Address, static_cast<uint16_t>(chunk));
      // Write has advanced this stream; the source was read straight from its memory and must be
      // moved.
      source.Seek(spos + chunk);
    } else {
      temp.resize(bytes);
      source.Read(temp.data(), static_cast<uint16_t>(chunk));
      Write(temp.data(), static_cast<uint16_t>(chunk));
    }
    left -= chunk;
  }
}

// Versioned blocks -----------------------------------------------------------------------------

int32_t PrepareDataWrite(tStream& stream) {
  int32_t start = stream.GetPos();
  // Holds the header's place, as the length is not known until the data is written. The returned
  // start must be given to CommitDataWrite once the data is out.
  const uint8_t zeros[fmt::kBlockHeaderSize] = {};
  stream.WriteRaw(zeros, sizeof zeros);
  return start;
}

void CommitDataWrite(tStream& stream, int32_t start, uint8_t version) {
  int32_t here = stream.GetPos();
  // Counts the header too, since `start` lies before it: from 100 to 125 the length is 25, stored
  // low byte first as 19 00 hex.
  int32_t length = here - start;
  // A longer block cannot be described by its 16-bit length: refuse it instead of storing a
  // length that would send readers into the middle of the data.
  if (length > fmt::kMaxBlockLength) stream.RaiseException(stWriteError, length);
  const uint8_t header[fmt::kBlockHeaderSize] = {fmt::kBlockStart, version,
                                                 static_cast<uint8_t>(length),
                                                 static_cast<uint8_t>(length >> 8), fmt::kBlockEnd};
  if (here != start) stream.Seek(start);
  stream.WriteRaw(header, sizeof header);
  // Goes back behind the data, so that what is written next follows the block instead of
  // overwriting it.
  if (here != start) stream.Seek(here);
}

void ReadVersion(tStream& stream, tVersionRec& version) {
  int32_t start = stream.GetPos();
  // Set first so that data without a block header is reported as kNoVersion, with End and the
  // stream position both at the start.
  version.Version = fmt::kNoVersion;
  version.End = start;
  if (int64_t{stream.GetSize()} - start < fmt::kBlockHeaderSize) return;
  uint8_t header[fmt::kBlockHeaderSize];
  stream.ReadRaw(header, sizeof header);
  // Both marks must match; otherwise the bytes belong to plain data and the position is put back
  // for the caller to read them.
  if (header[0] != fmt::kBlockStart || header[4] != fmt::kBlockEnd) {
    stream.Seek(start);
    return;
  }
  version.Version = header[1];
  // The stored length includes the header, so it is added to `start`, not to the present position:
  // 100 + 25 = 125. The stream stays right after the header, and End tells where the block stops.
  version.End = start + GetU16(header + 2);
}

}  // namespace core
