// Freeing objects: the reference rules, the free hook, and exceptions deferred while an
// owner frees what it owns.
#include "core/object_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/owned.h"
#include "runtime_fixture.h"
#include "core/scoped_hook.h"

namespace core {
namespace {

// Frees objects through DisposeObject and checks which destructors ran, in what order, and which
// error reaches the caller. Child can raise from Done and logs its name when destroyed; Owner
// frees three of them, from Done or from its destructor, so a failure happens while another object
// is being freed. The destructors append to this one global list, so a test that reads it must
// clear it first. The later tests cover frees with no owner, Owned, the free hook and an owner
// that catches the error itself.
std::vector<std::string> g_destroyed;

class Child : public TObject {
 public:
  Child(std::string name, bool fails) : name_(std::move(name)), fails_(fails) {}
  ~Child() override { g_destroyed.push_back(name_); }
  void Done() override {
    if (fails_) Raise(ELog(EError("Сбой " + name_), 1));
  }

 private:
  std::string name_;
  bool fails_;
};

// Frees its three children either in Done or in its C++ destructor.
class Owner : public TObject {
 public:
  Owner(bool in_destructor, bool first, bool second, bool third)
      : in_destructor_(in_destructor),
        a_(new Child("a", first)),
        b_(new Child("b", second)),
        c_(new Child("c", third)) {}
  ~Owner() override {
    // Here a child fails inside a C++ destructor, where an escaping exception would normally end
    // the program, so the error has to wait until the owner is gone.
    if (in_destructor_) FreeChildren();
    g_destroyed.push_back("owner");
  }
  void Done() override {
    if (!in_destructor_) FreeChildren();
  }

 private:
  void FreeChildren() {
    // Each call has to return even when its child fails; if the error from b left at once, c would
    // never be freed.
    DisposeObject(a_);
    DisposeObject(b_);
    DisposeObject(c_);
  }
  bool in_destructor_;
  Child* a_;
  Child* b_;
  Child* c_;
};

class DisposeTest : public testing_support::RuntimeTest,
                    public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_destroyed.clear();
  }
};

TEST_P(DisposeTest, OwnerFreesEveryChildAndRaisesAfterItsOwnDestruction) {
  // Only b fails. Its error is held while c and the owner are destroyed, then leaves the
  // DisposeObject call below.
  Owner* owner = new Owner(GetParam(), false, true, false);
  try {
    DisposeObject(owner);
    FAIL() << "no exception";
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Сбой b");
    EXPECT_FALSE(e.OwnedObject());
  }
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"a", "b", "c", "owner"}));
  EXPECT_EQ(log_.size(), 1u);  // logged when raised, not again when raised after the owner
  // Nothing may stay pending, or a later free would start from stale state.
  EXPECT_EQ(GetDeferredException(), nullptr);
  EXPECT_EQ(GetSuspendedFrame(), 0u);
  EXPECT_EQ(GetCurrentTFEFrame(), 0u);
}

TEST_P(DisposeTest, NewestExceptionCarriesTheEarlierOnes) {
  // a and c fail, so the error from a is already waiting when c raises. The later one is thrown
  // and carries the earlier one inside it.
  Owner* owner = new Owner(GetParam(), true, false, true);
  try {
    DisposeObject(owner);
    FAIL() << "no exception";
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "Сбой c");
    EXPECT_FALSE(e.GetWriteToLog());  // already logged
    try {
      std::rethrow_exception(e.OwnedObject());
    } catch (const EError& earlier) {
      EXPECT_EQ(earlier.Message(), "Сбой a");
      EXPECT_FALSE(earlier.OwnedObject());
    }
  }
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"a", "b", "c", "owner"}));
  // One entry for each failing child; raising again after the owner adds none.
  EXPECT_EQ(log_.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(FreedIn, DisposeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Destructor" : "Done"; });

using FreeObjects = testing_support::RuntimeTest;

TEST_F(FreeObjects, DirectFreeRaisesAtOnceAndStillClearsTheReference) {
  g_destroyed.clear();
  Child* child = new Child("x", true);
  EXPECT_THROW(DisposeObject(child), EError);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"x"});
}

TEST_F(FreeObjects, EmptyReferenceIsLeftAlone) {
  Child* none = nullptr;
  DisposeObject(none);
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(FreeObject(nullptr));
}

TEST_F(FreeObjects, OwnedFreedOnRequestRaisesDonesErrorAndIsEmptyAfter) {
  g_destroyed.clear();
  Owned<Child> child(new Child("x", true));
  EXPECT_THROW(DisposeObject(child), EError);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"x"});
}

TEST_F(FreeObjects, OwnedFreedOnTheWayOutOfARaiseKeepsThatRaise) {
  g_destroyed.clear();
  try {
    // The child is freed during unwinding, where a second exception leaving a destructor would end
    // the program, so the error from its Done must not replace "first".
    Owned<Child> child(new Child("y", true));
    Raise(EError("first"));
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(), "first");
  }
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"y"});
}

bool Refuse(TObject*) {
  return false;
}
bool RaiseInHook(TObject*) {
  Raise(EError("hook"));
}

TEST_F(FreeObjects, FreeHookMayRefuseOrRaise) {
  g_destroyed.clear();
  Child* child = new Child("kept", false);
  {
    // A hook that returns false stops the free: the child lives on and the reference keeps its
    // value. The hook applies only within this block.
    ScopedHook<&SetFreeHook> refuse(&Refuse);
    DisposeObject(child);
    EXPECT_NE(child, nullptr);
  }
  {
    ScopedHook<&SetFreeHook> raise(&RaiseInHook);
    EXPECT_THROW(DisposeObject(child), EError);
    EXPECT_NE(child, nullptr);
    EXPECT_TRUE(g_destroyed.empty());
  }
  DisposeObject(child);
  EXPECT_EQ(child, nullptr);
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"kept"});
}

bool g_caught = false;

// An owner that catches its child's error itself marks its try block as a frame.
struct Careful : TObject {
  Child* child = new Child("y", true);
  void Done() override {
    // Without this frame the child's error would be deferred past the end of Done, and the catch
    // below would never see it.
    ScopedExceptionFrame frame;
    try {
      DisposeObject(child);
    } catch (const EError&) {
      g_caught = true;
    }
  }
};

TEST_F(FreeObjects, ScopedFrameMakesFreesRaiseAtOnce) {
  g_caught = false;
  auto* careful = new Careful;
  EXPECT_NO_THROW(DisposeObject(careful));
  EXPECT_TRUE(g_caught);
  EXPECT_EQ(careful, nullptr);
}

TEST(FreeMemC, FreesAndClears) {
  char* block = static_cast<char*>(std::malloc(16));
  FreeMemC(block);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace core
