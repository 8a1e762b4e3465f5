#include "broker/child_slots.h"

#include <algorithm>

namespace quorix::broker {

ChildSlots::ChildSlots(int places, int reserve, const std::vector<std::string>& apps)
    : free_(places) {
  for (const auto& app : apps) shares_[app].reserve = reserve;
}

// A place may be taken while the free ones still cover what the other
// applications have not used of their reserves.
bool ChildSlots::mayTake(const Share& share) const {
  int keptForOthers = 0;
  for (const auto& [name, other] : shares_)
    if (&other != &share) keptForOthers += std::max(0, other.reserve - other.used);
  return free_ > keptForOthers;
}

void ChildSlots::grantWaiters() {
  for (auto it = queue_.begin(); it != queue_.end() && free_ > 0;) {
    Waiter* w = *it;
    if (!mayTake(*w->share)) {
      ++it;
      continue;
    }
    free_--;
    w->share->used++;
    w->granted = true;
    it = queue_.erase(it);
    // One condition variable per waiter: a freed place wakes exactly the
    // request it goes to, not the whole queue.
    w->cv.notify_one();
  }
}

bool ChildSlots::acquire(const std::string& app) {
  std::unique_lock<std::mutex> l(m_);
  if (cancelled_) return false;
  Waiter me(&shares_[app]);
  queue_.push_back(&me);
  grantWaiters();
  me.cv.wait(l, [&] { return me.granted || cancelled_; });
  if (!cancelled_) return true;
  if (me.granted) {
    me.share->used--;
    free_++;
  } else {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
  }
  return false;
}

void ChildSlots::release(const std::string& app) {
  std::lock_guard<std::mutex> l(m_);
  shares_[app].used--;
  free_++;
  if (!cancelled_) grantWaiters();
}

void ChildSlots::cancel() {
  std::lock_guard<std::mutex> l(m_);
  cancelled_ = true;
  for (Waiter* w : queue_) w->cv.notify_one();
}

size_t ChildSlots::waiting() {
  std::lock_guard<std::mutex> l(m_);
  return queue_.size();
}

}  // namespace quorix::broker
