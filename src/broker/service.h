#pragma once
// What the broker's connection tasks share with the service that runs them.
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "broker/broker.h"
#include "broker/child_slots.h"
#include "core/file.h"

namespace quorix::broker {

using Clock = std::chrono::steady_clock;

class Service {
 public:
  // `served`: the applications that have a socket, each of which keeps its
  // reserve of child places.
  Service(const Config& cfg, const std::vector<std::string>& served);
  const Config& cfg;
  const std::chrono::milliseconds timeout;  // the request's limit, 0 resolved
  ChildSlots slots;

  // Readable once the accept loops are to stop.
  int stopAccepting() const { return stopAccepting_.get(); }
  void stopAcceptingNow();
  // Readable once the grace is over: everything still running ends now.
  int cancelFd() const { return cancel_.get(); }
  bool cancelled() const;

  // A connection of `app` is accepted: false when that socket already has
  // kMaxConnections open, and the connection is then not counted. Its task
  // has ended: leave closes it.
  bool enter(const std::string& app, int conn);
  void leave(const std::string& app, int conn);
  // Waits until no connection is left: true then; false when `until` passed
  // or `wakeFd` (may be -1) became readable first.
  bool waitIdle(Clock::time_point until, int wakeFd);
  // The end of the grace: children are killed, waiting requests turned
  // away and every connection shut down, so each task ends at once.
  void cancelAll();

 private:
  UniqueFd stopAccepting_, cancel_, idle_;
  std::mutex m_;
  std::set<int> open_;
  std::map<std::string, int> perApp_;
};

// Serves one connection of `app`, whose user id is `uid`; the caller closes
// it (Service::leave).
void handle(Service& service, const App& app, uid_t uid, int conn);

// Answers a connection the service cannot take on "broker_busy", without
// reading it, when it comes from the application's user; the caller closes
// it.
void turnAway(uid_t uid, int conn);

}  // namespace quorix::broker
