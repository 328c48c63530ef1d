// The threads an alignment runs on, and how its parallel work stays apart from the caller's.
//
// A thread costs address space before it costs memory: its stack, and the malloc arena the C
// library reserves for it at its first allocation (64 MB). With the address space unbounded
// an alignment uses every thread oneTBB offers. Under a bound (ulimit -v, or the data bound of
// ulimit -d) a thread that cannot be made ends the process inside oneTBB, so an alignment then
// runs on as many threads as half the room left can hold (at least the caller's own), and the
// other half stays for the images.
//
// The alignment's parallel work is isolated from the caller's: a thread that waits inside it
// for its parts never takes up work of the caller's own parallel loops (oneTBB's, or OpenCV's
// on top of it) meanwhile. The host's analysis suites keep per-thread state between their
// calls, which such a nested start on the same thread would overwrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <tbb/task_arena.h>

namespace panora {

struct address_space_room {
  bool bounded = false;    // an address-space or data bound holds
  std::uint64_t left = 0;  // bytes left below the tighter bound (when bounded)
};

// The room left now, from the process's bounds and what it maps.
address_space_room address_space_left();

// The threads an alignment may use now, the caller's included: at least 1, at most what
// oneTBB offers the caller.
std::size_t alignment_thread_budget();

// f() on the thread budget, isolated from the caller's parallel work.
template <class F> decltype(auto) run_within_thread_budget(F&& f) {
  const std::size_t budget = alignment_thread_budget();
  if (budget < std::size_t(tbb::this_task_arena::max_concurrency())) {
    tbb::task_arena arena{int(budget)};
    return arena.execute([&]() -> decltype(auto) { return tbb::this_task_arena::isolate(f); });
  }
  return tbb::this_task_arena::isolate(f);
}

}  // namespace panora
