// The photo session's driver: notices logged, actions carried out under the session's rules.
#include "dataentry/photo_driver.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/code_pages.h"
#include "core/exceptions.h"
#include "platform/env.h"

namespace dataentry {

// Drives a photo session from the program's idle steps: OnIdle paces the checks and notices the
// session's end, DoCheck takes the export notices and then one action from the client, and the
// outcome goes through the store and back to the application as a confirmation. An action is
// carried out only when the session's permission bit and the table right agree and, for a change
// or a delete, when the key is in the session's list. That list follows the session, growing with
// added photos and shrinking with deleted ones. Picture files arrive in the exchange folder, which
// the handler's destructor deletes.
std::string MakePhotoExchangeFolder() {
  static std::atomic<uint32_t> serial{0};
  platform::Env& env = platform::GetEnv();
  std::string private_dir;
  if (env.PrivateObjectDirectory(&private_dir) != 0) return {};
  // The process id separates running programs, and the counter separates two folders made by one
  // process within the same millisecond.
  const std::string folder = private_dir + "/photo-" + std::to_string(env.CurrentProcessId()) + "-" +
                             std::to_string(env.MonotonicMillis()) + "-" + std::to_string(++serial);
  return env.CreateDirectory(folder) == 0 ? folder : std::string();
}

void RemovePhotoExchangeFolder(const std::string& folder) {
  if (folder.empty()) return;
  platform::Env& env = platform::GetEnv();
  env.ClearDirectory(folder);
  env.RemoveDirectory(folder);
}

bool PhotoFileInExchange(const std::string& folder, const std::string& file) {
  if (folder.empty() || file.empty()) return false;
  platform::Env& env = platform::GetEnv();
  std::string dir, full;
  if (env.FullPath(folder, &dir) != 0 || env.FullPath(file, &full) != 0) return false;
  // The closing slash makes the prefix test stop at a whole folder name: without it "/p/photo-1"
  // would also accept a file in "/p/photo-10".
  if (!dir.ends_with('/')) dir += '/';
  if (!full.starts_with(dir)) return false;
  const std::string name = full.substr(dir.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::vector<platform::DirEntry> entries;
  if (env.ListDirectory(dir, &entries) != 0) return false;
  // The entry comes from the folder's own listing, so a link is seen as a link and refused rather
  // than judged by its target.
  for (const platform::DirEntry& e : entries)
    if (e.name == name) return !e.info.directory && !e.info.symlink;
  return false;
}

tPhotoRequestDriverHandler::tPhotoRequestDriverHandler(std::unique_ptr<TPhotoClient> client,
                                                       tPhotoStore* store, uint32_t permissions,
                                                       std::vector<uint32_t> listed,
                                                       std::string exchange)
    : client_(std::move(client)),
      store_(store),
      permissions_(permissions),
      listed_(std::move(listed)),
      exchange_(std::move(exchange)) {}

// The client goes first, as its destructor closes the server of an active session; the folder is
// deleted after that, when the application should no longer need it.
tPhotoRequestDriverHandler::~tPhotoRequestDriverHandler() {
  checking_ = false;
  client_.reset();
  RemovePhotoExchangeFolder(exchange_);
}

bool tPhotoRequestDriverHandler::OnIdle() {
  // The store's work may lead back to the idle step; a nested call then does nothing and reports
  // the session as still alive.
  if (!checking_ || in_check_) return true;
  const uint64_t now = platform::GetEnv().MonotonicMillis();
  if (checked_ && now - last_check_ < kPhotoCheckMillis) return true;
  // The application is asked only after the interval has passed, so the end of a session can be
  // noticed up to 2 seconds late.
  if (!client_->ActiveSeance()) return false;
  last_check_ = now;
  checked_ = true;
  struct tReentry {
    bool& flag;
    explicit tReentry(bool& f) : flag(f) { flag = true; }
    ~tReentry() { flag = false; }
  } guard(in_check_);
  DoCheck();
  return true;
}

bool tPhotoRequestDriverHandler::DoCheck() {
  const bool notices = client_->ReceiveExportInfo();
  if (notices) ExportProtocol();
  tVimoraActionInfo action;
  const bool acted = client_->ReceivePhotoAction(&action);
  if (acted) ExecutePhotoAction(action);
  return notices || acted;
}

// A notice of kind 1 is logged once for each of its Count entries, another kind once. With Count 3
// and a refusal at the second entry, Count stays at 2 and the notice stays first, so the next call
// goes on from there.
void tPhotoRequestDriverHandler::ExportProtocol() {
  while (client_->GetExportInfoCount() > 0) {
    tVimoraExportInfo* notice = client_->ExportInfoAt(0);
    const bool with_photo = store_->PhotoExists(notice->Key);
    if (notice->Kind == 1) {
      // Each entry is counted down as it is logged: a refusal keeps only what is left.
      while (notice->Count > 0) {
        if (!store_->LogExport(*notice, with_photo)) return;
        --notice->Count;
      }
    } else if (!store_->LogExport(*notice, with_photo)) {
      return;
    }
    // The loop relies on this call taking the first notice off the queue.
    client_->ConfirmResume(0);
  }
}

bool tPhotoRequestDriverHandler::Allowed(uint32_t bit, uint32_t right) const {
  return (permissions_ & bit) != 0 && store_->TableRight(right);
}

bool tPhotoRequestDriverHandler::Listed(uint32_t key) const {
  return std::find(listed_.begin(), listed_.end(), key) != listed_.end();
}

void tPhotoRequestDriverHandler::ExecutePhotoAction(const tVimoraActionInfo& action) {
  if (action.Action == kActionNone) return;
  bool failed = true;
  uint32_t key = action.Key;
  // A core exception is held here until the application has its answer, and is thrown on
  // afterwards.
  std::exception_ptr error;
  const bool with_file = action.Action == kActionAdd || action.Action == kActionChange;
  const bool file_ok = with_file && PhotoFileInExchange(exchange_, action.FileName);
  try {
    switch (action.Action) {
      case kActionAdd:
        key = 0;
        if (file_ok && Allowed(kPhotoMayAdd, kRightAdd)) {
          // The note arrives as UTF-8, while tPhotoData holds it in CP866.
          failed = !store_->AddPhoto(action.FileName, {action.Kind, core::Utf8ToOem(action.Note), action.DateTime}, &key);
          if (failed) key = 0;
          else listed_.push_back(key);
        }
        break;
      case kActionChange:
        if (file_ok && Allowed(kPhotoMayChange, kRightChange) && Listed(key))
          failed = !store_->ChangePhoto(action.FileName, key);
        break;
      case kActionDelete:
        if (Allowed(kPhotoMayDelete, kRightDelete) && Listed(key)) {
          failed = !store_->DeletePhoto(key);
          // Once its key is off the list, a second delete or a later change of the same photo is
          // refused.
          if (!failed) listed_.erase(std::find(listed_.begin(), listed_.end(), key));
        }
        break;
      default:  // anything else deletes nothing
        break;
    }
  } catch (const core::Exception&) {
    failed = true;
    if (action.Action == kActionAdd) key = 0;
    error = std::current_exception();
  }
  // The application's file goes once taken; one outside the exchange folder is never touched.
  if (file_ok) platform::GetEnv().DeleteFile(action.FileName);
  client_->ConfirmPhotoAction(failed, key);
  if (error) std::rethrow_exception(error);
}

}  // namespace dataentry
