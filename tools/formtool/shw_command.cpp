// formtool shw: diagram display files written from the command line and dumped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "forms/forms_init.h"
#include "forms/show_res.h"
#include "tools/formtool/commands.h"

namespace formtool {

namespace {

// Builds a display file from command-line options or prints one back. Shw starts the forms module
// and hands over to Write or Dump, which meet in forms::tShowRes: Write fills one and stores it,
// Dump loads one and prints it. Lists in the options are taken apart by Split. Text is OEM in the
// structure and UTF-8 on the command line and in the output.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty parts are kept: "a,,b" gives three, and empty text gives one empty part. The result has
  // at least one part, which Write relies on when it reads two[0].
  for (;;) {
    const size_t at = text.find(by, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "formtool shw: %s\n", what);
  return 1;
}

// The file is written last, after all options are read and checked, so a refused command line
// leaves it untouched.
int Write(int argc, char** argv) {
  const std::string file = core::Utf8ToOem(argv[3]);
  std::string name, title, category, axis, options, values;
  std::vector<std::string> series, positions;
  unsigned kind = 0;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = core::Utf8ToOem(argv[i + 1]);
    if (key == "--name") name = value;
    else if (key == "--kind") kind = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--title") title = value;
    else if (key == "--category") category = value;
    else if (key == "--axis") axis = value;
    else if (key == "--series") series = Split(value, ',');
    else if (key == "--positions") positions = Split(value, ',');
    else if (key == "--options") options = value;
    else if (key == "--values") values = value;
    else return Fail("unknown option");
  }
  // Split never returns an empty list, so an empty one means the option was left out. The limit of
  // 255 lets both counts fit the uint8_t casts below.
  if (series.empty() || positions.empty() || series.size() > 255 || positions.size() > 255)
    return Fail("--series and --positions name 1 to 255 each");
  auto s = std::make_unique<forms::tShowRes>(static_cast<uint8_t>(kind), static_cast<uint8_t>(series.size()),
                                             static_cast<uint8_t>(positions.size()), name);
  s->title = title;
  s->category_axis = category;
  s->value_axis = axis;
  s->series_names = series;
  s->position_names = positions;
  if (!options.empty()) {
    const auto pairs = Split(options, ',');
    for (size_t i = 0; i < pairs.size() && i < s->options.size(); ++i) {
      // With "1:2,3" the first series gets {1, 2} and the second {3, 0}. Pairs beyond the size of
      // s->options are dropped.
      const auto two = Split(pairs[i], ':');
      s->options[i] = {static_cast<uint8_t>(std::atoi(two[0].c_str())),
                       static_cast<uint8_t>(two.size() > 1 ? std::atoi(two[1].c_str()) : 0)};
    }
  }
  if (!values.empty()) {
    const auto rows = Split(values, ';');
    for (size_t i = 0; i < rows.size() && i < s->values.size(); ++i) {
      // Rows are series and cells are positions: "1,2;-,4" sets both values of series 1 and only
      // the second of series 2. A dash or an empty cell leaves the value as the constructor made
      // it.
      const auto cells = Split(rows[i], ',');
      for (size_t j = 0; j < cells.size() && j < s->values[i].size(); ++j) {
        if (cells[j] == "-" || cells[j].empty()) continue;
        s->values[i][j] = {std::strtold(cells[j].c_str(), nullptr), 18};
      }
    }
  }
  forms::OpenShowFile(file, 15360, s);
  return 0;
}

int Dump(const std::string& file) {
  std::unique_ptr<forms::tShowRes> s;
  // A false result and an empty pointer both count as failure, so the prints below can use s
  // freely.
  if (!forms::OpenShowFile(file, 64, s) || !s) return Fail("the file holds no display settings");
  auto out = [](const std::string& text) { return core::OemToUtf8(text); };
  std::printf("kind %u, %u series x %u positions, valid %s\n", s->kind, s->series, s->positions,
              s->Valid() ? "yes" : "no");
  std::printf("file \"%s\" title \"%s\" category \"%s\" axis \"%s\"\n", out(s->file_name).c_str(),
              out(s->title).c_str(), out(s->category_axis).c_str(), out(s->value_axis).c_str());
  for (size_t i = 0; i < s->series_names.size(); ++i) {
    std::printf("series %zu \"%s\"", i + 1, out(s->series_names[i]).c_str());
    if (i < s->options.size()) std::printf(" options %u:%u", s->options[i].first, s->options[i].second);
    if (i < s->values.size()) {
      for (const auto& v : s->values[i]) {
        // Type 0 prints as a dash, the same sign Write takes for a skipped cell. A 2.5 stored by
        // Write prints as 2.5/18.
        if (v.type == 0) std::printf(" -");
        else std::printf(" %.15Lg/%u", v.value, v.type);
      }
    }
    std::printf("\n");
  }
  for (size_t j = 0; j < s->position_names.size(); ++j)
    std::printf("position %zu \"%s\"\n", j + 1, out(s->position_names[j]).c_str());
  return 0;
}

}  // namespace

int Shw(int argc, char** argv) {
  // Write and Dump need argv[3], so the count is tested before either can run.
  if (argc < 4) return Fail("usage: formtool shw write|dump FILE ...");
  forms::InitForms();
  if (std::strcmp(argv[2], "write") == 0) return Write(argc, argv);
  if (std::strcmp(argv[2], "dump") == 0 && argc == 4) return Dump(core::Utf8ToOem(argv[3]));
  return Fail("usage: formtool shw write|dump FILE ...");
}

}  // namespace formtool
