#!/usr/bin/env bash
# Fails when code outside platform/ reaches the operating system or the time by itself instead
# of through platform::Env: a system header, a platform header off the short list below, or a
# call of the C library's or the standard library's files, processes, clocks and sleeps.
#
#   os_calls.sh [ROOT]   checks ROOT (default: the repository holding this script)
#   os_calls.sh --self-test   checks that each rule catches what it is meant to
#
# Standard input and output through <cstdio> stay allowed: they are the terminal's streams,
# not files.
set -euo pipefail

# Folders whose code must go through the Env.
readonly kScanned=(core engine dblayer cellui dialogs project packer requests browsers print dataentry
                   forms reportwriter print_top dialogs_top project_top tools)

# Platform headers that code above the platform may include: platform/platform.h and the
# headers it names (the Env and helpers over it, what answers without the operating system or
# about this process only, the terminal the console layer shows on, the priorities of its
# threads). The layering check reads the same list, so the two agree.
kAllowedPlatform=()

# Fills kAllowedPlatform from ROOT/platform/platform.h; fails when there is none.
load_allowed_platform() {
  local umbrella=$1/platform/platform.h line
  [[ -f $umbrella ]] || { echo "$umbrella: missing; it names the platform's public headers"; return 1; }
  kAllowedPlatform=(platform/platform.h)
  while IFS= read -r line; do
    line=${line#*\"}
    kAllowedPlatform+=("${line%%\"*}")
  done < <(grep -E '^\s*#\s*include\s*"platform/' "$umbrella" || true)
}

# The drivers may also run on the test environments (a simulated clock, crash points, a
# device that fails on purpose).
readonly kAllowedPlatformInTools=(platform/testing/fake_clock.h platform/testing/crash_steps.h
  platform/testing/fault_env.h)

# Headers of libraries the system links and the compiler's processor intrinsics, which do not
# reach the operating system themselves (libsodium's password salts come from the system's
# random source, the one use of it). Python.h is the report formulas' runtime, started isolated
# (no site, no environment, its own library only); what a formula does is its author's program.
# libzip and libxml2 read and write workbooks and form data held in memory, never by file name.
readonly kAllowedSystemH=(zlib.h pcre2.h sodium.h cxxabi.h immintrin.h png.h jpeglib.h cairo/cairo.h
                               cairo/cairo-pdf.h Python.h zip.h libxml/parser.h libxml/tree.h
                               libxml/xmlerror.h)
# Standard headers whose whole purpose is a file, a clock or a signal.
readonly kForbiddenStd=(chrono ctime filesystem fstream csignal)
# Calls that reach files, processes, the environment, clocks or sleeping directly.
readonly kForbiddenCalls='fopen|freopen|tmpfile|tmpnam|mkstemp|mkdtemp|getenv|secure_getenv|setenv|unsetenv|putenv|popen|system|fork|vfork|execl|execlp|execle|execv|execvp|execve|posix_spawn|posix_spawnp|sleep|usleep|nanosleep|sleep_for|sleep_until|clock_gettime|gettimeofday|localtime|localtime_r|gmtime|gmtime_r|mktime|timegm|time|signal|sigaction|kill|mmap|munmap|fcntl|flock|ioctl|opendir|readdir|unlink|rmdir|chdir|getcwd|realpath|exit|_exit|quick_exit'
readonly kForbiddenNames='std::chrono|std::filesystem|std::this_thread::sleep_for|std::this_thread::sleep_until|std::random_device|std::[io]?fstream'

in_list() {
  local needle=$1
  shift
  local item
  for item in "$@"; do [[ $item == "$needle" ]] && return 0; done
  return 1
}

# The code of a file with comments and the contents of literals blanked, lines kept.
code_of() {
  perl -0777 -pe '
    s{/\*.*?\*/}{ my $c = $&; $c =~ s/[^\n]//g; $c }gse;
    s{//[^\n]*}{}g;
    s{"(?:\\.|[^"\\\n])*"}{""}g;
    s{'"'"'(?:\\.|[^'"'"'\\\n])*'"'"'}{'"'"''"'"'}g;
  ' "$1"
}

check_file() {
  local file=$1 rel=$2 found=0 line header
  while IFS= read -r line; do
    header=${line#*<}
    header=${header%%>*}
    if [[ $header == *.h ]]; then
      in_list "$header" "${kAllowedSystemH[@]}" && continue
    else
      in_list "$header" "${kForbiddenStd[@]}" || continue
    fi
    echo "$rel: includes <$header>: reach the operating system and the time through platform::Env"
    found=1
  done < <(grep -E '^\s*#\s*include\s*<' "$file" || true)
  while IFS= read -r line; do
    header=${line#*\"}
    header=${header%%\"*}
    in_list "$header" "${kAllowedPlatform[@]}" && continue
    [[ $rel == tools/* ]] && in_list "$header" "${kAllowedPlatformInTools[@]}" && continue
    echo "$rel: includes \"$header\", which is not on the list of platform headers allowed above the platform"
    found=1
  done < <(grep -E '^\s*#\s*include\s*"platform/' "$file" || true)
  local hits
  hits=$(code_of "$file" |
         grep -nP "(^|[^.>:\w])(std::|::)?($kForbiddenCalls)\s*\(|\b($kForbiddenNames)\b" || true)
  if [[ -n $hits ]]; then
    while IFS= read -r line; do
      echo "$rel:${line%%:*}: calls the operating system or the clock directly: ${line#*:}"
    done <<<"$hits"
    found=1
  fi
  return $found
}

check_tree() {
  local root=$1 status=0 dir file
  load_allowed_platform "$root" || return 1
  for dir in "${kScanned[@]}"; do
    [[ -d $root/$dir ]] || continue
    while IFS= read -r -d '' file; do
      check_file "$file" "${file#"$root"/}" || status=1
    done < <(find "$root/$dir" -path "$root/tools/checks" -prune -o \
                  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  done
  return $status
}

self_test() {
  local tmp status=0
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/platform" "$tmp/core" "$tmp/engine" "$tmp/tools/x"
  # The allowed list is what the platform's public header names, nothing it only mentions.
  printf '// Not named: platform/mounts.h\n#include "platform/env.h"\n#include "platform/path_map.h"\n' \
    >"$tmp/platform/platform.h"
  load_allowed_platform "$tmp" || return 1
  # Each bad file must be refused, each good one passed.
  printf '#include <unistd.h>\n' >"$tmp/core/bad_header.cpp"
  printf '#include <chrono>\n' >"$tmp/core/bad_std.cpp"
  printf '#include "platform/named_objects.h"\n' >"$tmp/engine/bad_platform.cpp"
  printf '#include "platform/testing/fake_clock.h"\n' >"$tmp/engine/bad_testing.cpp"
  printf '#include "platform/mounts.h"\n' >"$tmp/engine/bad_unnamed.cpp"
  printf 'void F() { std::this_thread::sleep_for(x); }\n' >"$tmp/core/bad_sleep.cpp"
  printf 'int F() { return ::time(nullptr); }\n' >"$tmp/core/bad_time.cpp"
  printf 'void F() { FILE* f = fopen(n, m); }\n' >"$tmp/tools/x/bad_fopen.cpp"
  printf 'void F() { std::ifstream in(n); }\n' >"$tmp/tools/x/bad_stream.cpp"
  printf '#include <zlib.h>\n#include <cstdio>\n#include "platform/env.h"\n' >"$tmp/core/good.cpp"
  printf '// sleep(1) and fopen() in a comment\nvoid F() { Say("time(now)"); rec.time(); a->exit(); }\n' \
    >"$tmp/engine/good_text.cpp"
  printf '#include "platform/testing/fake_clock.h"\n' >"$tmp/tools/x/good_testing.cpp"
  printf '#include "platform/platform.h"\n#include "platform/path_map.h"\n' >"$tmp/engine/good_named.cpp"
  local file rel
  for file in "$tmp"/core/* "$tmp"/engine/* "$tmp"/tools/x/*; do
    rel=${file#"$tmp"/}
    if [[ $rel == */bad_* ]]; then
      if check_file "$file" "$rel" >/dev/null; then
        echo "self-test: $rel was not refused"
        status=1
      fi
    elif ! check_file "$file" "$rel"; then
      echo "self-test: $rel was refused"
      status=1
    fi
  done
  return $status
}

if [[ ${1:-} == --self-test ]]; then
  self_test && echo "os_calls self-test passed"
  exit
fi
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
if check_tree "$root"; then
  echo "no direct operating-system or time call outside platform/"
else
  exit 1
fi
