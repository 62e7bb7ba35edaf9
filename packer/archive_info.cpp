/*
 * Turns the description records of an archive into bytes and back. The writers clear their output
 * first and stop at the first text that does not fit, so after false the output is incomplete. The
 * readers parse into local values and assign the caller's arguments only once the whole input is
 * accepted, so a refused input leaves them untouched.
 */
#include "packer/archive_info.h"

namespace packer {
namespace {

// "ABC" becomes the four bytes 03 41 42 43; 255 bytes is the longest text one length byte can
// state.
bool PutShort(std::string& out, std::string_view text) {
  if (text.size() > 255) return false;
  out += static_cast<char>(text.size());
  out += text;
  return true;
}

// Reads a length-prefixed string at `at`; false when it runs past the end.
bool GetShort(std::string_view in, size_t& at, std::string& text) {
  // This test comes first so that the subtraction below cannot wrap: with 5 bytes and at = 1, a
  // length up to 3 passes.
  if (at >= in.size()) return false;
  const size_t length = static_cast<uint8_t>(in[at]);
  if (in.size() - at - 1 < length) return false;
  text.assign(in.substr(at + 1, length));
  at += 1 + length;
  return true;
}

}  // namespace

bool StoreArchiveInfo(const tArchiveInfo& info, std::string& bytes) {
  bytes.clear();
  bytes += static_cast<char>(kBackupInfVersion);
  if (!PutShort(bytes, info.folder) || !PutShort(bytes, info.name)) return false;
  bytes += static_cast<char>(info.flags);
  return true;
}

bool RestoreArchiveInfo(std::string_view bytes, tArchiveInfo& info) {
  size_t at = 1;
  if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != kBackupInfVersion) return false;
  tArchiveInfo read;
  if (!GetShort(bytes, at, read.folder) || !GetShort(bytes, at, read.name)) return false;
  // Exactly the flags byte must be left; a missing one and trailing bytes are both refused.
  if (at + 1 != bytes.size()) return false;
  read.flags = static_cast<uint8_t>(bytes[at]);
  // A database without a name or folder cannot be put back anywhere.
  if (read.folder.empty() || read.name.empty()) return false;
  info = std::move(read);
  return true;
}

bool StoreFilesInfo(const std::vector<std::string>& names, std::string& bytes) {
  bytes.clear();
  for (const std::string& n : names)
    if (n.empty() || !PutShort(bytes, n)) return false;
  return true;
}

bool RestoreFilesInfo(std::string_view bytes, std::vector<std::string>& names) {
  std::vector<std::string> read;
  size_t at = 0;
  while (at < bytes.size()) {
    std::string name;
    if (!GetShort(bytes, at, name) || name.empty()) return false;
    read.push_back(std::move(name));
  }
  // The first name is the database description; without it there is nothing to restore.
  if (read.empty()) return false;
  names = std::move(read);
  return true;
}

bool StoreServiceInfo(uint16_t code_length, const std::vector<tServiceEntry>& entries,
                      std::string& bytes) {
  bytes.clear();
  // Low byte first, whatever the machine's order: 0x0102 is stored as 02 01.
  bytes += static_cast<char>(code_length & 0xFF);
  bytes += static_cast<char>(code_length >> 8);
  for (const tServiceEntry& e : entries) {
    // Codes carry no length of their own, so one of another size would shift everything the reader
    // takes after it.
    if (e.code.size() != code_length) return false;
    bytes += e.code;
    if (!PutShort(bytes, e.text)) return false;
  }
  return true;
}

bool RestoreServiceInfo(std::string_view bytes, uint16_t& code_length,
                        std::vector<tServiceEntry>& entries) {
  if (bytes.size() < 2) return false;
  const uint16_t length =
      static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
  std::vector<tServiceEntry> read;
  size_t at = 2;
  // No entries at all is valid. Each pass consumes at least the text's length byte, so the loop
  // ends even with a code length of 0.
  while (at < bytes.size()) {
    tServiceEntry e;
    if (bytes.size() - at < length) return false;
    e.code.assign(bytes.substr(at, length));
    at += length;
    if (!GetShort(bytes, at, e.text)) return false;
    read.push_back(std::move(e));
  }
  code_length = length;
  entries = std::move(read);
  return true;
}

}  // namespace packer
