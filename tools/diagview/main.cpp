// diagview: shows a diagram display file (".SHW") in the terminal, standing in for the outside
// chart viewer that the application shell starts with the file. It prints the title and the
// axis names, the table of series by positions (decimals as each series asks, "-" where a
// series has no number), and for every series a plain bar per position, scaled to the
// largest magnitude.
//   diagview FILE.SHW [--width N]      (bars at most N characters, 40 by default)
//   diagview /FFILE.SHW[/n]            (as the application shell starts it)
// Exit codes: 0 shown, 1 bad use, 2 the file holds no valid settings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/code_pages.h"
#include "core/files.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "forms/forms_init.h"
#include "forms/show_res.h"
#include "platform/env.h"

namespace {

std::string Utf8(const std::string& text) { return core::OemToUtf8(text); }

// Pads a CP866 text to `width` characters (counted before conversion).
std::string Cell(const std::string& text, size_t width, bool right) {
  const std::string cut = text.substr(0, width);
  const std::string pad(width - cut.size(), ' ');
  return right ? pad + Utf8(cut) : Utf8(cut) + pad;
}

std::string Number(const forms::tShowValue& v, unsigned decimals) {
  if (v.type == 0) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.*Lf", static_cast<int>(decimals), v.value);
  return b;
}

int Show(const forms::tShowRes& s, size_t bar_width) {
  static const char* const kKinds[] = {"Гистограмма", "График", "Круговая", "Столбиковая"};
  std::printf("%s\n", Utf8(s.title).c_str());
  if (!s.category_axis.empty() || !s.value_axis.empty())
    std::printf("%s / %s\n", Utf8(s.category_axis).c_str(), Utf8(s.value_axis).c_str());
  std::printf("(%s)\n", s.kind < 4 ? Utf8(kKinds[s.kind]).c_str() : std::to_string(s.kind).c_str());
  constexpr size_t kName = 16, kColumn = 12;
  std::string head = std::string(kName, ' ');
  for (const std::string& p : s.position_names) head += Cell(p, kColumn, true);
  std::printf("%s\n", head.c_str());
  long double largest = 0;
  for (const auto& row : s.values) {
    for (const auto& v : row) {
      if (v.type != 0 && std::isfinite(v.value)) largest = std::max(largest, std::fabs(v.value));
    }
  }
  for (size_t i = 0; i < s.values.size(); ++i) {
    const unsigned decimals = s.options[i].second;
    std::string line = Cell(s.series_names[i], kName, false);
    for (const auto& v : s.values[i]) line += Cell(Number(v, decimals), kColumn, true);
    std::printf("%s\n", line.c_str());
  }
  std::printf("\n");
  for (size_t i = 0; i < s.values.size(); ++i) {
    const unsigned decimals = s.options[i].second;
    for (size_t j = 0; j < s.values[i].size(); ++j) {
      const auto& v = s.values[i][j];
      size_t n = 0;
      if (v.type != 0 && largest > 0 && std::isfinite(v.value))
        n = static_cast<size_t>(std::lround(static_cast<double>(std::fabs(v.value) / largest * bar_width)));
      std::printf("%s %s |%s%s %s\n", Cell(s.series_names[i], kName, false).c_str(),
                  Cell(s.position_names[j], kColumn, false).c_str(), std::string(n, '#').c_str(),
                  std::string(bar_width - n, ' ').c_str(), Number(v, decimals).c_str());
    }
  }
  return 0;
}

}  // namespace

constexpr const char* kUsage = "usage: diagview FILE.SHW [--width N]\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string file;
  size_t width = 40;
  platform::FileInfo info;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
      width = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (file.empty() && argv[i][0] == '/' && platform::GetEnv().GetFileInfo(argv[i], &info) == 0) {
      // An absolute path is no "/F" option, even when its first folder begins with F.
      file = argv[i];
    } else if (file.empty() && std::strncmp(argv[i], "/F", 2) == 0) {
      // As the application shell starts it: "/F" + the display file, then "/" + the number
      // of the diagram when one is given.
      file = argv[i] + 2;
      const size_t slash = file.find_last_of('/');
      if (slash != std::string::npos && slash + 1 < file.size() &&
          file.find_first_not_of("0123456789", slash + 1) == std::string::npos)
        file.erase(slash);
    } else if (file.empty() && argv[i][0] != '-') {
      file = argv[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty() || width == 0 || width > 200) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  core::InitRuntime();
  core::InitObjectStreams();
  forms::InitForms();
  try {
    // Opening a missing display file would create it.
    if (!core::FileExists(file)) {
      std::fprintf(stderr, "diagview: %s: no such file\n", file.c_str());
      return 2;
    }
    std::unique_ptr<forms::tShowRes> settings;
    if (!forms::OpenShowFile(file, 64, settings) || !settings || !settings->Valid()) {
      std::fprintf(stderr, "diagview: %s holds no valid display settings\n", file.c_str());
      return 2;
    }
    return Show(*settings, width);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "diagview: %s\n", core::OemToUtf8(e.what()).c_str());
    return 2;
  }
}
