// Process and thread priorities in the Windows numbers the program keeps (priority classes
// 64 idle, 32 normal, 128 high, 256 real time; thread priorities -15, -2, -1, 0, 1, 2, 15),
// carried out as per-thread nice values: the class's base plus the thread's offset, clamped
// to the nice range. A real-time scheduling policy is never used. The numbers last set are
// remembered and read back as set; a thread never set reads 0 (normal), the class 32.
#ifndef PLATFORM_THREAD_PRIORITY_H_
#define PLATFORM_THREAD_PRIORITY_H_

#include <cstdint>

namespace platform {

inline constexpr int32_t kPriorityClassIdle = 64;
inline constexpr int32_t kPriorityClassNormal = 32;
inline constexpr int32_t kPriorityClassHigh = 128;
inline constexpr int32_t kPriorityClassRealTime = 256;

// The nice value of a class and a thread priority; unknown numbers count as normal.
int NiceFor(int32_t priority_class, int32_t thread_priority);

// What sets a thread's nice value (the kernel's setpriority on the thread id); a test puts
// its own in place. Answers the Windows error code.
class NiceControl {
 public:
  virtual ~NiceControl() = default;
  virtual uint32_t SetNice(uint32_t thread_id, int nice) = 0;
};
// Installs one (null: the real one) and answers the one replaced.
NiceControl* SetNiceControl(NiceControl* control);

// Sets the class and applies it to every thread whose priority was set; the first error
// (5 when lowering the nice value is not allowed) is answered, the numbers are kept anyway.
uint32_t SetPriorityClass(int32_t priority_class);
int32_t GetPriorityClass();
uint32_t SetThreadPriority(uint32_t thread_id, int32_t thread_priority);
int32_t GetThreadPriority(uint32_t thread_id);
// Forgets every number set (the class back to normal); nothing is applied.
void ResetPriorities();

}  // namespace platform

#endif  // PLATFORM_THREAD_PRIORITY_H_
