// Remembering the names found ignoring case for the length of one run of work.
#ifndef PLATFORM_NAME_CACHE_H_
#define PLATFORM_NAME_CACHE_H_

namespace platform {

// While one lives on a thread, a directory entry found by a case-blind scan is remembered and
// used again as long as it exists and its directory is unchanged: a maintenance run resolves
// the same table names hundreds of times, and scanning large parent directories each time
// costs more than its file work. Scopes nest; the last one to end forgets every name.
class NameCacheScope {
 public:
  NameCacheScope();
  ~NameCacheScope();
  NameCacheScope(const NameCacheScope&) = delete;
  NameCacheScope& operator=(const NameCacheScope&) = delete;
};

}  // namespace platform

#endif  // PLATFORM_NAME_CACHE_H_
