// Registration of the station in "users.lst".
#include "dblayer/station_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/files.h"
#include "core/format.h"
#include "core/owned.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/mounts.h"

namespace dblayer {

namespace {

// Registers this station by locking one byte of a slot in a shared file and keeping the file open
// for as long as the registration lives. LogInZn builds a new registration object, lets it open or
// create the file, then lets it claim a slot, and only after both succeed stores it here. The
// claim runs under a lock on the file header, so stations scan and change the slots one at a time.
// Destroying the object releases the slot, which is how both logout and a failed login clean up.
core::Owned<tLockFileData> g_registration;

platform::Env& Env() {
  return platform::GetEnv();
}

using core::RaiseLogged;

// A short read counts as failure even when the call itself succeeds, so callers never work on a
// partly filled buffer.
bool ReadAt(core::FileHandle h, int64_t offset, void* buffer, size_t count) {
  int64_t position = 0;
  size_t done = 0;
  return Env().SeekFile(h, offset, 0, &position) == 0 &&
         Env().ReadFile(h, buffer, count, &done) == 0 && done == count;
}

bool WriteAt(core::FileHandle h, int64_t offset, const void* buffer, size_t count) {
  int64_t position = 0;
  size_t done = 0;
  return Env().SeekFile(h, offset, 0, &position) == 0 &&
         Env().WriteFile(h, buffer, count, &done) == 0 && done == count;
}

// A length byte and `capacity` characters, zero-filled.
std::vector<uint8_t> Counted(std::string_view text, size_t capacity) {
  std::vector<uint8_t> bytes(capacity + 1, 0);
  // Longer text is cut. With capacity 12, "ST1" becomes 13 bytes: 3, the three characters and nine
  // zeros.
  const size_t n = std::min(text.size(), capacity);
  bytes[0] = static_cast<uint8_t>(n);
  std::memcpy(bytes.data() + 1, text.data(), n);
  return bytes;
}

std::string FromCounted(const uint8_t* bytes, size_t capacity) {
  // The stored length is capped, so a damaged length byte of 200 in a 12-character name still
  // yields 12 characters and no read past the field.
  return std::string(reinterpret_cast<const char*>(bytes + 1), std::min<size_t>(bytes[0], capacity));
}

int64_t SlotOffset(int k) {
  // Slots count from 0 here: slot 0 starts at 264, slot 2 at 264 + 28 = 292.
  return kStationHeaderSize + int64_t{kStationSlotSize} * k;
}

// Writes the new file's image under a unique name and renames it into place; a file that
// another station made meanwhile is kept.
void MakeStationFile(const std::string& directory, const std::string& file_name,
                     const std::string& path) {
  // The process number keeps programs on one machine from sharing a temporary name.
  const std::string temp = core::OsFileName(
      directory + "users.$" + std::to_string(platform::GetEnv().CurrentProcessId()));
  // 264 + 14 = 278 zero bytes. The 256-byte counted path goes in at offset 8 and ends exactly
  // where the first slot begins.
  std::vector<uint8_t> image(kStationHeaderSize + kStationSlotSize, 0);
  const std::vector<uint8_t> counted = Counted(path, 255);
  std::memcpy(image.data() + kStationPathOffset, counted.data(), counted.size());
  platform::OpenMode mode;
  mode.read = mode.write = true;
  mode.creation = platform::Creation::kCreateNew;
  mode.no_follow = true;
  platform::FileHandle h = platform::kInvalidHandle;
  // A name left by a dead process of the same number is ours to drop.
  if (Env().OpenFile(temp, mode, &h) != 0 &&
      (Env().DeleteFile(temp) != 0 || Env().OpenFile(temp, mode, &h) != 0))
    return;
  // Flushed and closed before the rename, so the final name is given only to a completely written
  // file.
  const bool written = WriteAt(h, 0, image.data(), image.size()) && Env().FlushFile(h) == 0;
  Env().CloseFile(h);
  if (!written || Env().RenameFile(temp, core::OsFileName(file_name)) != 0)
    Env().DeleteFile(temp);
}

}  // namespace

tLockFileData::~tLockFileData() {
  // An object whose registration failed early may hold an open file but no slot; then only the
  // close is needed. slot_ is one-based, with 0 for none, hence the minus one.
  if (handle_ == core::kInvalidHandle) return;
  if (slot_ != 0) core::FileUnLock(handle_, static_cast<uint64_t>(SlotOffset(slot_ - 1)), 1);
  core::FileClose(handle_);
  handle_ = core::kInvalidHandle;
}

void tLockFileData::CreateLockFile(std::string_view trans_directory) {
  const std::string directory = core::AddBackSlash(trans_directory);
  path_ = core::SystemFileName(platform::NetworkName(core::OsFileName(trans_directory)));
  file_name_ = directory + kStationFileName;
  const std::string os_name = core::OsFileName(file_name_);
  // A file that no station has open is made anew; the delete fails while one has.
  for (int attempt = 0; attempt < 3 && handle_ == core::kInvalidHandle; ++attempt) {
    Env().DeleteFile(os_name);
    // MakeStationFile reports no failure; the open that follows decides whether there is a usable
    // file.
    bool exists = false;
    if (!core::SFileExists(file_name_, exists) || !exists)
      MakeStationFile(directory, file_name_, path_);
    handle_ = core::wFileOpen(file_name_, core::kOpenReadWriteShareAll);
    // Another station may have made the file anew between our rename and open: once more.
    if (handle_ == core::kInvalidHandle && platform::GetLastError() != 2) break;
  }
  if (handle_ == core::kInvalidHandle) {
    // The exception takes the thread's OS error along.
    RaiseLogged(core::Format("Невозможно открыть файл регистрации станций \"%s\".",
                             file_name_.c_str()));
  }
}

void tLockFileData::RegisterStationName(std::string_view station, uint8_t& already) {
  already = 0;
  // Cut to the stored length first, so the comparison with other slots sees the same text that
  // gets written.
  const std::string own = std::string(station.substr(0, kStationNameLength));
  if (core::wFileLock(handle_, 0, kStationHeaderSize) != 0)
    RaiseLogged(core::Format("Невозможно получить доступ к файлу регистрации станций \"%s\".",
                             file_name_.c_str()));
  // Declared only once the lock is held, so the header is released on every way out, including the
  // raises below.
  struct HeaderLock {
    core::FileHandle h;
    ~HeaderLock() { core::FileUnLock(h, 0, kStationHeaderSize); }
  } header_lock{handle_};
  const std::string read_error = core::Format(
      "Невозможно получить данные из файла регистрации станций \"%s\".", file_name_.c_str());
  uint8_t header[kStationHeaderSize];
  if (!ReadAt(handle_, 0, header, sizeof header)) RaiseLogged(read_error);
  const std::string stored = FromCounted(header + kStationPathOffset, 255);
  if (core::CompareText(stored, path_) != 0)
    RaiseLogged(core::Format("Полный путь к БД:\rустановлен  - %s\rв файле %s\rописан как %s",
                             path_.c_str(), file_name_.c_str(), stored.c_str()));
  int64_t size = 0;
  if (Env().GetFileSize(handle_, &size) != 0) RaiseLogged(read_error);
  // Sizes above 32767 are refused, which also keeps slot numbers within 16 bits. A new file of 278
  // bytes gives (278 - 264) / 14 = 1 slot.
  const auto signed_size = static_cast<int16_t>(static_cast<uint16_t>(size));
  if (signed_size < 0 || size > 0x7FFF) RaiseLogged(read_error);
  const int slots = (signed_size - kStationHeaderSize) / kStationSlotSize;
  const std::vector<uint8_t> name = Counted(own, kStationNameLength);
  // The scan goes on after a slot is taken, because a working station with the same name may sit
  // further along. Names in slots that can be locked are leftovers and are not compared.
  for (int k = 0; k < slots; ++k) {
    const auto lock_byte = static_cast<uint64_t>(SlotOffset(k));
    if (Env().LockRange(handle_, lock_byte, 1) != 0) {
      // A working station holds this slot.
      uint8_t other[kStationNameLength + 1];
      // Starts one byte into the slot, past the byte the other station keeps locked.
      if (!ReadAt(handle_, SlotOffset(k) + 1, other, sizeof other)) RaiseLogged(read_error);
      if (core::CompareText(FromCounted(other, kStationNameLength), own) == 0) {
        already = 1;
        core::Raise(core::ELog(
            core::EError(core::Format("Станция с именем %s уже работает в сети.", own.c_str())),
            1 | 2));
      }
    } else if (slot_ == 0) {
      if (!WriteAt(handle_, SlotOffset(k) + 1, name.data(), name.size())) {
        // slot_ is not set yet, so the destructor would not release this lock.
        core::FileUnLock(handle_, lock_byte, 1);
        RaiseLogged("Невозможно зарегистрировать станцию.");
      }
      Env().FlushFile(handle_);
      slot_ = static_cast<uint16_t>(k + 1);
    } else {
      // Our slot is already chosen; this lock was only a probe and must go, or the free slot would
      // look occupied.
      core::FileUnLock(handle_, lock_byte, 1);
    }
  }
  if (slot_ != 0) return;
  const uint8_t length = name[0];
  // No free slot, so one is appended: with one slot in use the new one starts at 278. The first
  // byte is written too, though its value is not interpreted. Locking last is enough because the
  // header lock keeps other registrations out meanwhile.
  if (!WriteAt(handle_, SlotOffset(slots), &length, 1) ||
      !WriteAt(handle_, SlotOffset(slots) + 1, name.data(), name.size()) ||
      Env().LockRange(handle_, static_cast<uint64_t>(SlotOffset(slots)), 1) != 0)
    RaiseLogged("Невозможно зарегистрировать станцию.");
  Env().FlushFile(handle_);
  slot_ = static_cast<uint16_t>(slots + 1);
}

void LogInZn(std::string_view trans_directory, std::string_view station, uint8_t& already) {
  core::Owned<tLockFileData> fresh(new tLockFileData());
  // Must come first: it sets the handle and the path that the registration step uses. If either
  // step raises, the new object is destroyed and takes its lock and handle with it.
  fresh->CreateLockFile(trans_directory);
  fresh->RegisterStationName(station, already);
  g_registration = std::move(fresh);
}

void LogOutZN() {
  g_registration.reset();
}

tLockFileData* CurrentRegistration() {
  // The pointer is only borrowed; LogOutZN or a successful LogInZn destroys the object behind it.
  return g_registration.get();
}

}  // namespace dblayer
