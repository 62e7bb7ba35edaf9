// Desktop files in tests: the body a desktop is saved to and read from, and the check of a
// body against a seed of the desktop files' fuzz target, which holds the same bytes behind the
// signature of a program without a project name (VT_WRITE_GOLDEN=1 writes the seed anew).
#ifndef TESTS_SUPPORT_DESKTOP_SEED_H_
#define TESTS_SUPPORT_DESKTOP_SEED_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/core.h"
#include "dialogs/desktop_file.h"
#include "platform/whole_files.h"

namespace test_support {

inline std::string DesktopBytes() {
  core::tRamStream body(1, 1, 4096);
  dialogs::SaveDesktopToStream(body);
  std::string bytes(size_t(body.GetSize()), '\0');
  body.Seek(0);
  if (!bytes.empty()) body.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

inline void LoadDesktopBytes(const std::string& bytes) {
  core::tRamStream in(1, 1, 4096);
  in.WriteRaw(bytes.data(), bytes.size());
  in.Seek(0);
  dialogs::LoadDesktopFromStream(in);
}

// `seed` is the path below the source folder.
inline void ExpectDesktopSeed(const std::string& source_dir, const std::string& seed, const std::string& bytes) {
  const std::string file = source_dir + "/" + seed;
  std::string signature = " desktop file\r\n\x1A\xF5\xF4";
  signature.resize(22, '\0');
  if (std::getenv("VT_WRITE_GOLDEN") != nullptr) {
    ASSERT_EQ(platform::WriteWholeFile(platform::PosixEnvInstance(), file, signature + bytes), 0u);
  }
  std::string stored;
  ASSERT_EQ(platform::ReadWholeFile(platform::PosixEnvInstance(), file, &stored), 0u);
  ASSERT_EQ(stored.substr(0, 22), signature);
  EXPECT_EQ(stored.substr(22), bytes);
}

// Every cut of the body (each `step` bytes) is refused in the system's words, never a crash.
inline void LoadEveryCut(const std::string& bytes, size_t step) {
  for (size_t n = 0; n < bytes.size(); n += step) {
    try {
      LoadDesktopBytes(bytes.substr(0, n));
    } catch (const core::Exception&) {
    }
    dialogs::ClearDesktop();
  }
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_DESKTOP_SEED_H_
