/*
 * Keeps timed actions in an unsorted list and runs those that are due, searching for the earliest
 * before each one. Ids rise with each call, which settles the order of equal times.
 */
#include "sim/vboard/scheduler.h"

#include <algorithm>

namespace inkpanel::vboard {

Scheduler::Id Scheduler::at(std::uint64_t due_ps, Action action, Wakes wakes) {
  const Id id = next_id_++;
  queue_.push_back({id, due_ps, wakes, std::move(action)});
  return id;
}

void Scheduler::cancel(Id &id) {
  // Id 0 is accepted, so callers can cancel without checking first.
  if (id == 0) return;
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Entry &e) { return e.id == id; }),
               queue_.end());
  id = 0;
}

bool Scheduler::scheduled(Id id) const {
  return id != 0 && std::any_of(queue_.begin(), queue_.end(), [&](const Entry &e) { return e.id == id; });
}

void Scheduler::run_due() {
  // An action that calls back in returns here; the outer loop picks up whatever has become due.
  if (running_) return;
  running_ = true;
  for (;;) {
    // Earliest first; of equal times, the one scheduled first.
    auto best = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->due <= now_ &&
          (best == queue_.end() || it->due < best->due || (it->due == best->due && it->id < best->id)))
        best = it;
    if (best == queue_.end()) break;
    // Taken out of the list before it runs, because the action may add or cancel entries and so
    // invalidate the iterator.
    Entry e = std::move(*best);
    queue_.erase(best);
    ++fired_;
    e.action(e.due);
  }
  running_ = false;
}

std::uint64_t Scheduler::next_due(bool in_handler) const {
  std::uint64_t t = UINT64_MAX;
  for (const auto &e : queue_)
    if (!in_handler || e.wakes == Wakes::Any) t = std::min(t, e.due);
  return t;
}

}  // namespace inkpanel::vboard
