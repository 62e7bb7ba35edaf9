// Libraries loaded by name on first use: nothing is loaded before it is asked for, a missing
// library or function is told by null, and a loaded one gives its functions.
#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/process_info.h"

namespace platform {
namespace {

TEST(SystemLibrary, ALibraryIsLoadedOnlyWhenAskedFor) {
  // The spooler's library: no test of this program prints, and the program no longer maps it
  // at its start.
  const char* spooler = "libcups.so.2";
  ASSERT_EQ(SystemLibraryIfLoaded(spooler), nullptr);
  void* library = SystemLibrary(spooler);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(SystemLibraryIfLoaded(spooler), library);
  EXPECT_EQ(SystemLibrary(spooler), library);
}

TEST(SystemLibrary, FunctionsAreBoundByNameAndMissingOnesAreNull) {
  void* library = SystemLibrary("libz.so.1");
  ASSERT_NE(library, nullptr);
  decltype(&::zlibVersion) version = nullptr;
  ASSERT_TRUE(BindLibraryFunction(library, "zlibVersion", &version));
  EXPECT_EQ(std::strncmp(version(), ZLIB_VERSION, 2), 0);
  decltype(&::zlibVersion) none = version;
  EXPECT_FALSE(BindLibraryFunction(library, "noSuchFunctionHere", &none));
  EXPECT_EQ(none, nullptr);
  const struct {
    const char* soname;
  } missing[] = {{"libvt-no-such-library.so.9"}, {""}, {nullptr}};
  for (const auto& m : missing) {
    EXPECT_EQ(SystemLibrary(m.soname), nullptr) << (m.soname != nullptr ? m.soname : "null");
    EXPECT_EQ(SystemLibraryIfLoaded(m.soname), nullptr);
  }
  EXPECT_EQ(SystemLibrarySymbol(nullptr, "zlibVersion"), nullptr);
}

// A library that comes with the program is loaded from the program's folder and nowhere else:
// not from the system's library path, whatever the name.
TEST(SystemLibrary, AProgramsLibraryIsLoadedFromItsFolderOnly) {
  const std::string program = ProgramFilePath();
  const std::string own_folder = program.substr(0, program.rfind('/'));
  // zlib's file, wherever the system keeps it.
  void* loaded = SystemLibrary("libz.so.1");
  ASSERT_NE(loaded, nullptr);
  Dl_info zlib{};
  ASSERT_NE(dladdr(SystemLibrarySymbol(loaded, "zlibVersion"), &zlib), 0);
  const std::string zlib_file = zlib.dli_fname;
  const std::string zlib_folder = zlib_file.substr(0, zlib_file.rfind('/'));
  const std::string zlib_name = zlib_file.substr(zlib_file.rfind('/') + 1);

  const struct {
    std::string folder;  // empty: the program's own
    const char* name;
    std::string path;
    bool found;
  } cases[] = {
      {"", "libvt-no-such-library.so", own_folder + "/libvt-no-such-library.so", false},
      {"", zlib_name.c_str(), own_folder + "/" + zlib_name, false},
      {zlib_folder, zlib_name.c_str(), zlib_file, true},
      {"/nonexistent-vt-folder", zlib_name.c_str(), "/nonexistent-vt-folder/" + zlib_name, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedProgramLibraryFolder folder(c.folder);
    std::string path = "stale", error = "stale";
    void* library = ProgramLibrary(c.name, &path, &error);
    EXPECT_EQ(path, c.path);
    if (c.found) {
      EXPECT_EQ(library, loaded);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(library, nullptr);
      EXPECT_NE(error.find("cannot open shared object file"), std::string::npos) << error;
    }
  }
  std::string path, error;
  EXPECT_EQ(ProgramLibrary("", &path, &error), nullptr);
  EXPECT_EQ(path, "");
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace platform
