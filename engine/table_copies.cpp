// Tables made after another one (the technical copy in "$TECHTAB", the reject table
// "PROBLEM"), the table's I/O event, its free-space question and the reopening of files a
// bulk writer made.
#include <vector>

#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/table.h"
#include "platform/last_error.h"

namespace engine {

std::string tTab::DataPasswordText() const {
  std::string text;
  PwdToStr(data_key_, text);
  return text;
}

tZnResult tTab::CreateSameTempTable(std::string& path, const std::string& data_password,
                                    tTableHandle& handle, uint32_t mode) {
  handle = nullptr;
  // Refused before the folder is made, as the copy's own create would refuse it after.
  if (std::string name; tZnResult rc = amTableName(FullTabName(), name, true)) return rc;
  tFileSystem& fs = FileSystem();
  const std::string folder = directory_ + kTechTabFolder;
  if (!fs.DirectoryExists(folder) && !fs.MakeDirectory(folder)) {
    const uint32_t code = platform::GetLastError();
    IO().ErrorInfo().IOError(folder, kOpMakeDir, code != 0 ? code : platform::kErrorGenFailure);
    return -kZnIOError;
  }
  path = folder + fs.PathDelimiter() + base_name_;
  std::vector<tElemDesc> elements;
  if (tZnResult rc = GetElements(elements); rc < 0) return rc;
  if (tZnResult rc = amTableCreate(path, data_password, access_password_, handle, elements, mode,
                                   second_password_);
      rc < 0)
    return rc;
  (*handle)->SetStorage(storage_, record_template_, slot_flags_);
  return 0;
}

tZnResult amCreateProblemTable(tTab& table, tTableHandle& handle) {
  handle = nullptr;
  std::vector<tElemDesc> elements;
  if (tZnResult rc = table.GetElements(elements); rc < 0) return rc;
  for (tElemDesc& e : elements) e.flags = 0;
  const std::string path = table.IO().WorkDirectory() + kProblemTable;
  return amTableCreate(path, table.DataPasswordText(), table.AccessPassword(), handle, elements,
                       kOmDeleteFirst, table.SecondPassword());
}

void tTab::IOEventNotify(const tInfo_DataIO& data) {
  // Every read comes here: the file names are only compared for a listener.
  if (IO().Context().user_info.Handler().routine == nullptr) return;
  tInfo_TableIO info;
  info.handle = handles_.empty() ? nullptr : handles_.front().get();
  info.data = &data;
  for (int k = kTfHead; k <= kTfImages; ++k)
    if (data.file_name == SysFileName(k)) info.kind = k;
  IO().Context().user_info.EventNotify(kTableIoEventId, &info);
}

tZnResult tTab::TestSpace(uint64_t path_need, uint64_t work_need, bool& enough) {
  return IO().FreeSpaceExists(directory_.empty() ? std::string(".") : directory_, enough, work_need,
                              path_need);
}

tZnResult tTab::OpenWritten(int kind) {
  DropViews(kind);
  return OpenOne(kind, true, (mode_ & kOmShared) != 0, true);
}

}  // namespace engine
