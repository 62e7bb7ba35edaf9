// The socket pair of the POSIX Env: bytes both ways, a wait that ends empty, and a closed end
// answered with 109 on both calls, never a signal.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/last_error.h"

namespace platform {
namespace {

TEST(SocketPairTest, BytesGoBothWaysAndAClosedEndIsBrokenPipe) {
  Env& env = PosixEnvInstance();
  FileHandle a = kInvalidHandle, b = kInvalidHandle;
  ASSERT_EQ(env.CreateSocketPair(&a, &b), 0u);
  char buffer[16];
  size_t done = 7;
  EXPECT_EQ(env.ReceiveSocket(a, buffer, sizeof buffer, 0, &done), 0u);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(env.SendSocket(a, "hello", 5), 0u);
  ASSERT_EQ(env.ReceiveSocket(b, buffer, sizeof buffer, 1000, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "hello");
  ASSERT_EQ(env.SendSocket(b, "ok", 2), 0u);
  ASSERT_EQ(env.ReceiveSocket(a, buffer, 1, 1000, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "o");
  ASSERT_EQ(env.CloseFile(b), 0u);
  // What was sent before the close is still read, then the end shows.
  ASSERT_EQ(env.ReceiveSocket(a, buffer, sizeof buffer, 1000, &done), 0u);
  EXPECT_EQ(std::string(buffer, done), "k");
  EXPECT_EQ(env.ReceiveSocket(a, buffer, sizeof buffer, 1000, &done), uint32_t(kErrorBrokenPipe));
  EXPECT_EQ(env.SendSocket(a, "x", 1), uint32_t(kErrorBrokenPipe));
  EXPECT_EQ(env.CloseFile(a), 0u);
}

}  // namespace
}  // namespace platform
