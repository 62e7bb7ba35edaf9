// Process and thread priorities and their dialog.
#include "cellui/priorities.h"

#include <algorithm>
#include <atomic>

#include "cellui/cellui.h"
#include "core/ini_access.h"
#include "core/log_hook.h"
#include "core/owned.h"
#include "core/system_info.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/thread_priority.h"

namespace cellui {

namespace {

// Translates between radio-button positions and the platform's priority numbers, and carries those
// numbers between the project ini, the system and a dialog. UseSystemParameter applies them from
// the ini; ShowSystemPriorityDialog fills the dialog from the live values and, on cmOK, lets
// ApplySystemPriorities set them and write them back. A position in either table must stand for
// the caption at the same place in the dialog's buttons.
constexpr int32_t kClasses[] = {platform::kPriorityClassIdle, platform::kPriorityClassNormal,
                                platform::kPriorityClassHigh, platform::kPriorityClassRealTime};
// Choice 0 gives -15, choice 3 gives 0 and choice 6 gives 15. A number between the entries, such
// as 5, has no button of its own.
constexpr int32_t kThreadLevels[] = {-15, -2, -1, 0, 1, 2, 15};

// Atomic, so one thread may note the id while another reads it.
std::atomic<uint32_t> g_window_thread{0};

// Zero means success and logs nothing. A failure is only logged, so callers go on with their next
// step.
void Report(uint32_t rc, const char* what) {
  if (rc != 0)
    core::LogPrintLn(std::string("Приоритет не изменен (") + what + "), ошибка " + std::to_string(rc));
}

}  // namespace

int32_t PriorityClassOfChoice(uint16_t choice) {
  return choice < std::size(kClasses) ? kClasses[choice] : platform::kPriorityClassNormal;
}

uint16_t ChoiceOfPriorityClass(int32_t priority_class) {
  for (uint16_t i = 0; i < std::size(kClasses); ++i)
    if (kClasses[i] == priority_class) return i;
  // Index 1 is kPriorityClassNormal in kClasses and must follow it if the table is reordered.
  return 1;
}

int32_t ThreadPriorityOfChoice(uint16_t choice) {
  return choice < std::size(kThreadLevels) ? kThreadLevels[choice] : 0;
}

uint16_t ChoiceOfThreadPriority(int32_t priority) {
  for (uint16_t i = 0; i < std::size(kThreadLevels); ++i)
    if (kThreadLevels[i] == priority) return i;
  // Index 3 holds level 0, so a priority of 5 is displayed as "Обычный".
  return 3;
}

void SetWindowThreadId(uint32_t thread_id) { g_window_thread = thread_id; }
uint32_t WindowThreadId() { return g_window_thread; }

void UseSystemParameter() {
  // A missing or unnamed ini is the normal case; its failure must not show up later as the
  // "last OS error" of an unrelated message.
  const uint32_t last_error = platform::GetLastError();
  const std::string ini = core::ProjectIniFileName();
  const int32_t cls = core::IniReadInteger(ini, kIniSystemSection, kIniPriorityClass,
                                           platform::kPriorityClassNormal);
  Report(platform::SetPriorityClass(cls), kIniPriorityClass);
  const int32_t own = core::IniReadInteger(ini, kIniSystemSection, kIniMainThread, 0);
  // Sets the calling thread, so this has to run on the thread that kIniMainThread describes.
  Report(platform::SetThreadPriority(platform::GetEnv().CurrentThreadId(), own), kIniMainThread);
  // Put back after the last platform call, since the priority calls above may change the error as
  // well as the ini reads.
  platform::SetLastError(last_error);
}

// ---- The dialog -----------------------------------------------------------------------------

VT_DEFINE_CLASS(tSystemPriorityDialog, tDialog, 0)

tSystemPriorityDialog::tSystemPriorityDialog()
    : tSystemPriorityDialog(platform::kPriorityClassNormal, 0, 0) {}

tSystemPriorityDialog::tSystemPriorityDialog(int32_t priority_class, int32_t main_thread,
                                             int32_t io_thread)
    : tDialog(tRect{{0, 0}, {63, 14}}, "Системные установки") {
  Options |= ofCenterX | ofCenterY;
  ThreadPriorities[0] = main_thread;
  ThreadPriorities[1] = io_thread;
  // The buttons hold positions, not platform numbers, so the class is translated once here and
  // back in ApplySystemPriorities.
  ClassChoice = ChoiceOfPriorityClass(priority_class);
  ClassButtons = new tRadioButtons(
      tRect{{2, 3}, {20, 10}},
      NewSItems({"Фоновый", "Обычный", "Высокий", "Наивысший"}, 3, nullptr));
  ThreadList = new tRadioButtons(
      tRect{{21, 3}, {40, 10}}, NewSItems({"Основная нить", "Нить ввода-вывода"}, 1, nullptr));
  ThreadButtons = new tRadioButtons(
      tRect{{41, 3}, {61, 10}},
      NewSItems({"Фоновый", "Низкий", "Ниже обычного", "Обычный", "Выше обычного", "Высокий",
                 "Наивысший"},
                6, nullptr));
  Insert(ClassButtons);
  Insert(new tLabel(tRect{{2, 2}, {20, 3}}, "~К~ласс приоритета", ClassButtons));
  Insert(ThreadList);
  Insert(new tLabel(tRect{{21, 2}, {40, 3}}, "~С~писок нитей", ThreadList));
  Insert(ThreadButtons);
  Insert(new tLabel(tRect{{41, 2}, {61, 3}}, "~У~ровень приоритета", ThreadButtons));
  Insert(new tButton(tRect{{16, 11}, {28, 13}}, "Принять", cmOK, bfDefault));
  Insert(new tButton(tRect{{35, 11}, {47, 13}}, "Отказ", cmCancel, bfNormal));
  // Both button groups get their starting values before the handlers below are installed, so
  // filling them does not count as a choice by the user.
  ClassButtons->SetData(&ClassChoice);
  ShowThread(0);
  core::InstallEventHandler(ClassButtons, kEvClusterValue,
                            core::tEventHandler::Of<&tSystemPriorityDialog::ClassChanged>(this));
  core::InstallEventHandler(ThreadList, kEvClusterValue,
                            core::tEventHandler::Of<&tSystemPriorityDialog::ThreadChosen>(this));
  core::InstallEventHandler(ThreadButtons, kEvClusterValue,
                            core::tEventHandler::Of<&tSystemPriorityDialog::LevelChanged>(this));
  ClassButtons->Select();
}

// Switches the level buttons to another thread. ThreadPriorities keeps the exact numbers of both
// threads, so going back and forth loses nothing.
void tSystemPriorityDialog::ShowThread(int index) {
  ThreadShown = uint16_t(std::clamp(index, 0, 1));
  ThreadChoice = ChoiceOfThreadPriority(ThreadPriorities[ThreadShown]);
  // ThreadShown is already set, so if SetData raises the value event, ThreadChosen finds both
  // values equal and does not come back here.
  if (ThreadList->Value != ThreadShown) ThreadList->SetData(&ThreadShown);
  // Showing a thread's priority is no choice: a number off the table stays as it is.
  const uint16_t choice = ThreadChoice;
  // Makes LevelChanged ignore the value set here. With a priority of 5 the buttons show choice 3;
  // without the flag LevelChanged would store 0 over the 5.
  showing_ = true;
  ThreadButtons->SetData(&choice);
  showing_ = false;
}

void tSystemPriorityDialog::ClassChanged(core::tEventCall& call) {
  // The event is passed on before Value is read, so ClassChoice takes what the other handlers
  // leave.
  core::PassEvent(call);
  ClassChoice = ClassButtons->Value;
}

void tSystemPriorityDialog::ThreadChosen(core::tEventCall& call) {
  core::PassEvent(call);
  // Acts on a real change only, which also ends the round trip started by ShowThread's own
  // SetData.
  if (ThreadList->Value != ThreadShown) ShowThread(ThreadList->Value);
}

void tSystemPriorityDialog::LevelChanged(core::tEventCall& call) {
  core::PassEvent(call);
  if (showing_) return;
  ThreadChoice = ThreadButtons->Value;
  // The choice is stored for the thread on display; nothing reaches the system until
  // ApplySystemPriorities.
  ThreadPriorities[ThreadShown] = ThreadPriorityOfChoice(ThreadChoice);
}

// Takes the class from the choice but the threads from ThreadPriorities, so a number off the table
// survives an accept if its level was not changed.
void ApplySystemPriorities(const tSystemPriorityDialog& d) {
  const int32_t cls = PriorityClassOfChoice(d.ClassChoice);
  Report(platform::SetPriorityClass(cls), kIniPriorityClass);
  Report(platform::SetThreadPriority(platform::GetEnv().CurrentThreadId(), d.ThreadPriorities[0]),
         kIniMainThread);
  // An id of 0 means no window thread has been noted, so there is nothing to set.
  if (WindowThreadId() != 0)
    Report(platform::SetThreadPriority(WindowThreadId(), d.ThreadPriorities[1]), kIniIoThread);
  const std::string ini = core::ProjectIniFileName();
  // Without an ini the priorities still hold for this run; they are just not kept.
  if (ini.empty()) return;
  core::IniWriteString(ini, kIniSystemSection, kIniPriorityClass, std::to_string(cls));
  core::IniWriteString(ini, kIniSystemSection, kIniMainThread, std::to_string(d.ThreadPriorities[0]));
  core::IniWriteString(ini, kIniSystemSection, kIniIoThread, std::to_string(d.ThreadPriorities[1]));
}

void ShowSystemPriorityDialog() {
  TDeskTop* desk = Desktop();
  if (desk == nullptr) return;
  // Read once, so the test and the query below use the same id.
  const uint32_t window = WindowThreadId();
  core::Owned<tSystemPriorityDialog> d(new tSystemPriorityDialog(
      platform::GetPriorityClass(), platform::GetThreadPriority(platform::GetEnv().CurrentThreadId()),
      window != 0 ? platform::GetThreadPriority(window) : 0));
  // The Owned pointer still holds the dialog here, so it is not lost if the modal run or the
  // applying throws.
  const uint16_t result = desk->ExecView(d.get());
  if (result == cmOK) ApplySystemPriorities(*d);
  // Comes after the applying, which reads the dialog's fields. The release leaves DestroyView as
  // the only one to destroy it.
  DestroyView(d.release());
}

}  // namespace cellui
