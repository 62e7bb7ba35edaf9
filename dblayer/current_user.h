// The code of the user at work, for the fields that record who entered or answers for a
// record. Project services set the hook at log-in; without one the code is 0.
#ifndef DBLAYER_CURRENT_USER_H_
#define DBLAYER_CURRENT_USER_H_

#include <cstdint>

namespace dblayer {

using CurrentUserHook = int32_t (*)();
// The previous hook.
CurrentUserHook SetCurrentUserHook(CurrentUserHook hook);
int32_t CurrentUserCode();

}  // namespace dblayer

#endif  // DBLAYER_CURRENT_USER_H_
