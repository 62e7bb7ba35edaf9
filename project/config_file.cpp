// The project configuration file: opening, identification, conversion of older formats, the
// configuration block and the project defaults.
#include "project/config_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "cellui/cellui.h"
#include "core/exceptions.h"
#include "core/owned.h"
#include "core/system_hooks.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/project_info.h"
#include "dblayer/field_types.h"
#include "dblayer/records.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "project/config_record.h"

namespace project {

namespace {

constexpr const char* kItemProjectName = "Project name";
constexpr const char* kItemFileId = "file ID";
constexpr const char* kItemConfigRecord = "Config record";
constexpr const char* kItemDefaults = "Project defaults";
// Each palette has a slot of 256 bytes, one for the length and 255 for the text: 2 + 256 = 258,
// 258 + 256 = 514, and the last slot ends before byte 770.
constexpr size_t kPaletteOffsets[3] = {2, 258, 514};
// Limits what ApplyConfigBlock reads from a slot, while BuildConfigBlock may write up to 255
// characters there.
constexpr size_t kPaletteTaken = 100;
constexpr uint16_t kOpenReadWriteDenyWrite = core::kOpenAccessReadWrite | 0x20;

tConfigBlockState g_block;

// The one type name under which every item written here is stored.
std::string ItemType() { return core::OrdinalName(55); }

std::string ReadShort(core::tStream& s) {
  core::PString p = s.ReadStr();
  std::string text(core::ShortStrView(p));
  // The text is copied out first, because the string allocated by ReadStr is freed here.
  core::DisposeShortStr(p);
  return text;
}

// Frees a file on the way out of a failure without writing it: the changes made before the
// failure would otherwise be put in place half done.
struct FileGuard {
  core::tResFile* file = nullptr;
  ~FileGuard() { delete file; }
  // After this the destructor has nothing to delete. The success path is Flush, Release, then
  // DisposeObject.
  core::tResFile* Release() { return std::exchange(file, nullptr); }
};

// Keeps the trailing separator and accepts both kinds: cfg/app.cnf gives cfg/, and app.cnf gives
// an empty string.
std::string DirectoryOf(std::string_view name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at + 1));
}

// The file's own stream, opened for reading and writing with others denied writing; sharing
// and lock conflicts are waited out for the retry time, then raised.
core::tStream* OpenStream(std::string_view name, uint16_t mode) {
  platform::Env& env = platform::GetEnv();
  const uint64_t start = env.MonotonicMillis();
  for (;;) {
    try {
      return new core::tDosStream(name, mode);
    } catch (const core::EStreamException& e) {
      // The product is taken in 64 bits so that it cannot wrap. With a delay of 100 and a factor
      // of 3, a conflict is raised once 300 ms have passed; an error that is not a sharing or lock
      // conflict is raised at once.
      const uint64_t limit = uint64_t{core::RetryDelay()} * core::RetryFactor();
      if (!core::IsRetriedError(uint32_t(e.Code())) || env.MonotonicMillis() - start >= limit)
        throw;
      env.SleepMillis(core::RetryDelay());
    }
  }
}

core::tResFile* OpenExisting(std::string_view name) {
  return new core::tResFile(OpenStream(name, kOpenReadWriteDenyWrite), false);
}

// The old one keeps its contents beside, as "<name>.bak".
void BackUp(std::string_view name) {
  platform::Env& env = platform::GetEnv();
  const std::string bak = core::OsFileName(std::string(name) + ".bak");
  // An earlier backup is dropped, so one generation is kept. The result is not looked at, as there
  // may be none; a failed rename raises, and the callers then do not go on to create a new file.
  env.DeleteFile(bak);
  if (uint32_t rc = env.RenameFile(core::OsFileName(name), bak))
    core::Raise(core::ELog(core::CreateFmt<core::EError>("Не удалось переименовать файл %s (ошибка %u)",
                                                         std::string(name).c_str(), rc),
                           1));
}

