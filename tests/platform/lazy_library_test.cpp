// Functions bound on their first call: the library is not loaded before, the first call of any
// entry loads it and reaches the function with every argument (registers and stack) intact,
// from several threads at once; a missing library or function is an error for the roads that
// ask first and the end of the program for an entry called regardless.
#include "platform/lazy_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// libbz2's own declarations (its header is not needed to call it).
int BZ2_bzBuffToBuffCompress(char* dest, unsigned* dest_len, char* source, unsigned source_len,
                             int block_size, int verbosity, int work_factor);
int BZ2_bzBuffToBuffDecompress(char* dest, unsigned* dest_len, char* source, unsigned source_len,
                               int small, int verbosity);
const char* BZ2_bzlibVersion();
void vt_test_function_of_no_library();
void BZ2_vt_no_such_function();
__attribute__((visibility("hidden"))) extern const platform::tLazyLibrary vt_lazy_test_bzip2_library;
__attribute__((visibility("hidden"))) extern const platform::tLazyLibrary vt_lazy_test_absent_library;
__attribute__((visibility("hidden"))) extern const platform::tLazyLibrary vt_lazy_test_lacking_library;
}

namespace platform {
namespace {

bool Loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(LazyLibrary, TheFirstCallLoadsTheLibraryAndPassesEveryArgument) {
  // The only road to libbz2 in this program is its entries: not loaded at the start.
  if (vt_lazy_test_bzip2_library.handle[0] == nullptr && vt_lazy_test_lacking_library.handle[0] == nullptr) {
    EXPECT_FALSE(Loaded("libbz2.so.1.0"));
  }
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "строка " + std::to_string(i % 37) + "\n";
  // Several threads make their first calls at once: each gets the same functions; the
  // compress call has seven arguments, the last on the stack.
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      std::string packed(text.size() + 1024, '\0');
      unsigned packed_len = unsigned(packed.size());
      if (BZ2_bzBuffToBuffCompress(packed.data(), &packed_len, text.data(), unsigned(text.size()),
                                   int(1 + t), 0, 30) != 0)
        return;
      std::string back(text.size(), '\0');
      unsigned back_len = unsigned(back.size());
      if (BZ2_bzBuffToBuffDecompress(back.data(), &back_len, packed.data(), packed_len, 0, 0) == 0)
        results[t] = back.substr(0, back_len);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, text);
  EXPECT_TRUE(Loaded("libbz2.so.1.0"));
  EXPECT_EQ(std::strncmp(BZ2_bzlibVersion(), "1.0", 3), 0);
  std::string error;
  EXPECT_TRUE(BindLazyLibrary(vt_lazy_test_bzip2_library, &error)) << error;
  // A name looked up is the library's own, not the program's entry of the same name.
  void* own = LazyLibrarySymbol(vt_lazy_test_bzip2_library, "BZ2_bzlibVersion");
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, reinterpret_cast<void*>(&BZ2_bzlibVersion));
  EXPECT_EQ(vt_lazy_test_bzip2_library.slots[2], own);
  EXPECT_EQ(LazyLibrarySymbol(vt_lazy_test_bzip2_library, "BZ2_vt_none"), nullptr);
}

TEST(LazyLibrary, AMissingLibraryOrFunctionIsToldAndAnUnaskedCallEndsTheProgram) {
  const struct {
    const tLazyLibrary* library;
    const char* error;
  } cases[] = {
      {&vt_lazy_test_absent_library, "libvt-test-absent.so.0: cannot open shared object file"},
      {&vt_lazy_test_lacking_library, "undefined symbol: BZ2_vt_no_such_function"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(BindLazyLibrary(*c.library, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(LazyLibrarySymbol(*c.library, "BZ2_bzlibVersion"), nullptr);
    EXPECT_EQ(c.library->slots[0], nullptr);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(vt_test_function_of_no_library(),
               "cannot bind the library libvt-test-absent.so.0: libvt-test-absent.so.0: cannot open");
  EXPECT_DEATH(BZ2_vt_no_such_function(),
               "cannot bind the library libbz2.so.1.0: .*undefined symbol: BZ2_vt_no_such_function");
}

}  // namespace
}  // namespace platform
