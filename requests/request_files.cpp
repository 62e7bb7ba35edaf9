// Request files: the stored side of the load/save dialog.
#include "requests/request_files.h"

#include <cstring>
#include <functional>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "requests/field_pickers.h"

namespace requests {

namespace {

// What a resource file of objects starts with; a request file is one and nothing else.
constexpr char kResourceMagic[4] = {'F', 'B', 'P', 'R'};
constexpr char kTrailerMagic[4] = {'F', 'B', 'B', 'L'};
constexpr int kResourceHeaderSize = 12;
constexpr int kResourceTrailerSize = 8;
// The longest stored object a stream block holds.
constexpr int32_t kMaxStoredRequest = 0xFFFF;
constexpr uint16_t kImagePageSize = 4096;

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder part of a file name, empty for a bare name (the current folder).
std::string FolderOf(std::string_view file_name) {
  size_t at = file_name.size();
  while (at > 0 && !IsSeparator(file_name[at - 1]) && file_name[at - 1] != ':') --at;
  if (at == 0) return {};
  return std::string(file_name.substr(0, at));
}

// Opens the request file. A file with bytes that does not begin with a resource file is
// damaged: it raises the stream's read error rather than being taken for an empty file, so
// that nothing is ever written over it.
core::tResourceFile* OpenReqFile(std::string_view file_name, uint16_t mode) {
  core::Owned<core::tDosStream> stream(new core::tDosStream(file_name, mode));
  const int32_t size = stream->GetSize();
  if (size > 0) {
    // The header, and the trailer where the header says, closing the file: a file cut short
    // or with bytes after its end is not taken as it stands.
    uint8_t header[kResourceHeaderSize] = {};
    if (size < kResourceHeaderSize) stream->RaiseException(core::stReadError, 0);
    stream->Seek(0);
    stream->ReadRaw(header, sizeof header);
    const uint32_t trailer = GetU32(header + 4);
    if (std::memcmp(header, kResourceMagic, sizeof kResourceMagic) != 0 ||
        int64_t{trailer} + kResourceTrailerSize != size)
      stream->RaiseException(core::stReadError, 0);
    uint8_t tail[kResourceTrailerSize] = {};
    stream->Seek(static_cast<int32_t>(trailer));
    stream->ReadRaw(tail, sizeof tail);
    if (std::memcmp(tail, kTrailerMagic, sizeof kTrailerMagic) != 0 ||
        GetU32(tail + 4) != trailer + kResourceTrailerSize)
      stream->RaiseException(core::stReadError, 0);
    stream->Seek(0);
  }
  return new core::tResourceFile(stream.release());
}

// The request's stored form in memory; a form too long for a block raises the stream's
// write error here, before any file is touched.
// Whether a node, its link path, its children or a condition's sub-request names a secret field.
bool NamesSecret(tRequest* node) {
  if (node == nullptr) return false;
  if (const dblayer::tTransInfo* path = node->Path())
    for (size_t k = 1; k < path->steps.size(); ++k)
      if (SecretField(path->steps[k - 1].table, path->steps[k - 1].outgoing) ||
          SecretField(path->steps[k].table, path->steps[k].incoming))
        return true;
  if (auto* condition = dynamic_cast<tLimitReq*>(node)) {
    if (SecretField(condition->GetTable(), condition->Field())) return true;
    return NamesSecret(condition->SubRequest());
  }
  if (auto* logic = dynamic_cast<tLogicReq*>(node))
    for (tRequest* child : logic->Children())
      if (NamesSecret(child)) return true;
  return false;
}

// A value compared with a secret field, or a link through one, is never written into a file.
void RefuseSecrets(tRootReq* root) {
  if (NamesSecret(root)) core::RaiseLogged("Запрос с условием на поле с секретными данными не может быть сохранен.");
}

core::Owned<core::tRamStream> StoredImage(tRootReq* root) {
  RefuseSecrets(root);
  core::Owned<core::tRamStream> image(new core::tRamStream(1, kImagePageSize));
  image->Put(root);
  const int32_t size = image->GetSize();
  if (size > kMaxStoredRequest) image->RaiseException(core::stWriteError, size);
  return image;
}

// Every request of `from` except the key `skip`, the one under `rename_from` put under
// `rename_to`.
void CopyRequests(core::tResourceFile& from, core::tResourceFile& to, std::string_view skip,
                  std::string_view rename_from = {}, std::string_view rename_to = {}) {
  std::string key;
  for (int i = 0; i < from.Count(); ++i) {
    from.KeyAt(i, key);
    if (!skip.empty() && core::SameText(key, skip)) continue;
    const bool renamed = !rename_from.empty() && core::SameText(key, rename_from);
    to.PutFrom(from, key, renamed ? rename_to : std::string_view(key));
  }
}

// Fills the new file from the old one; false abandons the change, nothing written.
using tFill = std::function<bool(core::tResourceFile& from, core::tResourceFile& to)>;

// Writes the existing file anew through `fill` into a new file beside it, syncs that and puts
// it in the old one's place. The old file is held with no sharing until the new one is
// complete; any failure deletes the new file and leaves the old one untouched. Whether the
// change was made.
bool RewriteReqFile(std::string_view file_name, const tFill& fill) {
  platform::Env& env = platform::GetEnv();
  core::Owned<core::tResourceFile> old(OpenReqFile(file_name, core::kOpenReadWriteExclusive));
  const std::string full_name = static_cast<core::tDosStream*>(old->Stream())->FileName();
  const std::string temp = core::GetTempFileName(FolderOf(full_name), "");
  if (temp.empty())
    old->Stream()->RaiseException(core::stWriteError, static_cast<int>(platform::GetLastError()));
  try {
    core::Owned<core::tResourceFile> fresh(
        new core::tResourceFile(new core::tDosStream(temp, core::kOpenReadWriteExclusive)));
    if (old->Label() != nullptr) fresh->SetLabel(*old->Label());
    if (!fill(*old, *fresh)) {
      fresh.reset();
      old.reset();
      env.DeleteFile(core::OsFileName(temp));
      return false;
    }
    // Flush writes index, trailer and header and syncs the file.
    fresh->Flush();
    core::DisposeObject(fresh);
    // Our own handle would refuse the replacement.
    core::DisposeObject(old);
    const uint32_t rc = env.ReplaceFile(core::OsFileName(temp), core::OsFileName(full_name));
    if (rc != 0) {
      core::Owned<core::tDosStream> shown(new core::tDosStream(full_name, core::kOpenReadShareAll));
      shown->RaiseException(core::stWriteError, static_cast<int>(rc));
    }
  } catch (...) {
    env.DeleteFile(core::OsFileName(temp));
    throw;
  }
  return true;
}

}  // namespace

void GetDefaultName(std::string& file_name, std::string& request_name, tRequest* request) {
  file_name.clear();
  request_name.clear();
  dblayer::TSubSchema* table = request != nullptr ? request->GetTable() : nullptr;
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  if (db == nullptr) db = dblayer::GetMainSUBD();
  if (db != nullptr) {
    file_name = core::AddBackSlash(db->Schema()->GetDataBasePath());
    file_name += db->Schema()->GetDataBaseName();
    file_name += '.';
    file_name += kReqFileExtension;
  }
  if (table != nullptr)
    request_name = "Запрос (" + std::string(table->GetSubSchemaTitle()) + ")";
}

std::vector<std::string> ReqFileNames(std::string_view file_name) {
  std::vector<std::string> names;
  if (!core::FileExists(file_name)) return names;
  core::Owned<core::tResourceFile> file(OpenReqFile(file_name, core::kOpenReadShareRead));
  std::string key;
  for (int i = 0; i < file->Count(); ++i) {
    file->KeyAt(i, key);
    if (names.empty() || !core::SameText(names.back(), key)) names.push_back(key);
  }
  return names;
}

tRootReq* ReadReqFromFile(std::string_view file_name, std::string_view request_name) {
  core::Owned<core::tResourceFile> file(OpenReqFile(file_name, core::kOpenReadShareRead));
  if (!file->Exist(request_name)) return nullptr;
  core::Owned<core::tSObject> object(file->Get(request_name));
  auto* root = dynamic_cast<tRootReq*>(object.get());
  if (root == nullptr)
    core::RaiseLogged(core::Format("GetRequest: неверный тип запроса - \"%s\"",
                                   object != nullptr ? object->ClassName() : "nil"));
  object.release();
  return root;
}

tPutOutcome StoreReqInFile(std::string_view file_name, std::string_view request_name,
                           tRootReq* root, bool replace) {
  core::Owned<core::tRamStream> image(StoredImage(root));
  if (!core::FileExists(file_name)) {
    core::Owned<core::tResourceFile> file(
        new core::tResourceFile(new core::tDosStream(file_name, core::kStreamCreateMode)));
    const std::string full_name = static_cast<core::tDosStream*>(file->Stream())->FileName();
    try {
      file->IntPut(request_name, image.get(), false);
      file->Flush();
      core::DisposeObject(file);
    } catch (...) {
      // A half-written new file holds nothing worth keeping.
      file.reset();
      platform::GetEnv().DeleteFile(core::OsFileName(full_name));
      throw;
    }
    return tPutOutcome::kCreated;
  }
  const bool stored = RewriteReqFile(file_name, [&](core::tResourceFile& from, core::tResourceFile& to) {
    if (from.Exist(request_name) && !replace) return false;
    CopyRequests(from, to, request_name);
    to.IntPut(request_name, image.get(), false);
    return true;
  });
  return stored ? tPutOutcome::kPacked : tPutOutcome::kExists;
}

void DelReqFromFile(std::string_view file_name, std::string_view request_name) {
  RewriteReqFile(file_name, [&](core::tResourceFile& from, core::tResourceFile& to) {
    CopyRequests(from, to, request_name);
    return true;
  });
}

tRenameOutcome RenameReqInFile(std::string_view file_name, std::string_view old_name,
                               std::string_view new_name) {
  const std::string name = Trim(new_name);
  if (name.empty()) return tRenameOutcome::kEmptyName;
  if (name == old_name) return tRenameOutcome::kUnchanged;
  tRenameOutcome outcome = tRenameOutcome::kRenamed;
  RewriteReqFile(file_name, [&](core::tResourceFile& from, core::tResourceFile& to) {
    if (!from.Exist(old_name)) {
      outcome = tRenameOutcome::kMissing;
      return false;
    }
    // Only a change of case may keep the key the request already has.
    if (from.Exist(name) && !core::SameText(name, old_name)) {
      outcome = tRenameOutcome::kNameTaken;
      return false;
    }
    CopyRequests(from, to, {}, old_name, name);
    return true;
  });
  return outcome;
}

const char* RenameRefusalText(tRenameOutcome outcome) {
  switch (outcome) {
    case tRenameOutcome::kEmptyName:
      return "Имя запроса не должно быть пустым.";
    case tRenameOutcome::kNameTaken:
      return "Запрос с таким именем уже существует в файле.";
    default:
      return "";
  }
}

void PackReqResFile(std::string_view file_name) {
  RewriteReqFile(file_name, [](core::tResourceFile& from, core::tResourceFile& to) {
    CopyRequests(from, to, {});
    return true;
  });
}

}  // namespace requests