// Writes a complete new file of version 2.1 beside the name and puts it in place.
void WriteNewFile(std::string_view name, const std::function<void(core::tResFile&)>& fill) {
  platform::Env& env = platform::GetEnv();
  // Beside the file, so that putting it in place is one rename on one device.
  std::string directory = DirectoryOf(name);
  // A bare name means the current directory; the temporary file must stand where the final one
  // will.
  if (directory.empty()) directory = core::SystemFileName(core::CurrentDirectory());
  const std::string temp = core::GetTempFileName(directory, "");
  if (temp.empty())
    core::Raise(core::ELog(core::CreateFmt<core::EError>("Не удалось создать файл %s",
                                                         std::string(name).c_str()),
                           1));
  // The guard lives inside the block, so on an exception the file object is gone before the
  // handler deletes the temporary file.
  try {
    FileGuard guard{new core::tResFile(new core::tDosStream(temp, core::kOpenReadWriteExclusive), false)};
    core::tResFile& file = *guard.file;
    core::tStream* s = file.GetStore(ItemType(), kItemProjectName);
    s->WriteStr(std::string_view(ConfigProjectName()));
    file.FinishStore(kItemProjectName);
    s = file.GetStore(ItemType(), kItemFileId);
    s->WriteStr(std::string_view(kCnfFileId21));
    file.FinishStore(kItemFileId);
    // Without a fill the file holds just the project name and the file ID, which is what
    // CreateConfigFile asks for.
    if (fill) fill(file);
    file.Flush();
    core::tResFile* done = guard.Release();
    core::DisposeObject(done);
  } catch (...) {
    env.DeleteFile(core::OsFileName(temp));
    throw;
  }
  const std::string os_name = core::OsFileName(name);
  // Asked before the file is put in place, since it decides both between replace and rename and
  // whether the folder needs a sync of its own.
  const bool existed = core::FileExists(name);
  // The unique file is private to its owner; the configuration gets the permissions of the
  // file it replaces, or those of a file made in place, as other users of the folder read it.
  uint32_t rc = env.SetPermissionsLike(core::OsFileName(temp), os_name);
  // The steps form a chain: after the first error the later ones are skipped, the temporary file
  // is removed and the error is raised below.
  if (rc == 0)
    rc = existed ? env.ReplaceFile(core::OsFileName(temp), os_name)
                 : env.RenameFile(core::OsFileName(temp), os_name);
  if (rc != 0) env.DeleteFile(core::OsFileName(temp));
  // A replace syncs its folder itself; a new name survives a crash only once its folder is
  // synced too.
  else if (!existed) rc = env.SyncDirectory(core::OsFileName(directory));
  if (rc != 0)
    core::Raise(core::ELog(core::CreateFmt<core::EError>("Не удалось записать файл %s (ошибка %u)",
                                                         std::string(name).c_str(), rc),
                           1));
}

// The identification of an old-format file: a short string of 21 characters.
std::string OldHeader() {
  std::string text = ConfigProjectName() + " config file\r\n\x1A\xF7\xF8";
  // The fixed part has 17 characters, so a name of 4 gives exactly 21 and a longer one pushes the
  // tail out. The length goes into the first byte, and the rest up to kOldHeaderSize is zeros.
  text.resize(std::min<size_t>(text.size(), 21));
  std::string header(kOldHeaderSize, '\0');
  header[0] = char(text.size());
  std::memcpy(header.data() + 1, text.data(), text.size());
  return header;
}

