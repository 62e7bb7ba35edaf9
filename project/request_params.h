// The providers of global request parameters: named values (today's date, the session's user,
// exported configuration fields) that a request can compare fields with. Providers form a
// chain: each is installed in front of the one before it, answers for its own names and passes
// every other question on. CnfProc answers for the configuration record's exported fields.
//
// Codes of the question: 1 count of parameters, 2 number of a name (negative or 0: unknown),
// 3 and 4 name of a number, 5 address of the value (none: no value now), 6 field type (0: the
// value is a set of records), 7 format (the length in the low word, decimals in the
// high word; for type 0 the set's table in Address), 8 field flags, 9 a request starts.
#ifndef PROJECT_REQUEST_PARAMS_H_
#define PROJECT_REQUEST_PARAMS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace project {

enum : int {
  kGpCount = 1,
  kGpNumber = 2,
  kGpName = 3,
  kGpName2 = 4,
  kGpAddress = 5,
  kGpType = 6,
  kGpSpec = 7,
  kGpFlags = 8,
  kGpStart = 9,
};

// What a provider answers: Number for codes 1, 2, 6, 7, 8; Address for 5 (and the table of a
// set for 7); Name for 3 and 4. A provider that does not know the question leaves it as it is.
struct tGParamReply {
  int32_t Number = 0;
  void* Address = nullptr;
  std::string Name;
};

using tGParamFunc = void (*)(void* user_data, int code, std::string_view name, int32_t number,
                             tGParamReply& reply);

// A provider with its data; empty when no routine is set.
struct tGParamProc {
  tGParamFunc Func = nullptr;
  void* Data = nullptr;
  explicit operator bool() const { return Func != nullptr; }
  // Asks the provider; an empty one answers nothing (0, none, empty).
  tGParamReply Ask(int code, std::string_view name = {}, int32_t number = 0) const;
};

// The provider in force, the newest first.
tGParamProc GetGParamProc();
// Puts `proc` in front and answers the one it displaced, which `proc` passes questions on to.
tGParamProc InstallGParamProc(tGParamProc proc);

// Installs a provider for a scope and puts the displaced one back when it ends.
class ScopedGParamProc {
 public:
  explicit ScopedGParamProc(tGParamProc proc) : previous_(InstallGParamProc(proc)) {}
  ~ScopedGParamProc() { InstallGParamProc(previous_); }
  ScopedGParamProc(const ScopedGParamProc&) = delete;
  ScopedGParamProc& operator=(const ScopedGParamProc&) = delete;
  const tGParamProc& Previous() const { return previous_; }

 private:
  tGParamProc previous_;
};

// The configuration parameters: the fields of the configuration record marked kSpecExported,
// numbered after the previous provider's parameters in field order. `user_data` is the
// tGParamProc* of the provider it passes on to (may be null).
void CnfProc(void* user_data, int code, std::string_view name, int32_t number,
             tGParamReply& reply);
// The number of exported fields and the name of the n-th (1-based; empty beyond).
int lFieldCount();
std::string lFieldName(int n);

// Puts CnfProc in front of the provider in force (InitProject does it); DoneCnfParams puts
// the displaced one back.
void InitCnfParams();
void DoneCnfParams();

}  // namespace project

#endif  // PROJECT_REQUEST_PARAMS_H_
