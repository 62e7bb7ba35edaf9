// "protocol PRT ZST WATCH RUN-START FIRST-WARNING LAST-EXIT RUN-END [--exclusive-plus N]": the
// last run of the packing protocol PRT, line by line by its shape, and its times against what
// was seen from outside: WATCH holds the samples "before-ms after-ms protocol-size tables" (the
// clock read before and after each look) taken while vetlan
// ran (tables: one word naming the live tables' data files and the packed files waiting
// beside them, with their sizes and times, which the exclusive phase changes first thing);
// the other times are wall-clock milliseconds: vetlan started, the first station was warned
// of maintenance, the last station last showed life before it left for it, vetlan ended.
// "--exclusive-plus N" checks the text with N seconds added to the exclusive phase's duration:
// a check that cannot tell such a protocol from the true one is no check.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tools/e2e/e2e.h"

namespace e2e {
namespace {

constexpr size_t kWidth = 78;
constexpr size_t kLabelWidth = 67;
constexpr int64_t kDay = 86400;
// Between the end of a timed step and the write of its line.
constexpr int64_t kWriteSlack = 50;
// From the exclusive phase's start to its first touch of a packed table or a live data file: a
// progress report, the table's description and its data file's age.
constexpr int64_t kFirstTouch = 500;

struct Line {
  std::string text;
  size_t end = 0;  // the offset just past its CR LF
};

struct Sample {
  // The clock before and after the look: what it saw was so no earlier than `after` and no
  // longer than from `before`.
  int64_t before = 0, after = 0;
  size_t size = 0;
  std::string tables;
};

// The labels of the timing lines, in their order.
const char* const kStart = "  Время начала упаковки:";
const char* const kCopy = "  Время, затраченное на копирование БД:";
const char* const kPack = "  Время, затраченное на упаковку временной БД:";
const char* const kTransfer = "  Время, затраченное на перенос временной БД на том с основной БД:";
const char* const kExclusive = "  Время, затраченное на добавление новых изменений БД:";
const char* const kEnd = "  Время окончания упаковки:";

class Checker {
 public:
  int failures = 0;

  void Fail(const std::string& what) {
    ++failures;
    Say("protocol: " + what);
  }