std::string ReadAll(core::tStream& s) {
  // A negative size counts as an empty stream.
  std::string bytes(size_t(std::max<int32_t>(s.GetSize(), 0)), '\0');
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// An old-format image: the block applied; the record object that follows, when there is one.
dblayer::tMemRecord* ApplyOldImage(const std::string& image) {
  // An image too short for the whole block leaves zeros at its end. The header in front is skipped
  // both for a complete old file and for the "Config record" item of a 2.0 file.
  std::vector<uint8_t> block(kConfigBlockSize, 0);
  if (image.size() > kOldHeaderSize)
    std::memcpy(block.data(), image.data() + kOldHeaderSize,
                std::min(kConfigBlockSize, image.size() - kOldHeaderSize));
  ApplyConfigBlock(block.data());
  const size_t rest = kOldHeaderSize + kConfigBlockSize;
  if (image.size() <= rest) return nullptr;
  std::unique_ptr<core::tStream> s(new core::tRamStream(1, 4096));
  s->WriteRaw(image.data() + rest, image.size() - rest);
  s->Seek(0);
  core::tSObject* object = s->Get();
  auto* record = dynamic_cast<dblayer::tMemRecord*>(object);
  // An object of another class is freed and reported as no record; a record that is returned
  // belongs to the caller.
  if (record == nullptr && object != nullptr) core::DisposeObject(object);
  return record;
}

// A copy of the definitions and values of the source's project-default fields (all of its
// fields when `all`), stored as "Project defaults".
void StoreDefaults(core::tResFile& file, dblayer::tIARecord& source, bool all) {
  core::Owned<dblayer::tMemRecord> copy(new dblayer::tMemRecord());
  // Remembers which source field each field of the copy came from. If fields 2 and 5 are chosen,
  // the list is {2, 5}, and the value of source field 5 goes into field 2 of the copy.
  std::vector<int> fields;
  for (int n = 1; n <= source.FieldNum(); ++n) {
    if (!all && (source.FieldSpecific(n) & kSpecProjectDefault) == 0) continue;
    copy->CopyFieldDef(source, n);
    if (all) {
      const int m = copy->FieldNum();
      // Fields taken from an old record are marked as project defaults here, whatever their flags
      // were in the source.
      copy->SetSpecific(m, copy->FieldSpecific(m) | kSpecProjectDefault);
    }
    fields.push_back(n);
  }
  // All definitions must be in before the record is allocated, and values can be set only
  // afterwards.
  copy->AllocateRecord();
  if (source.DataIsSet()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      std::vector<uint8_t> value(source.FieldLen(fields[i]) + 8, 0);
      source.GetField(fields[i], value.data());
      copy->SetField(int(i) + 1, value.data());
    }
  }
  // The previous item is removed first, so the new record replaces it.
  file.Delete(kItemDefaults);
  core::tStream* s = file.GetStore(ItemType(), kItemDefaults);
  s->Put(copy.get());
  file.FinishStore(kItemDefaults);
  core::DisposeObject(copy);
}

bool IsText(uint8_t code) {
  return code == dblayer::ftAsciz || code == dblayer::ftChar || code == dblayer::ftString;
}
// Dates and times count as whole numbers, so CopyValue can carry them into integer fields.
// Booleans are listed too, but it excludes them from that conversion.
bool IsWhole(uint8_t code) {
  switch (code) {
    case dblayer::ftBoolean:
    case dblayer::ftDate:
    case dblayer::ftTime:
    case dblayer::ftShortInt:
    case dblayer::ftByte:
    case dblayer::ftInteger:
    case dblayer::ftWord:
    case dblayer::ftLongInt:
      return true;
    default:
      return false;
  }
}

