/*
 * Carries out a desk-menu item chosen by its record number. ParseDeskMenuChoice reads the item,
 * confirms that the menu would offer it and sends an event. The default handler splits the file
 * text, requires the file to exist, records the choice and branches on the item's section.
 * Sections served by other subsystems go through one table of launchers keyed by section, which
 * SetDeskMenuLauncher fills and Launch consults. The choice lives on the stack of
 * ParseDeskMenuChoice, so a handler must not keep its pointer.
 */
#include "dialogs_top/desk_menu_choice.h"

#include <map>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_open.h"
#include "core/files.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "project/project.h"
#include "requests/requests.h"

namespace dialogs_top {
namespace {

std::map<uint8_t, tDeskMenuLauncher>& Launchers() {
  // Built on first use, so a launcher can be installed from another file's static initialisation
  // without depending on its order.
  static std::map<uint8_t, tDeskMenuLauncher> launchers;
  return launchers;
}

// The word of the not-found message by kind.
const char* KindWord(uint8_t kind) {
  switch (kind) {
    case dialogs::kDmDesktop: return "обстановки";
    case dialogs::kDmReportProgram: return "ведомости";
    case dialogs::kDmElectronicForm: return "электронной формы";
    case dialogs::kDmDiagram: return "диаграммы";
    case dialogs::kDmRequest: return "запросов";
    default: return "";
  }
}

[[noreturn]] void RaiseBadItem(int32_t number) {
  core::Raise(core::EError(core::Format(kMsgBadDeskMenuItem, number)));
}

// The record of the number passes what the menu would check before offering it.
bool ItemOffered(int32_t number) {
  core::Owned<dblayer::tTable> t(dialogs::GetDeskMenu());
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  if (z == nullptr) return false;
  // The physical number is turned into a position, and a position outside 1 to tItemNum is refused
  // before ItemGet.
  const int32_t position = z->ConvFizToPoz(number);
  if (position < 1 || position > z->tItemNum()) return false;
  z->ItemGet(position);
  dialogs::tDeskMenuFilter filter;
  if (!dialogs::DeskMenuFilter(dialogs::tDeskMenuItemData{}, filter)) return false;
  // The menu a browser shows is narrowed to its table; that narrows, it grants nothing.
  if (const int table = z->Rec()->FieldFromName("Таблица"); table > 0)
    filter.Table = dialogs::FieldToString(z->Rec(), table);
  return dialogs::DeskMenuRowAllowed(z->Rec(), filter);
}

// Packs the first four bytes, lowest first: "AB" gives 0x41 + 0x42 * 256 = 16961. Codes that
// differ only after the fourth byte give the same number, and an empty code gives 0.
int32_t CodeNumber(const std::string& code) {
  uint32_t n = 0;
  for (size_t i = 0; i < code.size() && i < 4; ++i) n |= uint32_t(uint8_t(code[i])) << (8 * i);
  return int32_t(n);
}

bool IsDiagramFile(const std::string& file) {
  // The length test comes first because the subtraction would wrap round for names under four
  // characters.
  return file.size() >= 4 && core::UpperCase(file.substr(file.size() - 4)) == ".SDF";
}

bool HasControlCharacters(const std::string& text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

void RestoreDesktop(const tDeskMenuChoice& choice, const std::string& file) {
  project::tItemRights rights{};
  if (!project::CheckDskRight(choice.Item.Code, rights)) return;
  const project::tItemRights previous = project::CurrentItemRights();
  // The rights are set before loading, so they are in force while the desktop is restored. They
  // stay in force after a success; only an exception brings the previous ones back.
  project::CurrentItemRights() = rights;
  try {
    dialogs::LoadDesktopFromFile(file);
  } catch (...) {
    project::CurrentItemRights() = previous;
    throw;
  }
}

void LoadAndSendRequest(const tDeskMenuChoice& choice, const std::string& file, const std::string& name) {
  core::Owned<requests::tRootReq> root;
  try {
    root.reset(requests::ReadReqFromFile(file, name));
  } catch (const std::exception& e) {
    // A removable exception leaves root empty and ends in the message below; others go on to the
    // caller.
    if (!core::RemovableException(e)) throw;
  }
  if (root == nullptr) {
    core::MessageBox(core::Format(kMsgRequestUnreadable, name.c_str(), file.c_str()),
                     cellui::mfError | cellui::mfOKButton);
    return;
  }
  if (choice.Sender == nullptr) return;
  // The browser that takes the request keeps it and frees it; one that leaves the message
  // alone leaves it to us.
  requests::tRootReq* sent = root.release();
  // The request was released before sending, so a receiver that frees it does not leave root to
  // free it a second time.
  if (cellui::Message(choice.Sender, cellui::evCommand, cmApplyRequest, reinterpret_cast<uintptr_t>(sent)) == nullptr)
    root.reset(sent);
}

// The upper-case extension with its dot; empty without one.
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("\\/"), dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while
  // "a.b/c.rtf" gives ".RTF".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return core::UpperCase(name.substr(dot));
}

void Launch(uint8_t kind, const tDeskMenuChoice& choice, const std::string& file, const std::string& sub_name) {
  auto it = Launchers().find(kind);
  if (it == Launchers().end() || !it->second) {
    // What runs without a launcher of the kind's own subsystem.
    if (kind == dialogs::kDmReportForm && cellui::ExecRWF(file, nullptr)) return;
    // Raises on a faulty list, so the user then gets the exact error in place of the general
    // message.
    if (kind == dialogs::kDmTemplateReport) CheckTemplateList(file, sub_name);
    core::MessageBox(kMsgLauncherMissing, cellui::mfWarning | cellui::mfOKButton);
    return;
  }
  it->second(choice, file, sub_name);
}

}  // namespace

void SplitDeskMenuFile(const std::string& text, std::string& file, std::string& sub_name) {
  // Only the first " - " with both spaces divides: "a-b.frm - Main" gives "a-b.frm" and "Main".
  // Without one, substr takes the whole text.
  const size_t at = text.find(" - ");
  file = core::TrimSp(text.substr(0, at));
  sub_name = at == std::string::npos ? std::string() : core::TrimSp(text.substr(at + 3));
}

tDeskMenuLauncher SetDeskMenuLauncher(uint8_t kind, tDeskMenuLauncher launcher) {
  // The index operator makes an empty entry for a new kind. The erase below removes it again, so
  // the count test in the default handler sees installed launchers only.
  tDeskMenuLauncher old = std::move(Launchers()[kind]);
  if (launcher) Launchers()[kind] = std::move(launcher);
  else Launchers().erase(kind);
  return old;
}

void ParseDeskMenuChoice(uint16_t command, int32_t number, cellui::tView* sender) {
  tDeskMenuChoice choice;
  choice.Command = command;
  choice.Sender = command == cmBrwDeskMenuChoice ? sender : nullptr;
  choice.Number = number;
  // A number from a macro or made up runs nothing the menu would not have offered.
  if (!dialogs::GetDeskMenuItem(number, choice.Item) || !ItemOffered(number)) RaiseBadItem(number);
  core::SendEventEx(core::GetAppEventList(), kEvDeskMenuChoice, &choice,
                    core::Proc2EventHandler(default_ParseDeskMenuChoice));
}

void default_ParseDeskMenuChoice(core::tEventCall& call) {
  const auto& choice = *static_cast<const tDeskMenuChoice*>(call.Data);
  call.Handled = true;
  std::string file, sub_name;
  SplitDeskMenuFile(choice.Item.File, file, sub_name);
  const uint8_t kind = choice.Item.Section;
  if (file.empty() || !core::FileExists(file))
    core::Raise(core::EError(core::Format(kMsgItemFileMissing, KindWord(kind), file.c_str())));
  // Reached only once the file is known to exist, so a choice refused for a missing file is not
  // recorded.
  project::MarkChoice(CodeNumber(choice.Item.Code));
  switch (kind) {
    case dialogs::kDmDesktop:
      RestoreDesktop(choice, file);
      return;
    case dialogs::kDmRequest:
      LoadAndSendRequest(choice, file, sub_name);
      return;
    case dialogs::kDmDiagram:
      if (IsDiagramFile(file)) Launch(kind, choice, file, sub_name);
      else RunDiagramEx(file, -1, choice.Sender);
      return;
    case dialogs::kDmElectronicForm:
      // The default carries out nothing more; a handler of the event may.
      if (Launchers().count(kind) != 0) Launch(kind, choice, file, sub_name);
      return;
    default:
      Launch(kind, choice, file, sub_name);
      return;
  }
}

// The whole list is parsed before a file is looked for, so errors in the list come first. For
// report "F/r.dat" the list "a.rtf; b.rtf" gives "F/a.rtf" and "F/b.rtf"; "a.rtf;" raises for
// position 1, the empty entry after the separator.
std::vector<std::string> CheckTemplateList(const std::string& report, const std::string& list) {
  if (core::TrimSp(list).empty()) core::RaiseLogged(kMsgNoTemplate);
  // Without a separator npos + 1 wraps to 0, which leaves the folder empty and the names as given.
  const std::string folder = report.substr(0, report.find_last_of("\\/") + 1);
  std::vector<std::string> templates;
  size_t from = 0;
  for (int position = 0;; ++position) {
    const size_t end = list.find(';', from);
    const std::string name = core::TrimSp(list.substr(from, end == std::string::npos ? end : end - from));
    if (name.empty()) core::RaiseLogged(core::Format(kMsgNoTemplateAt, position));
    if (!templates.empty() && Extension(name) != Extension(templates.front()))
      core::Raise(core::EError(core::Format(kMsgTemplateExtension, name.c_str(), Extension(templates.front()).c_str())));
    templates.push_back(dialogs::PathWithDrive(name) ? name : folder + name);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  if (!core::FileExists(report)) core::Raise(core::EError(core::Format(kMsgFileNotFound, report.c_str())));
  for (const std::string& name : templates)
    if (!core::FileExists(name)) core::Raise(core::EError(core::Format(kMsgFileNotFound, name.c_str())));
  return templates;
}

std::string DiagramMessage(int code, const std::string& file) {
  const std::string quoted = "\"" + file + "\"";
  switch (code) {
    case 0: return {};
    case 1: return "Нет файла диаграммы " + quoted + ".";
    case 2: return "Файл диаграммы " + quoted + " поврежден или другого формата!";
    case 3: return "Файл диаграммы " + quoted + " ориентирован на другую базу!";
    case 4: return "Файл диаграммы " + quoted + " ориентирован на другой проект!";
    case 7: return "Ошибка создания временного файла " + quoted + "!";
    case 8: return std::string("Нет демонстратора диаграмм ") + kDiagramViewer + ". Просмотр невозможен!";
    case 9: return core::Format("Некорректный путь \"%s\"", file.c_str());
    default: return "Неизвестная ошибка!";
  }
}

bool RunDiagramEx(const std::string& file, int number, cellui::tView*) {
  if (IsDiagramFile(file)) {
    // A diagram is computed into a display file by the diagram subsystem's launcher.
    tDeskMenuChoice none;
    Launch(dialogs::kDmDiagram, none, file, {});
    return false;
  }
  platform::Env& env = platform::GetEnv();
  std::string folder = env.ProgramFilePath();
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  const std::string viewer = folder + kDiagramViewer;
  int code = 0;
  bool ran = false;
  platform::FileInfo info;
  // The viewer is looked for before the name is examined, so code 8 takes precedence over code 9.
  if (env.GetFileInfo(viewer, &info) != 0) {
    code = 8;
  } else if (HasControlCharacters(file)) {
    code = 9;
  } else {
    // A number of 3 adds "/3" behind the file name, and -1 adds nothing.
    platform::ProcessStart start;
    // The display file and the number go as one argument, as the viewer reads them; no shell.
    start.argv = {viewer, "/F" + core::OsFileName(file) + (number != -1 ? "/" + std::to_string(number) : "")};
    platform::ProcessId process = 0;
    uint32_t exit_code = 0;
    if (env.StartProcess(start, &process) != 0) code = 8;
    else ran = env.WaitProcess(process, &exit_code) == 0;
  }
  // A failed wait leaves the code at 0: no message is shown and the result is false.
  if (code != 0) core::MessageBox(DiagramMessage(code, file), cellui::mfError | cellui::mfOKButton);
  return ran;
}

}  // namespace dialogs_top
