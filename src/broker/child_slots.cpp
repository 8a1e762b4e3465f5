#include "broker/child_slots.h"

#include <algorithm>

namespace quorix::broker {

bool ChildSlots::acquire() {
  std::unique_lock<std::mutex> l(m_);
  if (cancelled_) return false;
  if (queue_.empty() && free_ > 0) {
    free_--;
    return true;
  }
  // One condition variable per waiter: a freed place wakes exactly the
  // oldest request, not the whole queue.
  Waiter me;
  queue_.push_back(&me);
  me.cv.wait(l, [&] { return me.granted || cancelled_; });
  if (!cancelled_) return true;
  if (me.granted) {
    passOn();
  } else {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
  }
  return false;
}

void ChildSlots::release() {
  std::lock_guard<std::mutex> l(m_);
  passOn();
}

void ChildSlots::passOn() {
  if (queue_.empty() || cancelled_) {
    free_++;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->cv.notify_one();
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
