#include "alignment/entry/ThreadBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <tbb/global_control.h>

namespace panora {

namespace {

// The C library's malloc arena of a thread: its largest heap, reserved whole.
constexpr std::uint64_t kThreadArenaBytes = std::uint64_t(64) << 20;

// The soft bound of a resource, or 0 when there is none.
std::uint64_t bound_of(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return std::uint64_t(r.rlim_cur);
}

}  // namespace

address_space_room address_space_left() {
  const std::uint64_t address_bound = bound_of(RLIMIT_AS), data_bound = bound_of(RLIMIT_DATA);
  address_space_room room;
  if (address_bound == 0 && data_bound == 0) return room;
  room.bounded = true;
  // What the process maps now, and of it what counts as data (private writable).
  unsigned long size_pages = 0, resident = 0, shared = 0, text = 0, library = 0, data_pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu %lu %lu %lu %lu %lu", &size_pages, &resident, &shared, &text,
                    &library, &data_pages) != 6)
      size_pages = data_pages = 0;
    std::fclose(statm);
  }
  const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
  const auto left_below = [](std::uint64_t bound, std::uint64_t used) {
    return bound > used ? bound - used : 0;
  };
  room.left = UINT64_MAX;
  if (address_bound != 0) room.left = left_below(address_bound, std::uint64_t(size_pages) * page);
  if (data_bound != 0) room.left = std::min(room.left, left_below(data_bound, std::uint64_t(data_pages) * page));
  return room;
}

std::size_t alignment_thread_budget() {
  const std::size_t offered = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  const address_space_room room = address_space_left();
  if (!room.bounded) return offered;
  const std::uint64_t per_thread =
      kThreadArenaBytes + tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  return std::min<std::size_t>(offered, 1 + std::size_t(room.left / 2 / per_thread));
}

}  // namespace panora
