// The priority class of the process and the priorities of the application and window
// threads: applied from the project ini's section "Система" at every start, and set by the
// user in the dialog "Системные установки", which applies them at once and writes them back.
// The ini keeps the Windows numbers. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_PRIORITIES_H_
#define CELLUI_PRIORITIES_H_

#include <cstdint>
#include <string>

#include "cellui/dialog_views.h"

namespace cellui {

inline constexpr const char* kIniSystemSection = "Система";
inline constexpr const char* kIniPriorityClass = "Класс приоритета";
inline constexpr const char* kIniMainThread = "Основная нить";
inline constexpr const char* kIniIoThread = "Нить ввода-вывода";

// Dialog choices and the platform numbers; an unknown number reads as the normal choice.
int32_t PriorityClassOfChoice(uint16_t choice);
uint16_t ChoiceOfPriorityClass(int32_t priority_class);
int32_t ThreadPriorityOfChoice(uint16_t choice);
uint16_t ChoiceOfThreadPriority(int32_t priority);

// The window (main) thread, noted when the run starts; 0 before.
void SetWindowThreadId(uint32_t thread_id);
uint32_t WindowThreadId();

// The class and the calling thread's priority from the project ini (defaults 32 and 0). What
// the system refuses (a lower nice value without the right) is logged and left.
void UseSystemParameter();

// The dialog: class buttons, the two threads and the buttons of the thread shown.
class tSystemPriorityDialog : public tDialog {
  VT_CLASS(tSystemPriorityDialog)
 public:
  tSystemPriorityDialog();
  // The platform numbers to start from: the class and the two threads' priorities.
  tSystemPriorityDialog(int32_t priority_class, int32_t main_thread, int32_t io_thread);
  // Brings the index into the list, remembers it and shows that thread's priority.
  void ShowThread(int index);

  uint16_t ClassChoice = 1;
  uint16_t ThreadChoice = 3;
  uint16_t ThreadShown = 0;
  tRadioButtons* ClassButtons = nullptr;
  // The threads in the order "Основная нить", "Нить ввода-вывода".
  tRadioButtons* ThreadList = nullptr;
  tRadioButtons* ThreadButtons = nullptr;
  // The platform priorities of the listed threads.
  int32_t ThreadPriorities[2] = {0, 0};

 private:
  void ClassChanged(core::tEventCall& call);
  void ThreadChosen(core::tEventCall& call);
  void LevelChanged(core::tEventCall& call);
  bool showing_ = false;
};

// Runs the dialog on the desktop; on accept applies the choice and writes the three keys.
void ShowSystemPriorityDialog();
// Applies and writes what an accepted dialog holds.
void ApplySystemPriorities(const tSystemPriorityDialog& dialog);

}  // namespace cellui

#endif  // CELLUI_PRIORITIES_H_