  // Seconds of "hh:nn:ss" after the label padded to 67; -1 when the line is not of that shape.
  int TimedLine(const std::string& line, const char* label) {
    const std::string want = std::string(label) + std::string(kLabelWidth - std::string(label).size(), ' ');
    if (line.size() != kLabelWidth + 8 || line.compare(0, kLabelWidth, want) != 0) {
      Fail("\"" + core::OemToUtf8(line) + "\" is not \"" + core::OemToUtf8(label) +
           "\" padded to 67 and a time");
      return -1;
    }
    const std::string t = line.substr(kLabelWidth);
    int h = 0, m = 0, s = 0;
    char tail = 0;
    if (t[2] != ':' || t[5] != ':' || std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3 ||
        h > 23 || m > 59 || s > 59 || !std::all_of(t.begin(), t.end(), [](char c) {
          return c == ':' || (c >= '0' && c <= '9');
        })) {
      Fail("\"" + t + "\" after \"" + core::OemToUtf8(label) + "\" is not hh:nn:ss");
      return -1;
    }
    return h * 3600 + m * 60 + s;
  }
};

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

std::string DateLine(int64_t wall_ms) {
  const platform::CivilTime c = platform::LocalFromWall(wall_ms);
  const std::string date =
      "Дата " + TwoDigits(c.day) + "/" + TwoDigits(c.month) + "/" + std::to_string(c.year) + ".";
  const size_t before = (kWidth - date.size()) / 2;
  return std::string(before, ' ') + date + std::string(kWidth - before - date.size(), ' ');
}

int64_t SecondOfDay(int64_t wall_ms) {
  const platform::CivilTime c = platform::LocalFromWall(wall_ms);
  return c.hour * 3600 + c.minute * 60 + c.second;
}

// Seconds from `from` to `to` on a clock of the day, across midnight.
int64_t Forward(int64_t from, int64_t to) { return ((to - from) % kDay + kDay) % kDay; }

}  // namespace

int ProtocolCommand(const Args& given) {
  Args args = given;
  int plus = 0;
  if (args.size() == 9 && args[7] == "--exclusive-plus") {
    plus = std::atoi(args[8].c_str());
    args.resize(7);
  }
  if (args.size() != 7) {
    Say("usage: e2etool protocol PRT ZST WATCH RUN-START FIRST-WARNING LAST-EXIT RUN-END "
        "[--exclusive-plus N]");
    return 2;
  }
  const std::string zst = args[1];
  const int64_t run_start = std::atoll(args[3].c_str()), first_warning = std::atoll(args[4].c_str()),
                last_exit = std::atoll(args[5].c_str()), run_end = std::atoll(args[6].c_str());
  std::string text, watch;
  if (platform::ReadWholeFile(platform::GetEnv(), args[0], &text) != 0 ||
      platform::ReadWholeFile(platform::GetEnv(), args[2], &watch) != 0) {
    Say("protocol: cannot read " + args[0] + " or " + args[2]);
    return 1;
  }
  Checker check;

  // The file is lines ended by CR LF; the run is what follows the last separator.
  std::vector<Line> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t crlf = text.find("\r\n", at);
    if (crlf == std::string::npos) {
      check.Fail("the file ends without CR LF");
      break;
    }
    lines.push_back({text.substr(at, crlf - at), crlf + 2});
    if (lines.back().text.find_first_of("\r\n") != std::string::npos)
      check.Fail("a line holds a lone CR or LF: \"" + core::OemToUtf8(lines.back().text) + "\"");
    at = crlf + 2;
  }
  size_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].text == std::string(kWidth, '-')) first = i + 1;
  std::vector<Line> run(lines.begin() + long(first), lines.end());
  if (plus != 0) {
    for (Line& l : run) {
      if (!l.text.starts_with(kExclusive) || l.text.size() != kLabelWidth + 8) continue;
      int h = 0, m = 0, s = 0;
      std::sscanf(l.text.c_str() + kLabelWidth, "%d:%d:%d", &h, &m, &s);
      const int t = h * 3600 + m * 60 + s + plus;
      l.text = l.text.substr(0, kLabelWidth) + TwoDigits(t / 3600) + ":" + TwoDigits(t / 60 % 60) + ":" +
               TwoDigits(t % 60);
      Say("protocol: the exclusive phase's duration made " + l.text.substr(kLabelWidth));
    }
  }
  const char* const timed[] = {kStart, kCopy, kPack, kTransfer, kExclusive, kEnd};
  // date, empty, title, six timed lines, the end.
  if (run.size() != 10) {
    check.Fail("the run has " + std::to_string(run.size()) + " lines, not 10:");
    for (const Line& l : run) Say("  |" + core::OemToUtf8(l.text) + "|");
    return 1;
  }
  if (run[0].text != DateLine(run_start) && run[0].text != DateLine(run_end))
    check.Fail("the date line \"" + core::OemToUtf8(run[0].text) + "\" is not \"" +
               core::OemToUtf8(DateLine(run_start)) + "\"");
  if (!run[1].text.empty()) check.Fail("no empty line before the title");
  if (run[2].text != "Упаковка БД " + zst)
    check.Fail("the title \"" + core::OemToUtf8(run[2].text) + "\" does not name " + zst);
  int seconds[6];
  for (int k = 0; k < 6; ++k) seconds[k] = check.TimedLine(run[size_t(3 + k)].text, timed[k]);
  if (run[9].text != "Работа завершена")
    check.Fail("the last line is \"" + core::OemToUtf8(run[9].text) + "\", not \"" +
               core::OemToUtf8("Работа завершена") + "\"");
  if (std::find(std::begin(seconds), std::end(seconds), -1) != std::end(seconds)) return 1;

  // When each line appeared: after the sample before it (lo), by the sample that saw it (hi).
  std::vector<Sample> samples;
  for (size_t at = 0; at < watch.size();) {
    size_t end = watch.find('\n', at);
    if (end == std::string::npos) end = watch.size();
    const std::string row = watch.substr(at, end - at);
    at = end + 1;
    Sample s;
    char tables[4096] = "";
    long long before = 0, after = 0;
    unsigned long size = 0;
    if (std::sscanf(row.c_str(), "%lld %lld %lu %4095s", &before, &after, &size, tables) < 3 || after < before)
      continue;
    s.before = before;
    s.after = after;
    s.size = size;
    s.tables = tables;
    samples.push_back(s);
  }
  if (samples.size() < 2) {
    check.Fail("too few samples of the run");
    return 1;
  }
  auto appeared = [&](size_t line, int64_t& lo, int64_t& hi) {
    const size_t offset = run[line].end;
    lo = run_start;
    hi = run_end;
    for (const Sample& s : samples) {
      if (s.size >= offset) {
        hi = s.after;
        return;
      }
      lo = s.before;
    }
  };
  int64_t start_lo, start_hi, hot_lo, hot_hi, excl_lo, excl_hi, end_lo, end_hi;
  appeared(3, start_lo, start_hi);
  appeared(6, hot_lo, hot_hi);
  appeared(7, excl_lo, excl_hi);
  appeared(8, end_lo, end_hi);
  // The first change of the tables after the hot phase's lines: the exclusive phase at work.
  int64_t change_lo = run_end, change_hi = run_end;
  std::string hot_tables;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].after <= hot_hi) {
      hot_tables = samples[i].tables;
    } else if (samples[i].tables != hot_tables) {
      change_lo = samples[i - 1].before;
      change_hi = samples[i].after;
      break;
    }
  }
  Say("protocol: run " + std::to_string(run_start) + ".." + std::to_string(run_end) +
      "; lines: start by " + std::to_string(start_hi) + ", hot phase " + std::to_string(hot_lo) + ".." +
      std::to_string(hot_hi) + ", exclusive " + std::to_string(excl_lo) + ".." + std::to_string(excl_hi) +
      ", end by " + std::to_string(end_hi) + "; first warning " + std::to_string(first_warning) +
      ", last station's last sign of life " + std::to_string(last_exit) + ", first table touched " +
      std::to_string(change_lo) + ".." + std::to_string(change_hi));

  const int start = seconds[0], copy = seconds[1], pack = seconds[2], transfer = seconds[3],
            exclusive = seconds[4], finish = seconds[5];
  auto within = [&](int value, int64_t from_ms, int64_t to_ms, const std::string& what) {
    const int64_t from = SecondOfDay(from_ms);
    if (Forward(from, value) > (to_ms / 1000 - from_ms / 1000))
      check.Fail(what + " " + std::to_string(value) + " s of the day is outside " + std::to_string(from) +
                 ".." + std::to_string(SecondOfDay(to_ms)));
  };
  // The clock lines read the clock between the run's start and their own line.
  within(start, run_start, start_hi, "the start time");
  within(finish, excl_lo, end_hi, "the end time");
  // Each duration is whole seconds cut down from what passed: no more than what passed outside.
  if (int64_t(copy + pack + transfer) * 1000 > hot_hi - start_lo)
    check.Fail("the hot phase's durations add up to " + std::to_string(copy + pack + transfer) +
               " s; between the start line and theirs passed " + std::to_string(hot_hi - start_lo) + " ms");
  if (hot_lo > first_warning)
    check.Fail("the hot phase's durations were written after a station was warned");
  // The exclusive phase came after the last station's last sign of life and after the hot
  // phase's lines; it began just before it first touched a table and ended with its line.
  const int64_t excl_from = std::max({last_exit, hot_lo, change_lo - kFirstTouch});
  const int64_t longest = excl_hi - excl_from, shortest = excl_lo - kWriteSlack - change_hi;
  Say("protocol: the exclusive phase took " + std::to_string(shortest) + ".." + std::to_string(longest) +
      " ms, by the protocol " + std::to_string(exclusive) + " s");
  if (int64_t(exclusive) * 1000 > longest)
    check.Fail("the exclusive phase took " + std::to_string(exclusive) + " s; it cannot have taken more than " +
               std::to_string(longest) + " ms");
  // The look that first saw the tables touched may end after vetlan did (a slow watcher, a
  // short exclusive phase between two looks): the touch came after the look before it began,
  // and that start is what must fall within the run.
  if (change_lo >= run_end)
    check.Fail("no table was touched after the hot phase while vetlan ran");
  else if (int64_t(exclusive + 1) * 1000 <= shortest)
    check.Fail("the exclusive phase took " + std::to_string(exclusive) + " s; it took at least " +
               std::to_string(shortest) + " ms");
  if (change_hi < last_exit)
    check.Fail("a table was touched after the hot phase while a station still worked");
  if (copy + pack + transfer + exclusive > Forward(start, finish) + 1)
    check.Fail("the durations add up to more than from the start time to the end time");
  if (check.failures != 0) return 1;
  Say("protocol checked");
  return 0;
}

}  // namespace e2e