// Copies the stored value into the field by its kind; false when it cannot be carried over.
bool CopyValue(dblayer::tIARecord& from, int m, dblayer::tIARecord& to, int n) {
  // The top bit of the type code is left out of the comparison.
  const uint8_t a = from.FieldType(m) & 0x7F, b = to.FieldType(n) & 0x7F;
  try {
    // The same type and length allow a plain copy of the bytes; this is the one way a Boolean is
    // carried over.
    if (a == b && from.FieldLen(m) == to.FieldLen(n)) {
      std::vector<uint8_t> value(from.FieldLen(m) + 8, 0);
      from.GetField(m, value.data());
      to.SetField(n, value.data());
      return true;
    }
    if (IsText(a) && IsText(b)) {
      const std::string text = from.GetAsStringByNumber(m);
      // One byte more than the text is needed: 9 characters fit a field of length 10, while 10
      // characters are refused instead of being cut.
      if (text.size() + 1 > to.FieldLen(n)) return false;
      to.SetAsStringByNumber(n, text);
      return true;
    }
    // The value goes through an integer, so the two fields may differ in type and length. An
    // exception on the way is caught below and ends as false.
    if (IsWhole(a) && IsWhole(b) && a != dblayer::ftBoolean && b != dblayer::ftBoolean) {
      to.SetAsIntegerByNumber(n, from.GetAsIntegerByNumber(m));
      return true;
    }
  } catch (const core::Exception&) {
  }
  return false;
}

// Reads "Project defaults" into the configuration record. Answers 0 no difference, 1 a field
// the file lacked or could not give (the warning is due), 2 only fields the record lost.
int ConvertDefaults(core::tResFile& file) {
  tConfigRecord* config = ConfigRecord();
  core::tStream* s = file.GetLoad(kItemDefaults);
  // A file without the item, or a program without a configuration record, counts as no difference,
  // and nothing is copied.
  if (s == nullptr || config == nullptr) return 0;
  core::tSObject* object = nullptr;
  try {
    object = s->Get();
  } catch (const core::EStreamException&) {
    // An unreadable object is treated like a wrong one and leads to the error below.
    object = nullptr;
  }
  core::Owned<core::tSObject> held(object);
  auto* stored = dynamic_cast<dblayer::tIARecord*>(object);
  if (stored == nullptr || !stored->DataIsSet()) {
    core::DisposeObject(held);
    core::Raise(core::ELog(core::EError("Не удалось прочитать запись проектных умолчаний."), 1));
  }
  int result = 0;
  // Values are copied into the live record as the loop goes. A field that fails does not stop it,
  // so the other values are still taken over and the failed field keeps its current one.
  for (int n = 1; n <= config->FieldNum(); ++n) {
    if ((config->FieldSpecific(n) & kSpecProjectDefault) == 0) continue;
    const int m = stored->FieldFromName(config->FieldSelfName(n));
    if (m <= 0 || !CopyValue(*stored, m, *config, n)) result = 1;
  }
  // Looked at only when nothing was missing, so answer 1 takes precedence over 2. Stored names are
  // cut to 10 characters before they are looked up.
  if (result == 0) {
    for (int m = 1; m <= stored->FieldNum(); ++m)
      if (config->FieldFromName(stored->FieldSelfName(m).substr(0, 10)) <= 0) result = 2;
  }
  core::DisposeObject(held);
  return result;
}

void WarnDefaultsChanged() {
  core::MessageBox(
      "\x03В А Ж Н О !\rПроектные умолчания изменены в соответствии с новым форматом. "
      "Обратитесь к администратору для их проверки.",
      cellui::mfWarning | cellui::mfOKButton);
}

void hnd_Read(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigFile*>(call.Data);
  // Part 0 is skipped on reading and parts above 1 on writing, so part 0 is write-only here, part
  // 1 goes both ways and higher parts are read-only.
  if (e->Part == 0) return;
  ReadConfigRecord(*e->File);
  ReadProjectDefaults(*e->File);
}

void hnd_Write(core::tEventCall& call) {
  auto* e = static_cast<tEvent_ConfigFile*>(call.Data);
  if (e->Part > 1) return;
  WriteConfigRecord(*e->File);
  WriteProjectDefaults(*e->File);
}

}  // namespace

// Gives out the shared state itself, so what a caller changes goes into the next block that is
// written.
tConfigBlockState& ConfigBlockState() { return g_block; }

std::string ConfigProjectName() {
  core::TFileVersionInfo info;
  core::ProjectVersionInfo(info);
  // This name identifies configuration files, in the old header as well as in the project name
  // item. If it changes, existing files are taken for those of another project.
  return info.project_name.empty() ? core::ProjectName() : info.project_name;
}

