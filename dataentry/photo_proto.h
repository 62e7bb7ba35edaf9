// The messages spoken with the image application: each is a 32-bit little-endian length and
// that many bytes. A call is the slot number and its arguments; an answer repeats the slot,
// then a status (0 done; else the application's error text follows) and the call's results.
// Numbers are 32-bit little-endian, dates 64-bit IEEE doubles, strings a 32-bit length and
// that many bytes of UTF-8. The records go field by field in the order of their layout.
#ifndef DATAENTRY_PHOTO_PROTO_H_
#define DATAENTRY_PHOTO_PROTO_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dataentry {

// The calls by slot.
enum tPhotoSlot : uint32_t {
  kSlotHello = 0,  // the application's first message: it is up (the server object exists)
  kSlotStartSession = 7,
  kSlotEndSession = 8,
  kSlotCloseServer = 9,
  kSlotPhotoSetup = 10,
  kSlotRunParams = 11,
  kSlotActivate = 12,
  kSlotConfirmAction = 13,
  kSlotQueryEndSession = 15,
  kSlotReceiveAction = 16,
  kSlotReceiveExport = 17,
  kSlotWindow = 18,
  kSlotSessionActive = 19,
  kSlotExecute = 20,
  kSlotSessionNumber = 21,
};

inline constexpr uint32_t kPhotoProtocolVersion = 1;
// No message is longer: the longest holds a handful of file names.
inline constexpr uint32_t kMaxPhotoMessage = 256 * 1024;
inline constexpr uint32_t kMaxPhotoString = 32 * 1024;

inline constexpr const char* kPhotoServiceTitle = "Работа с изображениями";
inline constexpr const char* kMsgServiceError = "Ошибка выполнения сервиса \"%s\". \r\n\r\n%s.";
// A message of the application that does not read as one: the detail names what is wrong.
inline constexpr const char* kMsgBadPeerMessage = "Приложение прислало некорректное сообщение: %s";

// Photo setup: convert to JPEG (1 or 0), quality (0 to 255).
struct tPhotoSetup {
  uint32_t ConvertToJpeg = 0;
  uint32_t Quality = 0;
};

// The run parameters; the strings are UTF-8. `Exchange` is the session's own folder where the
// application puts the picture files of its actions.
struct tVimoraParams {
  uint32_t Permissions = 0;
  std::string Caption;
  std::string DescriptionFile;
  std::string Table;
  std::string KeyField;
  std::string ListFile;
  std::string LogFolder;
  std::string Exchange;
};

// Actions: 0 none, 1 add, 2 change, 3 delete.
inline constexpr uint32_t kActionNone = 0;
inline constexpr uint32_t kActionAdd = 1;
inline constexpr uint32_t kActionChange = 2;
inline constexpr uint32_t kActionDelete = 3;

struct tVimoraActionInfo {
  uint32_t Action = 0;
  uint32_t Key = 0;
  std::string FileName;  // UTF-8
  std::string Note;      // UTF-8
  uint32_t Kind = 0;
  uint32_t Unused = 0;
  double DateTime = 0;
};

struct tVimoraExportInfo {
  uint32_t Kind = 0;
  uint32_t Key = 0;
  uint32_t Time = 0;  // milliseconds since midnight
  uint32_t Success = 0;
  uint32_t Count = 0;
  std::string FileName;  // UTF-8
};

// Builds a message body (without its length).
class tWireWriter {
 public:
  tWireWriter& U32(uint32_t v);
  tWireWriter& F64(double v);
  tWireWriter& Str(std::string_view s);
  tWireWriter& Setup(const tPhotoSetup& s);
  tWireWriter& Params(const tVimoraParams& p);
  tWireWriter& Action(const tVimoraActionInfo& a);
  tWireWriter& Export(const tVimoraExportInfo& e);
  const std::string& Body() const { return body_; }
  // The body with its length in front, as it goes on the wire.
  std::string Framed() const;

 private:
  std::string body_;
};

// Reads a message body; the first fault (a cut, a string too long or not UTF-8, bytes left
// over) is kept, and every later read gives zeros.
class tWireReader {
 public:
  explicit tWireReader(std::string_view body) : rest_(body) {}
  // The reader keeps a view: a temporary would be gone before the first read.
  explicit tWireReader(std::string&&) = delete;
  uint32_t U32();
  double F64();
  std::string Str();
  tPhotoSetup Setup();
  tVimoraParams Params();
  tVimoraActionInfo Action();
  tVimoraExportInfo Export();
  // Whether the body was read exactly to its end without a fault; `why` gets the fault.
  bool End(std::string* why);
  bool Failed() const { return !fault_.empty(); }

 private:
  bool Take(size_t n, std::string_view* out);
  std::string_view rest_;
  std::string fault_;
};

// The length in front of a message: false with `why` when it is 0 or above kMaxPhotoMessage.
bool ReadFrameLength(std::string_view four_bytes, uint32_t* length, std::string* why);

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_PROTO_H_
