// Named mutexes and events between real processes, abandoned mutexes, time-outs on the
// replaceable clock, and the checks made when a shared object file is opened.
#include "core/kernel_objects.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/coding.h"
#include "platform/env.h"
#include "platform/testing/fake_clock.h"
#include "runtime_fixture.h"

namespace core {
namespace {

// Shared objects live as files in a directory. A new one for each test keeps a name used in two
// tests, such as "ЗамокКэша", from meeting the file or the state the other left.
class KernelObjectsTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    char pattern[] = "/tmp/vt_kobj_XXXXXX";
    dir_ = mkdtemp(pattern);
    SetKernelObjectDirectory(dir_);
  }
  void TearDown() override {
    SetKernelObjectDirectory("");
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
    RuntimeTest::TearDown();
  }
  std::string dir_;
};

// A child that runs `body` after the parent may go on; the child tells the parent by a byte.
pid_t Fork(int* from_child, int (*body)(int to_parent)) {
  int p[2];
  (void)!pipe(p);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // _exit ends the child without the exit handlers and buffered output it copied from the test
    // process. The value returned by the body becomes its exit code.
    _exit(body(p[1]));
  }
  // With the parent's copy of the write end closed, a child that dies before writing gives end of
  // file, so Await returns instead of hanging.
  close(p[1]);
  *from_child = p[0];
  return pid;
}

// Gives 0 when the child ended without sending a byte, which no test takes for an answer.
char Await(int fd) {
  char c = 0;
  (void)!read(fd, &c, 1);
  return c;
}

TEST_F(KernelObjectsTest, AMutexLeftByAKilledProcessGoesToTheNextTaker) {
  int from_child = -1;
  // The child is forked before the parent makes its own TMutex, so each process opens the object
  // by name. It finds the same directory because the setting was made before the fork.
  pid_t child = Fork(&from_child, [](int to_parent) {
    TMutex m("ЗамокКэша");
    char c = m.Get(0) ? 'y' : 'n';
    (void)!write(to_parent, &c, 1);
    // The child never gets past this loop: SIGKILL ends it with the mutex held, and neither
    // Release nor a destructor runs.
    for (;;) pause();
    return 0;
  });
  ASSERT_EQ(Await(from_child), 'y');
  TMutex m("ЗамокКэша");
  EXPECT_FALSE(m.Get(0));  // held by the child: false at once
  kill(child, SIGKILL);
  // Get(0) does not wait, so the child must be known to be gone before the mutex is asked for
  // again.
  waitpid(child, nullptr, 0);
  close(from_child);
  EXPECT_TRUE(m.Get(0));
  // The flag tells of the latest taking: it is set for the one that followed the death, and clear
  // again after an ordinary Release and Get.
  EXPECT_TRUE(m.Abandoned());
  m.Release();
  EXPECT_TRUE(m.Get(0));
  EXPECT_FALSE(m.Abandoned());
  m.Release();
}

TEST_F(KernelObjectsTest, AWaiterWithoutTimeOutWakesWhenTheKilledHolderDies) {
  int from_child = -1;
  pid_t child = Fork(&from_child, [](int to_parent) {
    TMutex m("ЗамокКэша");
    char c = m.Get(0) ? 'y' : 'n';
    (void)!write(to_parent, &c, 1);
    for (;;) pause();
    return 0;
  });
  ASSERT_EQ(Await(from_child), 'y');
  TMutex m("ЗамокКэша");
  bool got = false, abandoned = false;
  // The thread releases the mutex it took, because a mutex belongs to the thread that holds it.
  // The two results are read only after the join, so they need no lock.
  std::thread waiter([&] {
    got = m.Get(kInfinite);
    abandoned = m.Abandoned();
    if (got) m.Release();
  });
  // The kill may come before or after the waiter blocks; the result must be the same. The waiter
  // is joined before the child is reaped, so the death has to be noticed while the process is
  // still a zombie.
  kill(child, SIGKILL);
  waiter.join();
  waitpid(child, nullptr, 0);
  close(from_child);
  EXPECT_TRUE(got);
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(m.Get(kInfinite));
  EXPECT_FALSE(m.Abandoned());
  m.Release();
}

TEST_F(KernelObjectsTest, ThreadsSharingOneMutexHandleTakeItInTurn) {
  TMutex m("ЗамокПотоков");
  // Held while both threads start, so that they have to queue for it from their first turn.
  ASSERT_TRUE(m.Get(kInfinite));
  int inside = 0, most = 0;
  std::mutex count;
  auto body = [&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(m.Get(kInfinite));
      {
        std::lock_guard<std::mutex> g(count);
        // The counter has its own lock, so if two threads ever got in together, the count would
        // show 2 instead of being spoiled by a data race.
        most = std::max(most, ++inside);
      }
      std::lock_guard<std::mutex> g(count);
      // Lowered before the Release; the other order would let the next holder count itself in
      // while this one was still counted.
      --inside;
      m.Release();
    }
  };
  std::thread a(body), b(body);
  m.Release();
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
  EXPECT_FALSE(m.Abandoned());
}