std::vector<uint8_t> BuildConfigBlock() {
  std::vector<uint8_t> block(kConfigBlockSize, 0);
  const uint16_t mode = cellui::ScreenMode();
  // The mode is stored low byte first: 0x0103 becomes 03, 01. ApplyConfigBlock puts it together
  // the same way.
  block[0] = uint8_t(mode);
  block[1] = uint8_t(mode >> 8);
  for (int i = 0; i < 3; ++i) {
    std::string palette = g_block.Palettes[size_t(i)];
    if (palette.empty()) palette = cellui::DefaultAppPalette(i);
    // The length has to fit into one byte, and the text must not run into the next slot.
    palette.resize(std::min<size_t>(palette.size(), 255));
    block[kPaletteOffsets[i]] = uint8_t(palette.size());
    std::memcpy(block.data() + kPaletteOffsets[i] + 1, palette.data(), palette.size());
  }
  block[772] = cellui::ClockEnabled() ? 1 : 0;
  block[774] = 1;
  // These offsets are the file format; ApplyConfigBlock reads the same ones, so both have to
  // change together.
  block[1303] = g_block.PageLength;
  block[1304] = g_block.PageFeed;
  block[1305] = g_block.PrintFileCreate;
  return block;
}

void ApplyConfigBlock(const uint8_t* block) {
  for (int i = 0; i < 3; ++i) {
    const uint8_t* p = block + kPaletteOffsets[i];
    std::string palette(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], kPaletteTaken));
    const std::string standard = cellui::DefaultAppPalette(i);
    // A palette shorter than the standard one gets the missing tail from it: with 60 characters
    // stored and 63 standard, the last three come from the standard palette.
    if (palette.size() < standard.size()) palette += standard.substr(palette.size());
    g_block.Palettes[size_t(i)] = palette;
  }
  cellui::ClockEnabled() = block[772] != 0;
  // A length below 10, such as the zero of a block filled up after a short read, leaves both the
  // page length and the page feed as they are. The feed is taken only from 0 to 2.
  if (block[1303] >= 10) {
    g_block.PageLength = block[1303];
    if (block[1304] <= 2) g_block.PageFeed = block[1304];
  }
  g_block.PrintFileCreate = block[1305];
  const uint16_t mode = uint16_t(block[0] | (block[1] << 8));
  // A running application has to switch its screen; without one the mode is just noted.
  if (cellui::TheApplication() != nullptr)
    cellui::TheApplication()->SetScreenMode(mode);
  else
    cellui::ScreenMode() = mode;
}

core::tResFile* OpenConfigFile(std::string_view name, bool create) {
  FileGuard guard;
  if (core::FileExists(name)) {
    // Older formats are rewritten first, before the file is held open for writing, so the code
    // below meets the current format or a file it cannot identify.
    ConvertOldVersion(name);
    try {
      guard.file = OpenExisting(name);
    } catch (const core::EStreamException&) {
      throw;  // cannot be opened: never replaced for that
    } catch (const core::Exception& e) {
      // The file opened but its contents were refused. It is set aside and replaced only if the
      // caller allows creation and the exception counts as removable.
      if (!create || !core::RemovableException(e)) throw;
      BackUp(name);
      CreateConfigFile(name);
      guard.file = OpenExisting(name);
    }
  } else {
    if (!create)
      core::Raise(core::CreateFmt<core::EError>("Файл %s не найден.", std::string(name).c_str()));
    CreateConfigFile(name);
    guard.file = OpenExisting(name);
  }
  // Also catches a readable file of another project: without create it is an error, otherwise it
  // is kept as the backup and an empty configuration takes its place.
  if (!ValidConfigFile(*guard.file)) {
    if (!create)
      core::Raise(core::ELog(
          core::CreateFmt<core::EError>("Файл %s не является файлом конфигурации проекта \"%s\"",
                                        std::string(name).c_str(), ConfigProjectName().c_str()),
          1));
    // Closed before BackUp renames the file under it.
    core::tResFile* old = guard.Release();
    core::DisposeObject(old);
    BackUp(name);
    CreateConfigFile(name);
    guard.file = OpenExisting(name);
  }
  return guard.Release();
}

