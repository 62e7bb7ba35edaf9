// Helpers of the platform tests: a scratch directory and a forked child that talks to the
// test over a pair of pipes, so that what crosses processes is tested with real processes.
#ifndef TESTS_PLATFORM_TEST_SUPPORT_H_
#define TESTS_PLATFORM_TEST_SUPPORT_H_

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace platform::testing {

// UTF-8 text as the narrow string the platform takes.
inline std::string U8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vt_platform_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The process's umask set for a test's span (children started meanwhile inherit it).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The permission bits of a file, or -1 when it is missing.
inline int PermissionsOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A child process running `body`; the body's result is the child's exit code. Send and
// Receive pass single bytes between the test and the child.
class Child {
 public:
  class Channel {
   public:
    void Send(char c) { (void)!write(out_, &c, 1); }
    char Receive() {
      char c = 0;
      return read(in_, &c, 1) == 1 ? c : '\0';
    }
    int in_ = -1;
    int out_ = -1;
  };

  explicit Child(const std::function<int(Channel&)>& body) {
    int to_child[2], to_parent[2];
    (void)!pipe(to_child);
    (void)!pipe(to_parent);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(to_parent[0]);
      Channel channel;
      channel.in_ = to_child[0];
      channel.out_ = to_parent[1];
      _exit(body(channel));
    }
    close(to_child[0]);
    close(to_parent[1]);
    channel_.in_ = to_parent[0];
    channel_.out_ = to_child[1];
  }
  ~Child() {
    if (pid_ > 0) Wait();
    close(channel_.in_);
    close(channel_.out_);
  }

  pid_t Pid() const { return pid_; }
  void Send(char c) { channel_.Send(c); }
  char Receive() { return channel_.Receive(); }
  // The child's exit code.
  int Wait() {
    if (pid_ <= 0) return code_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
  Channel channel_;
};

}  // namespace platform::testing

#endif  // TESTS_PLATFORM_TEST_SUPPORT_H_
