// imgstub: a stub image application for photo sessions. It speaks the image application's
// messages on its standard input and output and serves a script of actions and notices.
//   imgstub --script FILE.json [--log FILE] [--done FILE]
// --done makes FILE once every scripted action was handed out and answered and every notice
// handed out.
// The image application itself is not part of the system; see dataentry/README.md.
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "platform/whole_files.h"
#include "tools/imgstub/stub_engine.h"

constexpr const char* kUsage = "Usage: imgstub --script FILE.json [--log FILE] [--done FILE]\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    platform::WriteStdOut(kUsage);
    return 0;
  }
  std::string script_file;
  std::string log_file;
  std::string done_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) script_file = argv[++i];
    else if (a == "--log" && i + 1 < argc) log_file = argv[++i];
    else if (a == "--done" && i + 1 < argc) done_file = argv[++i];
    else {
      platform::WriteStdErr("imgstub: unknown option " + a + "\n" + kUsage);
      return 2;
    }
  }
  imgstub::tStubScript script;
  if (!script_file.empty()) {
    std::string text;
    std::string why;
    if (platform::ReadWholeFile(platform::GetEnv(), script_file, &text) != 0 ||
        !imgstub::ParseScript(text, &script, &why)) {
      platform::WriteStdErr("imgstub: cannot read the script " + script_file + " " + why + "\n");
      return 2;
    }
  }
  imgstub::tStub stub(script);
  // The log is written as it grows: the program that started the stub may end it any time.
  size_t logged = 0;
  std::string text;
  auto write_log = [&] {
    if (log_file.empty() || stub.Log().size() == logged) return;
    for (; logged < stub.Log().size(); ++logged) text += stub.Log()[logged] + "\n";
    platform::WriteWholeFile(platform::GetEnv(), log_file, text);
  };
  if (!platform::WriteStdOut(imgstub::tStub::Hello())) return 1;
  while (!stub.Ended()) {
    const int c = platform::ReadStdInByte();
    if (c < 0) break;
    const char byte = char(c);
    const std::string out = stub.Feed(std::string_view(&byte, 1));
    write_log();
    if (!done_file.empty() && stub.ScriptDone()) {
      platform::WriteWholeFile(platform::GetEnv(), done_file, "done\n");
      done_file.clear();
    }
    if (!out.empty() && !platform::WriteStdOut(out)) break;
  }
  write_log();
  return 0;
}