void WriteConfig(std::string_view name, uint8_t part) {
  // The items are written by the handlers of the application event, hnd_Write among them, so
  // InitConfigFile must have run for the standard items to appear.
  auto send = [part](core::tResFile& file) {
    tEvent_ConfigFile e{&file, part};
    core::SendEvent(core::GetAppEventList(), kEvConfigWrite, &e);
  };
  // A missing file is written once, complete, instead of made empty and then filled: the
  // items come out in the order of their names either way, so the bytes are the same.
  if (!core::FileExists(name)) {
    WriteNewFile(name, send);
    return;
  }
  FileGuard guard{OpenConfigFile(name, true)};
  send(*guard.file);
  // Nothing is flushed if a handler throws; the guard then drops the file object with its changes.
  guard.file->Flush();
  core::tResFile* done = guard.Release();
  core::DisposeObject(done);
}

void ReadConfig(std::string_view name, uint8_t part) {
  // Reading does not create a file: a missing one raises an error.
  FileGuard guard{OpenConfigFile(name, false)};
  tEvent_ConfigFile e{guard.file, part};
  core::SendEvent(core::GetAppEventList(), kEvConfigRead, &e);
  // Reading can change the file too, since ReadProjectDefaults stores the defaults again when they
  // differ from the record.
  guard.file->Flush();
  core::tResFile* done = guard.Release();
  core::DisposeObject(done);
}

// Answers 0 for the old header, 1 for the file ID of version 2.0, 2 for that of 2.1, and -1 for a
// file that cannot be opened or recognized.
int CnfFileFormat(std::string_view name) {
  std::unique_ptr<core::tStream> s;
  try {
    s.reset(OpenStream(name, core::kOpenReadShareAll));
  } catch (const core::EStreamException&) {
    return -1;
  }
  // A shorter file cannot hold the old header and goes straight to the check by file ID.
  if (s->GetSize() >= int32_t(kOldHeaderSize)) {
    std::string head(kOldHeaderSize, '\0');
    s->Seek(0);
    s->ReadRaw(head.data(), head.size());
    if (head == OldHeader()) return 0;
  }
  s->Seek(0);
  try {
    FileGuard guard{new core::tResFile(s.release(), true)};
    core::tStream* id = guard.file->GetLoad(kItemFileId);
    if (id == nullptr) return -1;
    const std::string text = ReadShort(*id);
    if (text == kCnfFileId20) return 1;
    if (text == kCnfFileId21) return 2;
  } catch (const core::Exception&) {
  }
  return -1;
}

