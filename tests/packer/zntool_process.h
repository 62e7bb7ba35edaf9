// zntool run as another station, with pipes on its standard input and output.
#ifndef TESTS_PACKER_ZNTOOL_PROCESS_H_
#define TESTS_PACKER_ZNTOOL_PROCESS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace packer::testing {

class ZnToolProcess {
 public:
  explicit ZnToolProcess(std::vector<std::string> args) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    (void)!pipe(in);
    (void)!pipe(out);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(VT_ZNTOOL)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(VT_ZNTOOL, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ZnToolProcess() {
    Finish();
    Wait();
    close(from_);
  }
  ZnToolProcess(const ZnToolProcess&) = delete;
  ZnToolProcess& operator=(const ZnToolProcess&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(to_, text.data(), text.size());
  }
  // The next line of its output; empty at its end.
  std::string Line() {
    std::string line;
    char c = 0;
    while (read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Its standard input ends.
  void Finish() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int status_ = -1;
};

}  // namespace packer::testing

#endif  // TESTS_PACKER_ZNTOOL_PROCESS_H_
