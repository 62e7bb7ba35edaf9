// Libraries loaded by name on first use: nothing is loaded before it is asked for, a missing
// library or function is told by null, and a loaded one gives its functions.
#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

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

}  // namespace
}  // namespace platform
