/*
 * Keeps one atomic pointer to the seams in force; scopes swap in their own copy and must end in
 * reverse order.
 */
#include "engine/seams.h"

#include <atomic>

namespace engine {

namespace {

const tSeams kOwn{};
std::atomic<const tSeams*> g_seams{&kOwn};

}  // namespace

const tSeams& Seams() {
  return *g_seams.load();
}

tScopedSeams::tScopedSeams(const tSeams& seams) : seams_(seams), old_(g_seams.exchange(&seams_)) {}

tScopedSeams::~tScopedSeams() {
  g_seams.store(old_);
}

}  // namespace engine