TEST_F(KernelObjectsTest, AnEventSignalledByAnotherProcessWakesTheWaiterOnce) {
  // Made before the fork, so the automatic reset asked for here is what the child finds.
  auto* event = new tEvent("Готово", false);
  int from_child = -1;
  pid_t child = Fork(&from_child, [](int to_parent) {
    tEvent e("Готово", true);  // opens the existing one, automatic reset kept
    e.Signal();
    (void)!write(to_parent, "s", 1);
    return 0;
  });
  Await(from_child);
  waitpid(child, nullptr, 0);
  close(from_child);
  tList list;
  // A temporal list does not release its items, so the event is disposed of by hand at the end.
  list.SetFlags(lfTemporal, true);
  list.Add(event);
  // The child has already exited, so the signal is kept until somebody waits. The first wait uses
  // it up and returns index 0; the second finds nothing and times out at once.
  EXPECT_EQ(WaitObjects(&list, kInfinite, false, false), 0u);
  EXPECT_EQ(WaitObjects(&list, 0, false, false), kWaitTimeout);
  DisposeObject(event);
}

TEST_F(KernelObjectsTest, TimeOutsRunOnTheClock) {
  platform::FakeClock clock(CivilTime{2024, 1, 1});
  platform::ScopedEnv use_clock(&clock);

  TMutex m("m");
  ASSERT_TRUE(m.Get(0));
  std::thread other([&] { EXPECT_FALSE(TMutex("m").Get(50)); });
  other.join();
  EXPECT_TRUE(m.Get(0));  // the holder's thread takes it again
  // The mutex counts its takings: two successful Get calls need two Release calls.
  m.Release();
  m.Release();

  uint32_t before = GetTickCount();
  EXPECT_EQ(WaitObjects(nullptr, 100, false, true), kWaitTimeout);
  // The unsigned difference stays right even if the tick counter wraps between the two readings.
  EXPECT_GE(GetTickCount() - before, 100u);
}

TEST_F(KernelObjectsTest, WaitAllNeedsEveryObject) {
  tEvent a("", true), b("", true);
  tList list;
  list.SetFlags(lfTemporal, true);
  list.Add(&a);
  list.Add(&b);
  a.Signal();
  // A failed wait for all must not use anything up. These events have manual reset, so the signal
  // on a also outlasts the next wait and still counts in the last one.
  EXPECT_EQ(WaitObjects(&list, 0, true, false), kWaitTimeout);
  EXPECT_EQ(WaitObjects(&list, 0, false, false), 0u);
  b.Signal();
  EXPECT_EQ(WaitObjects(&list, 0, true, false), 0u);
}

TEST_F(KernelObjectsTest, SharedFilesAreOursWithTheRightKindAndMagic) {
  tEvent e("общий", true);
  FILE* junk = fopen((dir_ + "/junk.kob").c_str(), "w");
  fputs("not an object", junk);
  fclose(junk);
  // The first name belongs to an event, so the file is of another kind; the second is a file with
  // foreign content. Both give the same message, which names the kind asked for and the object.
  for (const char* name : {"общий", "junk"}) {
    try {
      TMutex m(name);
      FAIL() << name;
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(),
                Format("Не удалось создать объект синхронизации \"Mutex\" с именем \"%s\".", name));
      EXPECT_TRUE(x.GetWriteToLog());
    }
  }
  TMutex fresh("новый");
  struct stat st {};
  // The name's CP866 bytes, escaped.
  ASSERT_EQ(stat((dir_ + "/%AD%AE%A2%EB%A9.kob").c_str(), &st), 0);
  // The mode is compared exactly: with a umask such as 022 a plain create asking for 0660 would
  // lose the group's write bit.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(KernelObjectsTest, TheHolderIdIsInTheFileWhileTheMutexIsHeld) {
  TMutex m("owner");
  auto holder = [&] {
    uint8_t b[4] = {};
    int fd = open((dir_ + "/owner.kob").c_str(), O_RDONLY);
    // The four bytes at offset 12 are the holder's process id, zero while the mutex is free. They
    // are part of the file layout, so moving that field means changing this test.
    EXPECT_EQ(pread(fd, b, 4, 12), 4);
    close(fd);
    return GetU32(b);
  };
  EXPECT_EQ(holder(), 0u);
  ASSERT_TRUE(m.Get(0));
  EXPECT_EQ(holder(), static_cast<uint32_t>(getpid()));
  m.Release();
  EXPECT_EQ(holder(), 0u);
}

TEST_F(KernelObjectsTest, AFailedWaitRaises) {
  tList list;
  list.SetFlags(lfTemporal, true);
  TObject not_a_kernel_object;
  list.Add(&not_a_kernel_object);
  try {
    WaitObjects(&list, 0, false, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Не удалось выполнить ожидание события.");
  }
}

}  // namespace
}  // namespace core
