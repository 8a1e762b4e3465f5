#pragma once
// A fixed number of places for children: a burst from one panel waits its
// turn instead of starting a child (and a database connection) per request.
// Each application keeps a reserve of places that only it may use, so one
// application flooding the broker never leaves the others without a child;
// the places beyond the reserves are shared. Waiting requests are served in
// arrival order among those whose application may take a place.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorix::broker {

class ChildSlots {
 public:
  // `places` in all, of which `reserve` for each of `apps`; an application
  // not named there has no reserve.
  ChildSlots(int places, int reserve, const std::vector<std::string>& apps);
  // Waits for a place; false when the slots were cancelled first (the place
  // is then not held).
  bool acquire(const std::string& app);
  void release(const std::string& app);
  // Turns every waiter away, now and later.
  void cancel();
  // Requests waiting for a place.
  size_t waiting();

 private:
  struct Share {
    int reserve = 0;
    int used = 0;
  };
  struct Waiter {
    explicit Waiter(Share* s) : share(s) {}
    Share* share;
    std::condition_variable cv;
    bool granted = false;
  };
  // With the lock held.
  bool mayTake(const Share& share) const;
  void grantWaiters();

  std::mutex m_;
  std::map<std::string, Share> shares_;
  std::deque<Waiter*> queue_;
  int free_;
  bool cancelled_ = false;
};

// Holds a place for its lifetime.
class ChildSlot {
 public:
  ChildSlot(ChildSlots& slots, const std::string& app)
      : slots_(slots), app_(app), held_(slots.acquire(app)) {}
  ~ChildSlot() {
    if (held_) slots_.release(app_);
  }
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;
  bool held() const { return held_; }

 private:
  ChildSlots& slots_;
  std::string app_;
  bool held_;
};

}  // namespace quorix::broker
