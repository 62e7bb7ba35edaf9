// Shared pieces of the browsers' tests.
#ifndef TESTS_BROWSERS_BROWSERS_FIXTURE_H_
#define TESTS_BROWSERS_BROWSERS_FIXTURE_H_

#include <functional>
#include <utility>

#include "core/named_events.h"
#include "core/sobject.h"

namespace browsers::testing_support {

// A handler object that runs a function, for the events a test watches or answers.
class Hook : public core::tSObject {
 public:
  explicit Hook(std::function<void(core::tEventCall&)> fn) : fn_(std::move(fn)) {}
  void Call(core::tEventCall& call) { fn_(call); }
  core::tEventHandler Handler() { return core::tEventHandler::Of<&Hook::Call>(this); }

 private:
  std::function<void(core::tEventCall&)> fn_;
};

}  // namespace browsers::testing_support

#endif  // TESTS_BROWSERS_BROWSERS_FIXTURE_H_
