// Compiles a help source (UTF-8 text, see dialogs/help_file.h) into a help file.
//   hlpc SOURCE OUTPUT
// The output is written beside itself and put in place only when the whole file was built,
// so a failed run leaves an older help file as it was.
#include <cstdio>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/memory_stream.h"
#include "core/named_events.h"
#include "core/stream_registry.h"
#include "dialogs/help_file.h"
#include "platform/env.h"
#include "platform/whole_files.h"

namespace {
std::string DirOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "." : name.substr(0, slash + 1);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "hlpc: %s\n", core::OemToUtf8(what).c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: hlpc SOURCE OUTPUT\nCompiles a help source (UTF-8 text) into a help file.\n");
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: hlpc SOURCE OUTPUT\n");
    return 2;
  }
  platform::Env& env = platform::GetEnv();
  const std::string source_name = argv[1], out_name = argv[2];
  std::string source;
  if (platform::ReadWholeFile(env, source_name, &source) != 0)
    return Fail("нет файла " + core::Utf8ToOem(source_name));
  core::InitNamedEvents();
  core::InitObjectStreams();
  dialogs::InitHelpFile();
  std::string bytes;
  try {
    core::tRamStream out(16, 4096);
    dialogs::CompileHelpSource(source, out);
    bytes.resize(size_t(out.GetSize()));
    out.Seek(0);
    out.ReadRaw(bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    return Fail(core::Utf8ToOem(source_name) + ": " + e.what());
  }
  std::string tmp;
  if (env.CreateUniqueFile(DirOf(out_name), "hlp", &tmp) != 0) return Fail("нет места для файла");
  platform::FileInfo info;
  const bool exists = env.GetFileInfo(out_name, &info) == 0;
  // The unique file is private; the help file is for whoever runs the program.
  if (platform::WriteWholeFile(env, tmp, bytes) != 0 ||
      env.SetPermissionsLike(tmp, out_name) != 0 ||
      (exists ? env.ReplaceFile(tmp, out_name) : env.RenameFile(tmp, out_name)) != 0) {
    env.DeleteFile(tmp);
    return Fail("не удалось записать " + core::Utf8ToOem(out_name));
  }
  core::DoneObjectStreams();
  core::DoneNamedEvents();
  return 0;
}
