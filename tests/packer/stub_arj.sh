#!/bin/sh
# A stand-in archiver: records its arguments and answers as the test tells it.
#   STUB_ARJ_LOG     file that gets one line of arguments per call
#   STUB_ARJ_BANNER  what a call without arguments prints
#   STUB_ARJ_OUTPUT  the last line of a call's output (default: "N file(s)" of the names given)
#   STUB_ARJ_EXIT    the exit code of a call with arguments
#   STUB_ARJ_HANG    when set, an "a" call writes the first name of its list into the archive
#                    and then waits until it is stopped
# With exit 0, "a" and "m" append the named files to the archive (the first name) and "m"
# removes them; a "!list" names them one per line (its lines go to the log too).
#   STUB_ARJ_REAL    the real archiver: calls with arguments go to it; with STUB_ARJ_HANG an
#                    "x" call extracts and then waits until it is stopped
[ -n "$STUB_ARJ_LOG" ] && printf '%s\n' "$*" >> "$STUB_ARJ_LOG"
if [ -n "$STUB_ARJ_REAL" ] && [ $# -gt 0 ]; then
  if [ -n "$STUB_ARJ_HANG" ] && [ "$1" = x ]; then
    "$STUB_ARJ_REAL" "$@"
    exec sleep 600
  fi
  exec "$STUB_ARJ_REAL" "$@"
fi
if [ $# -eq 0 ]; then
  printf '%s\n' "${STUB_ARJ_BANNER-ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.}"
  exit 0
fi
cmd=$1
shift
code=${STUB_ARJ_EXIT:-0}
archive=""
n=0
for a in "$@"; do
  case "$a" in
    -*) ;;
    !*)
      list=${a#!}
      [ -n "$STUB_ARJ_LOG" ] && sed 's/^/  > /' "$list" >> "$STUB_ARJ_LOG"
      while IFS= read -r name; do
        n=$((n + 1))
        if [ "$code" -eq 0 ] && [ "$cmd" = a ]; then cat "$name" >> "$archive"; fi
        if [ -n "$STUB_ARJ_HANG" ] && [ "$cmd" = a ]; then exec sleep 600; fi
      done < "$list"
      ;;
    *)
      if [ -z "$archive" ]; then
        archive=$a
      else
        n=$((n + 1))
        if [ "$code" -eq 0 ] && { [ "$cmd" = a ] || [ "$cmd" = m ]; }; then
          cat "$a" >> "$archive"
          [ "$cmd" = m ] && rm -f "$a"
        fi
      fi
      ;;
  esac
done
echo "Archiving..."
printf '%s\n' "${STUB_ARJ_OUTPUT-     $n file(s)}"
exit "$code"
