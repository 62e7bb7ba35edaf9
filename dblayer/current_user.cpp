/*
 * Holds one process-wide hook and asks it for the user's code at each call, caching nothing.
 */
#include "dblayer/current_user.h"

namespace dblayer {

namespace {
CurrentUserHook g_hook = nullptr;
}  // namespace

CurrentUserHook SetCurrentUserHook(CurrentUserHook hook) {
  CurrentUserHook previous = g_hook;
  g_hook = hook;
  return previous;
}

int32_t CurrentUserCode() {
  return g_hook != nullptr ? g_hook() : 0;
}

}  // namespace dblayer
