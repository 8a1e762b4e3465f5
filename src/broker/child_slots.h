#pragma once
// A fixed number of places for children, handed out in arrival order: a
// burst from one panel waits its turn instead of starting a child (and a
// database connection) per request.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace quorix::broker {

class ChildSlots {
 public:
  explicit ChildSlots(int places) : free_(places) {}
  // Waits for a place; false when the slots were cancelled first (the place
  // is then not held).
  bool acquire();
  void release();
  // Turns every waiter away, now and later.
  void cancel();
  // Requests waiting for a place.
  size_t waiting();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  void passOn();  // with the lock held: a freed place goes to the oldest waiter

  std::mutex m_;
  std::deque<Waiter*> queue_;
  int free_;
  bool cancelled_ = false;
};

// Holds a place for its lifetime.
class ChildSlot {
 public:
  explicit ChildSlot(ChildSlots& slots) : slots_(slots), held_(slots.acquire()) {}
  ~ChildSlot() {
    if (held_) slots_.release();
  }
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;
  bool held() const { return held_; }

 private:
  ChildSlots& slots_;
  bool held_;
};

}  // namespace quorix::broker