// Acts on formats 0 and 1 and leaves the others alone. The old settings are first applied to the
// running program, and the new file is then written from that state.
void ConvertOldVersion(std::string_view name) {
  const int format = CnfFileFormat(name);
  if (format == 0) {
    std::string image;
    {
      // The inner scope closes the stream before WriteNewFile replaces the file; the 2.0 branch
      // does the same.
      std::unique_ptr<core::tStream> s(OpenStream(name, core::kOpenReadShareAll));
      image = ReadAll(*s);
    }
    core::Owned<dblayer::tMemRecord> old(ApplyOldImage(image));
    // Without a record in the old file the defaults come from the current configuration record, so
    // one has to be set up first.
    if (old == nullptr && ConfigRecord() == nullptr) InitConfigure();
    WriteNewFile(name, [&](core::tResFile& file) {
      WriteConfigRecord(file);
      if (old != nullptr)
        StoreDefaults(file, *old, true);
      else if (ConfigRecord() != nullptr)
        StoreDefaults(file, *ConfigRecord(), true);
    });
    core::DisposeObject(old);
  } else if (format == 1) {
    {
      FileGuard guard{new core::tResFile(OpenStream(name, core::kOpenReadShareAll), true)};
      if (core::tStream* s = guard.file->GetLoad(kItemConfigRecord)) {
        const core::tResItem* item = guard.file->Find(kItemConfigRecord);
        std::string image(item->DataSize, '\0');
        if (!image.empty()) s->ReadRaw(image.data(), image.size());
        dblayer::tMemRecord* discarded = ApplyOldImage(image);
        // A record inside this item is not used; the values of a 2.0 file come from its "Project
        // defaults".
        if (discarded != nullptr) core::DisposeObject(discarded);
      }
      if (ConfigRecord() == nullptr) InitConfigure();
      // Must come before the new file is written: it moves the stored values into the
      // configuration record, from which WriteProjectDefaults then takes them.
      if (ConvertDefaults(*guard.file) == 1) WarnDefaultsChanged();
    }
    WriteNewFile(name, [](core::tResFile& file) {
      WriteConfigRecord(file);
      WriteProjectDefaults(file);
    });
    SendPrjConfigUpdated();
  }
}

void CreateConfigFile(std::string_view name) { WriteNewFile(name, nullptr); }

bool ValidConfigFile(core::tResFile& file) {
  core::tStream* s = file.GetLoad(kItemProjectName);
  if (s == nullptr) return false;
  try {
    // The file belongs to this project only if the stored name matches exactly; a missing or
    // unreadable item counts as a foreign file.
    return ReadShort(*s) == ConfigProjectName();
  } catch (const core::Exception&) {
    return false;
  }
}

void WriteConfigRecord(core::tResFile& file) {
  const std::vector<uint8_t> block = BuildConfigBlock();
  file.Delete(kItemConfigRecord);
  core::tStream* s = file.GetStore(ItemType(), kItemConfigRecord);
  s->WriteRaw(block.data(), block.size());
  file.FinishStore(kItemConfigRecord);
}

void ReadConfigRecord(core::tResFile& file) {
  core::tStream* s = file.GetLoad(kItemConfigRecord);
  if (s == nullptr) return;
  std::vector<uint8_t> block(kConfigBlockSize, 0);
  // A shorter item leaves zeros at the end of the block, and a longer one is cut to the block
  // size.
  const size_t size = std::min<size_t>(file.Find(kItemConfigRecord)->DataSize, kConfigBlockSize);
  if (size > 0) s->ReadRaw(block.data(), size);
  ApplyConfigBlock(block.data());
}

void WriteProjectDefaults(core::tResFile& file) {
  // Without a configuration record the item in the file stays as it is.
  if (ConfigRecord() != nullptr) StoreDefaults(file, *ConfigRecord(), false);
}

void ReadProjectDefaults(core::tResFile& file) {
  if (ConfigRecord() == nullptr) InitConfigure();
  if (ConfigRecord() == nullptr) return;
  const int difference = ConvertDefaults(file);
  if (difference != 0) {
    // The file takes over the current set of fields, so the same difference does not come up at
    // the next reading. Fields that were merely dropped are stored without a warning.
    WriteProjectDefaults(file);
    if (difference == 1) WarnDefaultsChanged();
  }
  // Sent even when nothing differed, as the values in the record have just been read.
  SendPrjConfigUpdated();
}

void InitConfigFile() {
  core::InstallAppEventHandler(kEvConfigRead, core::Proc2EventHandler(hnd_Read));
  core::InstallAppEventHandler(kEvConfigWrite, core::Proc2EventHandler(hnd_Write));
}

// Takes off exactly the two handlers InitConfigFile installs; a handler added there needs its
// removal here.
void DoneConfigFile() {
  core::RemoveAppEventHandler(kEvConfigRead, core::Proc2EventHandler(hnd_Read));
  core::RemoveAppEventHandler(kEvConfigWrite, core::Proc2EventHandler(hnd_Write));
}

}  // namespace project
