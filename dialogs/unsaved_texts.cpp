// Recovery files for the changed texts of a run that ends with nobody to ask.
#include "dialogs/unsaved_texts.h"

#include "core/code_pages.h"
#include "core/files.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "dialogs/file_editor.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace dialogs {

namespace {

// Tries this many names beside a file before the temporary directory.
constexpr int kNameChoices = 100;

// Depth-first walk in view order. An editor ends its branch, so views inside one are not searched.
// A null root leaves the list empty, and KeepUnsavedTexts then returns 0.
void CollectEditors(cellui::tView* v, std::vector<TEditor*>& out) {
  if (v == nullptr) return;
  if (auto* ed = dynamic_cast<TEditor*>(v)) {
    out.push_back(ed);
    return;
  }
  if (auto* g = dynamic_cast<cellui::tGroup*>(v))
    for (cellui::tView* sub = g->First(); sub != nullptr; sub = sub->NextView()) CollectEditors(sub, out);
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/" and a bare "b.txt" gives ".". The result is never
// empty, so Keep does not skip it.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file holding exactly the text: 0 or the error of the first step that failed, the
// partial file removed.
uint32_t WriteNew(platform::Env& env, const std::string& name, const std::string& text) {
  platform::OpenMode mode;
  mode.write = true;
  // The open must fail on a taken name: that leaves an existing file intact and lets Keep go on to
  // its next choice.
  mode.creation = platform::Creation::kCreateNew;
  mode.no_follow = true;
  mode.permissions = 0600;  // the text may be the user's private notes
  platform::FileHandle h = platform::kInvalidHandle;
  if (uint32_t rc = env.OpenFile(name, mode, &h); rc != 0) return rc;
  uint32_t rc = 0;
  size_t at = 0;
  // A write may take only part of the text, so each pass goes on from `at`. Zero bytes without an
  // error would repeat forever, so that case becomes an error.
  while (rc == 0 && at < text.size()) {
    size_t done = 0;
    rc = env.WriteFile(h, text.data() + at, text.size() - at, &done);
    if (rc == 0 && done == 0) rc = 112;  // no room
    at += done;
  }
  if (rc == 0) rc = env.FlushFile(h);
  // Once opened, the handle is closed whatever happened before, and ahead of the delete. A failed
  // close counts as a failed save, but does not hide an earlier error.
  const uint32_t closed = env.CloseFile(h);
  if (rc == 0) rc = closed;
  if (rc != 0) env.DeleteFile(name);
  return rc;
}

// The recovery file written, or empty; `error` gets the last failure.
std::string Keep(platform::Env& env, const std::string& file_name, const std::string& text,
                 uint32_t* error) {
  std::string directory;
  if (file_name.empty()) env.GetCurrentDirectory(&directory);
  else directory = DirOf(file_name);
  std::string temp = core::OsFileName(core::GetTempDir());
  for (const std::string& dir : {directory, temp}) {
    if (dir.empty()) continue;
    // Only the base name moves to the temporary directory: "/a/b.txt" is tried as "/a/b.txt.SAV"
    // first and as "b.txt.SAV" there later. An untitled text leaves `own` empty, so
    // RecoveryFileName builds the name from `dir`.
    const std::string own = file_name.empty() ? std::string() : dir + "/" + BaseOf(file_name);
    for (int n = 0; n < kNameChoices; ++n) {
      const std::string name = RecoveryFileName(own, dir, n);
      *error = WriteNew(env, name, text);
      if (*error == 0) return name;
      // A taken name leads to the next `n`; another error, or running out of choices, leads to the
      // next directory.
      if (*error != 80) break;  // not a name taken: this directory refuses
    }
  }
  return {};
}

void hnd_KeepUnsavedTexts(core::tEventCall&) { KeepUnsavedTexts(cellui::TheApplication()); }

}  // namespace

// `directory` counts only when `file_name` is empty. For "b.txt", `n` = 0 gives "b.txt.SAV" and
// `n` = 2 gives "b.txt.2.SAV".
std::string RecoveryFileName(const std::string& file_name, const std::string& directory, int n) {
  const std::string base = file_name.empty() ? directory + "/UNTITLED" : file_name;
  return n == 0 ? base + ".SAV" : base + "." + std::to_string(n) + ".SAV";
}

int KeepUnsavedTexts(cellui::tView* root) {
  std::vector<TEditor*> editors;
  CollectEditors(root, editors);
  platform::Env& env = platform::GetEnv();
  int kept = 0;
  for (TEditor* ed : editors) {
    if (!ed->Modified || ed->ReadOnly) continue;
    auto* file_editor = dynamic_cast<TFileEditor*>(ed);
    const std::string file_name = file_editor != nullptr ? file_editor->FileName : std::string();
    const std::string what = file_name.empty() ? std::string("Несохраненный текст без имени")
                                               : "Несохраненный текст файла " + core::Utf8ToOem(file_name);
    uint32_t error = 0;
    const std::string name = Keep(env, file_name, ed->Text(), &error);
    if (name.empty()) {
      core::LogPrintLn(what + " сохранить не удалось: " + platform::SysErrorMessage(error));
      // A text that could not be kept is logged and left out of the count; the remaining editors
      // still get their turn.
      continue;
    }
    core::LogPrintLn(what + " сохранен в файле " + core::Utf8ToOem(name));
    ++kept;
  }
  return kept;
}

void InitUnsavedTexts() {
  const core::tEventHandler handler = core::Proc2EventHandler(&hnd_KeepUnsavedTexts);
  // Removing before installing keeps a repeated call from adding a second handler.
  core::RemoveAppEventHandler(cellui::kEvKeepUnsavedWork, handler);
  core::InstallAppEventHandler(cellui::kEvKeepUnsavedWork, handler);
}

}  // namespace dialogs
