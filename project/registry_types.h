// The value types of the registry: one-byte codes as the storages keep them, 9-character type
// identifiers as every interface names them, names as people see them, and the text form of
// a value of each type. The list is made when the project units start and lives until they end.
#ifndef PROJECT_REGISTRY_TYPES_H_
#define PROJECT_REGISTRY_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/object_registry.h"
#include "core/sobject.h"

namespace project {

// Codes, as stored.
inline constexpr uint8_t kRegNode = 1;
inline constexpr uint8_t kRegInteger = 2;
inline constexpr uint8_t kRegFloat = 3;
inline constexpr uint8_t kRegBoolean = 4;
inline constexpr uint8_t kRegAscii = 5;
inline constexpr uint8_t kRegText = 6;
inline constexpr uint8_t kRegBinary = 7;

// Type identifiers.
inline constexpr const char* kRegIdNode = "K9OX06ZNM";
inline constexpr const char* kRegIdInteger = "F2LYZ2A2Q";
inline constexpr const char* kRegIdFloat = "FFDD58SCI";
inline constexpr const char* kRegIdBoolean = "FS4RBFAMA";
inline constexpr const char* kRegIdAscii = "G4W5HLSW2";
inline constexpr const char* kRegIdText = "I7T2GMEGJ";
inline constexpr const char* kRegIdBinary = "GHNJNSB5U";

class tRegType : public core::tSObject {
  VT_CLASS(tRegType)
 public:
  tRegType(uint8_t code, std::string id, std::string name)
      : code_(code), id_(std::move(id)), name_(std::move(name)) {}

  uint8_t Code() const { return code_; }
  const std::string& Id() const { return id_; }
  const std::string& Name() const { return name_; }

  // The text form of a value of `size` bytes.
  virtual std::string ToString(const void* value, uint32_t size) = 0;
  // Converts the text into `buffer`; the number of bytes of the value.
  virtual uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) = 0;
  // A buffer of the size the type needs for the text, converted into; the number of bytes
  // of the value (the buffer may be longer).
  uint32_t NewBufFromString(std::vector<uint8_t>& buffer, std::string_view text);

 protected:
  // The size a buffer for the text needs.
  virtual uint32_t BufferSize(std::string_view text) = 0;

 private:
  uint8_t code_;
  std::string id_;
  std::string name_;
};

// A node has children and no value: its conversions refuse.
class tRtNode : public tRegType {
  VT_CLASS(tRtNode)
 public:
  tRtNode() : tRegType(kRegNode, kRegIdNode, "Node") {}
  std::string ToString(const void* value, uint32_t size) override;
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  uint32_t BufferSize(std::string_view text) override;
};

class tRtInteger : public tRegType {
  VT_CLASS(tRtInteger)
 public:
  tRtInteger() : tRegType(kRegInteger, kRegIdInteger, "Integer") {}
  std::string ToString(const void* value, uint32_t size) override;
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  uint32_t BufferSize(std::string_view) override { return 4; }
};

class tRtFloat : public tRegType {
  VT_CLASS(tRtFloat)
 public:
  tRtFloat() : tRegType(kRegFloat, kRegIdFloat, "Float") {}
  // 15 significant digits with "." as the separator, whatever the locale.
  std::string ToString(const void* value, uint32_t size) override;
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  uint32_t BufferSize(std::string_view) override { return 8; }
};

class tRtBoolean : public tRegType {
  VT_CLASS(tRtBoolean)
 public:
  tRtBoolean() : tRegType(kRegBoolean, kRegIdBoolean, "Boolean") {}
  std::string ToString(const void* value, uint32_t size) override;
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  uint32_t BufferSize(std::string_view) override { return 1; }
};

// A line (Ascii) or a text of several lines (Text): the characters themselves.
class tRtAscii : public tRegType {
  VT_CLASS(tRtAscii)
 public:
  tRtAscii() : tRegType(kRegAscii, kRegIdAscii, "Ascii") {}
  std::string ToString(const void* value, uint32_t size) override;
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  tRtAscii(uint8_t code, std::string id, std::string name)
      : tRegType(code, std::move(id), std::move(name)) {}
  uint32_t BufferSize(std::string_view text) override;
};

class tRtText : public tRtAscii {
  VT_CLASS(tRtText)
 public:
  tRtText() : tRtAscii(kRegText, kRegIdText, "Text") {}
};

// Two upper-case hexadecimal digits per byte.
class tRtBinary : public tRegType {
  VT_CLASS(tRtBinary)
 public:
  tRtBinary() : tRegType(kRegBinary, kRegIdBinary, "Binary") {}
  std::string ToString(const void* value, uint32_t size) override;
  // Pairs of digits give bytes; blanks, tabs and line ends between them are skipped; any
  // other character, or a digit without its partner, ends the value.
  uint32_t FromString(void* buffer, uint32_t buffer_size, std::string_view text) override;

 protected:
  uint32_t BufferSize(std::string_view text) override;
};

// The list of types, made by the project units' start (and on first use).
void PrepareRegTypes();
void DoneRegTypes();
core::tCollection* GetRegTypesColl();
// Appends the type, which the list then owns; a code, identifier or name (ignoring case)
// already there raises ERegException and leaves the type with the caller.
void RegisterRegType(tRegType* type);
// RegisterRegType; when it raises, the type is freed.
void TryToRegister(tRegType* type);

tRegType* GetRegTypeByCode(uint8_t code);
tRegType* GetRegTypeById(std::string_view id);
tRegType* GetRegTypeByName(std::string_view name);
// Raise ERegException when there is no such type.
uint8_t TypeId2Code(std::string_view id);
std::string Code2TypeId(uint8_t code);

}  // namespace project

#endif  // PROJECT_REGISTRY_TYPES_H_
