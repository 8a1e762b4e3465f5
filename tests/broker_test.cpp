// The broker service on real Unix sockets, with clients running as other
// users; the policy and the child are replaced where a test needs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "broker/broker.h"
#include "broker/child_slots.h"
#include "core/file.h"
#include "support/rig.h"
#include "support/socket_client.h"

namespace quorix::broker {
namespace {

// User ids the lookup hands out. The portal's group is kPortal + 100, so a test can tell its uid
// from its gid.
constexpr uid_t kAdmin = 42001, kPortal = 42002;

// askAs is given the uid as both the user and the group. With keepOpen the request is sent but
// never finished, which RequestLimitsAndRefusals uses to hit the read deadline.
std::string ask(const std::string& path, uid_t uid, const std::string& request,
                bool keepOpen = false) {
  return testing::askAs(path, uid, uid, request, keepOpen);
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted too, so only
// comparisons between two calls mean anything.
int openFds() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, n++;
  return n;
}

class Broker : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    dir_ = "/run/quorix";
    cfg_.dir = dir_;
    // Only the admin and portal users resolve. Any other name, such as the api user, gets nullopt,
    // and the broker then makes no socket for it.
    cfg_.lookup = [](const std::string& user) -> std::optional<UserIds> {
      if (user == "quorix-admin") return UserIds{kAdmin, kAdmin};
      if (user == "quorix-portal") return UserIds{kPortal, kPortal + 100};
      return std::nullopt;  // no API user on this machine
    };
    // A first argument of "refuse" throws a Refusal whose key and message hold <, & and >, so a
    // test can check how they are escaped. Anything else is approved with its args unchanged, the
    // actor "app:someone" and the request's ip.
    cfg_.authorize = [](const std::string& app, const Request& r) {
      if (!r.args.empty() && r.args[0] == "refuse") throw Refusal("nope_<&>", "refused <b> & co");
      return Approved{r.args, app + ":someone", r.ip};
    };
    // Echoes each argument the broker passes, followed by "|", then the stdin size. For
    // {"args":["version"]} from admin the reply is
    // "--output=json|version|--actor=admin:someone|--client-ip=|--output=json|stdin=0", which
    // shows the flags the broker adds.
    cfg_.run = [this](const std::vector<std::string>& args, const std::string& in,
                      std::chrono::milliseconds, int) {
      std::string out;
      for (auto& a : args) out += a + "|";
      return out + "stdin=" + std::to_string(in.size()) + (slow_ ? slowRun() : "");
    };
    // Kept short so a client that never finishes its request is cut off quickly. Tests with many
    // clients raise it before start.
    cfg_.readDeadline = std::chrono::milliseconds(400);
    // Non-blocking, so the draining reads in endBroker return at once when the counter is already
    // zero.
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    restart_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  // The broker is stopped before the eventfds it polls are closed.
  void TearDown() override {
    stopBroker();
    close(stop_);
    close(restart_);
  }
  // Sets started_ before the 600 ms sleep, so a test knows a child is running while it stops or
  // restarts the broker.
  std::string slowRun() {
    started_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return "|slow";
  }
  // A request whose child has started (and runs for 600 ms) unless
  // started_ stays false.
  std::future<std::string> slowRequest() {
    // run reads slow_ on each call, so only requests from now on are slow. The loop waits at most
    // 200 × 5 ms = 1 s for the child to start.
    slow_ = true;
    start();
    auto reply = std::async(std::launch::async,
                            [this] { return ask(admin(), kAdmin, R"({"args":["x"]})"); });
    for (int i = 0; i < 200 && !started_; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reply;
  }
  // The wait is at most 200 × 5 ms. It watches for portal.sock because that socket is made last,
  // so both sockets are then listening.
  void start() {
    baselineFds_ = openFds();
    server_ = std::async(std::launch::async, [this] { return serve(cfg_, {stop_, restart_}); });
    // The portal's socket is made after the admin's is listening.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/portal.sock"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Signals the given eventfd and waits for serve to return the listening sockets it keeps. It
  // returns an empty list if the broker was never started.
  std::vector<Listening> endBroker(int how) {
    if (!server_.valid()) return {};
    uint64_t one = 1;
    (void)!write(how, &one, sizeof one);
    auto kept = server_.get();
    // The next start in this test begins afresh.
    for (int fd : {stop_, restart_}) (void)!read(fd, &one, sizeof one);
    return kept;
  }
  // A plain stop must hand no socket on.
  void stopBroker() { EXPECT_TRUE(endBroker(stop_).empty()); }
  std::string admin() { return dir_ + "/admin.sock"; }

  std::string dir_;
  Config cfg_;
  int stop_ = -1, restart_ = -1;
  std::future<std::vector<Listening>> server_;
  // Atomic because the broker's threads read and set them while the test thread does too.
  std::atomic<bool> slow_{false}, started_{false};
  int baselineFds_ = 0;
};

TEST_F(Broker, SocketsBelongToTheirUsersAndGoAway) {
  start();
  struct stat st;
  ASSERT_EQ(stat(admin().c_str(), &st), 0);
  // Only the owner may read or write the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, kAdmin);
  ASSERT_EQ(stat((dir_ + "/portal.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPortal);
  // The group comes from the lookup's second id, not from the uid.
  EXPECT_EQ(st.st_gid, kPortal + 100);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/api.sock")) << "no user, no socket";
  stopBroker();
  EXPECT_FALSE(std::filesystem::exists(admin()));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/portal.sock"));
}

TEST_F(Broker, OnlyTheApplicationsUserIsServed) {
  start();
  std::string req = R"({"args":["version"]})";
  // Root gets past the file mode, yet receives an empty reply, because the broker checks the
  // peer's credentials.
  EXPECT_EQ(ask(admin(), 0, req), "") << "root is refused like anyone else";
  EXPECT_EQ(ask(admin(), kPortal, req), "connect failed") << "the socket's mode keeps others out";
  // Even when the mode would let another user in, the peer check does not.
  ASSERT_EQ(chmod(admin().c_str(), 0666), 0);
  // With mode 0666 the portal user connects, but the peer check still sends it nothing.
  EXPECT_EQ(ask(admin(), kPortal, req), "");
  EXPECT_EQ(ask(admin(), kAdmin, req),
            "--output=json|version|--actor=admin:someone|--client-ip=|--output=json|stdin=0");
  // The request's ip becomes --client-ip, and its three bytes of stdin show up as stdin=3.
  EXPECT_EQ(
      ask(dir_ + "/portal.sock", kPortal, R"({"args":["portal","x"],"stdin":"abc","ip":"::1"})"),
      "--output=json|portal|x|--actor=portal:someone|--client-ip=::1|--output=json|stdin=3");
}

TEST_F(Broker, RequestLimitsAndRefusals) {
  start();
  std::string head = R"({"args":["version"],"stdin":")", tail = "\"}";
  // The stdin padding makes the whole request exactly kMaxRequest bytes. The assertion pins that
  // size at 262144.
  std::string exact = head + std::string(kMaxRequest - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 262144u);
  // The request at the limit is served, and run sees all of the padding as stdin.
  EXPECT_NE(ask(admin(), kAdmin, exact)
                .find("stdin=" + std::to_string(exact.size() - head.size() - tail.size())),
            std::string::npos);
  // One byte over the limit gets the unreadable envelope instead of being run.
  std::string tooBig = head + std::string(kMaxRequest - head.size() - tail.size() + 1, 'x') + tail;
  const std::string unreadable =
      "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": "
      "\"invalid_request\",\n"
      "    \"msg\": \"the request is unreadable or too large\"\n  },\n  \"success\": false\n}\n";
  EXPECT_EQ(ask(admin(), kAdmin, tooBig), unreadable);
  EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["version"]})", true), unreadable)
      << "a client that never finishes its request is cut off at the deadline";
  // In turn: text that is not JSON, args that are not an array, an argument that is not a string,
  // a top level that is not an object, and stdin that is not a string.
  for (std::string bad :
       {"not json", R"({"args":"version"})", R"({"args":[1]})", R"([1])", R"({"stdin":5})"})
    EXPECT_EQ(ask(admin(), kAdmin, bad),
              "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": "
              "\"invalid_request\",\n    \"msg\": \"the request is not valid JSON\"\n  },\n"
              "  \"success\": false\n}\n")
        << bad;
  EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["refuse"]})"),
            "{\n  \"errors\": {\n    \"code\": \"permission_denied\",\n    \"key\": "
            "\"nope_\\u003c\\u0026\\u003e\",\n    \"msg\": \"refused \\u003cb\\u003e \\u0026 co\"\n"
            "  },\n  \"success\": false\n}\n");
}

TEST_F(Broker, ManyClientsAtOnceAndNoDescriptorLeft) {
  cfg_.readDeadline = std::chrono::seconds(20);  // 200 forked clients load the machine
  start();
  // Taken after start, so the broker's own listening descriptors count in the baseline.
  int before = openFds();
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 200; i++)
    replies.push_back(std::async(std::launch::async, [this, i] {
      return ask(admin(), kAdmin, R"({"args":["n)" + std::to_string(i) + R"("]})");
    }));
  for (int i = 0; i < 200; i++)
    EXPECT_EQ(replies[i].get().substr(0, 16 + std::to_string(i).size()),
              "--output=json|n" + std::to_string(i) + "|");
  // The broker may close its ends a little after the replies arrive, so the check waits up to a
  // second for the count to return.
  for (int i = 0; i < 100 && openFds() != before; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(openFds(), before);
}

TEST_F(Broker, ChildrenKeepUsableDirectoryModes) {
  cfg_.run = [](const std::vector<std::string>&, const std::string&, std::chrono::milliseconds l,
                int) {
    // The real exec path is used here. The child makes a directory, and the test expects its mode
    // to print as 700.
    return execRunProgram("/bin/sh",
                          {"-c", "mkdir /run/quorix-test/made && stat -c %a /run/quorix-test/made"},
                          "", l);
  };
  start();
  EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["x"]})"), "700\n");
}

TEST_F(Broker, StoppingLetsARunningRequestFinish) {
  auto reply = slowRequest();
  ASSERT_TRUE(started_);
  stopBroker();
  // The reply still carries the slow run's output, so stopping waited for the running request.
  EXPECT_NE(reply.get().find("|slow"), std::string::npos);
}

TEST_F(Broker, ABurstRunsAtMostTheBoundOfChildrenAtOnce) {
  cfg_.readDeadline = std::chrono::seconds(20);
  std::atomic<int> running{0}, most{0};
  cfg_.run = [&](const std::vector<std::string>& args, const std::string&,
                 std::chrono::milliseconds, int) {
    // The loop raises most to now unless another thread has already stored a larger value.
    // compare_exchange_weak reloads seen on each failure, so the loop ends once most is at least
    // now.
    int now = ++running, seen = most;
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The 20 ms sleep keeps runs overlapping, so concurrency can reach its bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running--;
    // args[0] is the "--output=json" the broker puts first, so args[1] is the client's own word.
    return args[1];
  };
  start();
  std::vector<std::string> requests;
  for (int i = 0; i < 1000; i++)
    requests.push_back(R"({"args":["n)" + std::to_string(i) + R"("]})");
  auto replies = testing::askManyAs(admin(), kAdmin, kAdmin, requests);
  ASSERT_EQ(replies.size(), requests.size());
  int served = 0;
  for (size_t i = 0; i < replies.size(); i++) {
    if (replies[i] == "n" + std::to_string(i)) {
      served++;
    } else {
      // A request that is not served must be turned away with tooManyConnections, never left
      // without an answer.
      EXPECT_EQ(replies[i], tooManyConnections()) << i;
    }
  }
  EXPECT_GE(served, kMaxConnections) << "the first connections up to the cap are all served";
  // The highest concurrency seen equals the child bound less the portal's reserve, which admin may
  // never use.
  EXPECT_EQ(most, kMaxChildren - kReservedChildren) << "all but the portal's reserve";
}

TEST(ChildSlots, PlacesGoInArrivalOrderUntilCancelled) {
  // Two places, no reserve and no served applications. Both places are taken at once, so every
  // later acquire queues.
  ChildSlots slots(2, 0, {});
  ASSERT_TRUE(slots.acquire("a"));
  ASSERT_TRUE(slots.acquire("a"));
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; i++) {
    waiters.emplace_back([&, i] {
      if (!slots.acquire("a")) return;
      std::lock_guard<std::mutex> l(m);
      order.push_back(i);
    });
    while (slots.waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  auto served = [&] {
    std::lock_guard<std::mutex> l(m);
    return order.size();
  };
  // Each release is taken before the next is made, so the order reflects the queue and not release
  // timing.
  for (size_t i = 1; i <= 3; i++) {
    slots.release("a");
    while (served() != i) std::this_thread::yield();
  }
  // cancel makes the two waiters still queued return false, and any later acquire fails at once.
  slots.cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "the last two were turned away";
  EXPECT_FALSE(slots.acquire("a"));
}

// Takes places for `app` until one would have to wait; answers how many it
// got. The one waiting is left queued (turned away by cancel).
int takeAll(ChildSlots& slots, const std::string& app, std::vector<std::thread>& waiters) {
  // Each round starts an acquire on a thread and spins until it either finishes or shows up in
  // waiting(). A finished one is joined and counted. The first one that queues ends the loop and
  // is left in waiters for the caller to cancel and join. done is shared so the thread does not
  // depend on this frame's locals.
  for (int got = 0;; got++) {
    size_t queued = slots.waiting();
    auto done = std::make_shared<std::atomic<bool>>(false);
    waiters.emplace_back([&slots, app, done] {
      slots.acquire(app);
      *done = true;
    });
    while (!*done && slots.waiting() == queued) std::this_thread::yield();
    if (!*done) return got;
    waiters.back().join();
    waiters.pop_back();
  }
}

TEST(ChildSlots, NoApplicationTakesAnothersReserve) {
  struct Case {
    const char* what;
    std::vector<std::string> served;
    std::vector<std::string> order;  // who takes all it can, in turn
    // Each entry is the number takeAll got for the matching name in order.
    std::vector<int> got;
  } cases[] = {
      {"all three served", {"admin", "portal", "api"}, {"portal", "admin", "api"}, {16, 8, 8}},
      {"another application first",
       {"admin", "portal", "api"},
       {"admin", "api", "portal"},
       {16, 8, 8}},
      {"one application has no socket", {"admin", "portal"}, {"portal", "admin"}, {24, 8}},
      {"an unknown name has no reserve", {"admin", "portal", "api"}, {"other", "admin"}, {8, 8}},
  };
  for (const auto& c : cases) {
    // The slots are fresh for each case. Afterwards cancel frees every waiter takeAll left queued,
    // so the joins return.
    ChildSlots slots(kMaxChildren, kReservedChildren, c.served);
    std::vector<std::thread> waiters;
    std::vector<int> got;
    for (const auto& app : c.order) got.push_back(takeAll(slots, app, waiters));
    EXPECT_EQ(got, c.got) << c.what;
    slots.cancel();
    for (auto& t : waiters) t.join();
  }
}

TEST(ChildSlots, AFreedPlaceGoesToTheOldestRequestThatMayTakeIt) {
  // Three places: admin's reserve, the portal's reserve and one shared place.
  ChildSlots slots(3, 1, {"admin", "portal"});
  ASSERT_TRUE(slots.acquire("portal"));
  ASSERT_TRUE(slots.acquire("portal"));  // the shared place
  ASSERT_TRUE(slots.acquire("admin"));
  std::mutex m;
  std::vector<std::string> order;
  std::vector<std::thread> waiters;
  for (const char* app : {"portal", "admin"}) {
    // The portal's waiter is queued before admin's, so the portal's request is the older one.
    size_t queued = slots.waiting();
    waiters.emplace_back([&, app] {
      if (!slots.acquire(app)) return;
      std::lock_guard<std::mutex> l(m);
      order.push_back(app);
    });
    while (slots.waiting() == queued) std::this_thread::yield();
  }
  auto served = [&] {
    std::lock_guard<std::mutex> l(m);
    return order.size();
  };
  // The freed place is admin's reserve. The portal, though older, may not take it, so admin's
  // younger request is served first.
  slots.release("admin");  // admin's reserve: the portal, older, may not have it
  while (served() != 1) std::this_thread::yield();
  slots.release("portal");
  while (served() != 2) std::this_thread::yield();
  EXPECT_EQ(order, (std::vector<std::string>{"admin", "portal"}));
  // These three releases free every place again. The acquires that follow then succeed without
  // waiting: the portal takes its reserve, and admin takes its own and the shared one.
  slots.release("admin");
  slots.release("portal");
  slots.release("portal");
  for (int i = 0; i < 3; i++) EXPECT_TRUE(slots.acquire(i ? "admin" : "portal")) << i;
  slots.cancel();
  for (auto& t : waiters) t.join();
}

TEST_F(Broker, ASocketTakesAtMostItsCapOfConnections) {
  cfg_.readDeadline = std::chrono::seconds(20);  // the idle ones stay
  start();
  // Holds kMaxConnections idle connections to admin's socket. Each one stays within the 20 s read
  // deadline.
  testing::IdleFlood flood = testing::holdIdleConnections(admin(), kAdmin, kAdmin, kMaxConnections);
  ASSERT_EQ(flood.connected, kMaxConnections);
  const std::string version = R"({"args":["version"]})";
  EXPECT_EQ(ask(admin(), kAdmin, version), tooManyConnections())
      << "the next connection is turned away without being read";
  // Root over the cap still gets an empty reply, not the over-cap message.
  EXPECT_EQ(ask(admin(), 0, version), "") << "another user is still told nothing";
  EXPECT_EQ(ask(dir_ + "/portal.sock", kPortal, R"({"args":["portal","x"]})"),
            "--output=json|portal|x|--actor=portal:someone|--client-ip=|--output=json|stdin=0")
      << "another socket has its own cap";
  // Killing the holding process closes its connections. The loop below retries for up to 500 × 10
  // ms until a place is free again.
  kill(flood.pid, SIGKILL);
  waitpid(flood.pid, nullptr, 0);
  // Each idle connection then ends, which frees its place.
  std::string reply = tooManyConnections();
  for (int i = 0; i < 500 && reply == tooManyConnections(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reply = ask(admin(), kAdmin, version);
  }
  EXPECT_EQ(reply,
            "--output=json|version|--actor=admin:someone|--client-ip=|--output=json|stdin=0");
}

TEST_F(Broker, AChildThatCannotStartIsAnsweredWithAnEnvelope) {
  struct Case {
    int err;
    const char* key;
    const char* msg;
  } cases[] = {
      {EMFILE, "broker_busy",
       "the broker cannot start the command now (pipe: Too many open files); try again"},
      {EAGAIN, "broker_busy",
       "the broker cannot start the command now (pipe: Resource temporarily unavailable); try "
       "again"},
      {ENOENT, "command_start_failed",
       "the command could not be started (pipe: No such file or directory)"},
  };
  std::atomic<int> err{0};
  // run throws a StartError for "pipe" with the errno stored in err. err is atomic because run is
  // called on the broker's thread.
  cfg_.run = [&err](auto&&...) -> std::string { throw StartError("pipe", err); };
  start();
  // EMFILE and EAGAIN become broker_busy with a hint to try again. ENOENT becomes
  // command_start_failed. In both cases the message includes the system error's text.
  for (const auto& c : cases) {
    err = c.err;
    EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["version"]})"),
              std::string("{\n  \"success\": false,\n  \"errors\": {\n    \"code\": "
                          "\"system_error\",\n    \"key\": \"") +
                  c.key + "\",\n    \"msg\": \"" + c.msg + "\"\n  }\n}\n");
  }
}

TEST_F(Broker, AClientThatNeverReadsIsLetGoAtTheWriteDeadline) {
  cfg_.timeout = std::chrono::milliseconds(300);
  // 4 << 20 bytes is 4 MiB.
  const size_t size = 4 << 20;  // far more than a socket holds
  cfg_.run = [&](auto&&...) { return std::string(size, 'r'); };
  start();
  // A client that reads its reply gets all of it, even though it is larger than the socket buffer.
  ASSERT_EQ(ask(admin(), kAdmin, R"({"args":["x"]})").size(), size);
  int before = openFds();  // the service is up, with everything it keeps open
  // Sends a request but never reads the reply, so the broker's write stalls until cfg_.timeout.
  UniqueFd stalled = testing::connectAs(admin(), kAdmin, kAdmin, R"({"args":["x"]})");
  ASSERT_GE(stalled.get(), 0);
  EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["y"]})").size(), size) << "others are served";
  // Only the test's own end is left once the broker has given up.
  for (int i = 0; i < 2000 && openFds() != before + 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(openFds(), before + 1);
  timeval limit = {10, 0};
  // A 10 s receive timeout ends the read loop even if the broker never closes the connection.
  setsockopt(stalled.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  size_t got = 0;
  char buf[65536];
  ssize_t n;
  while ((n = read(stalled.get(), buf, sizeof buf)) > 0) got += static_cast<size_t>(n);
  EXPECT_EQ(n, 0) << "the connection is closed";
  // Only part of the reply arrived before the broker gave up writing.
  EXPECT_LT(got, size);
}

TEST_F(Broker, TheGraceEndsWhatIsStillInFlight) {
  cfg_.stopGrace = std::chrono::milliseconds(300);
  std::atomic<int> runs{0}, cancelled{0};
  cfg_.run = [&](const std::vector<std::string>&, const std::string&, std::chrono::milliseconds,
                 int cancelFd) {
    // Each run blocks for up to 60 s until cancelFd turns readable. It counts the cancellation and
    // returns a reply that is never sent.
    runs++;
    pollfd p = {cancelFd, POLLIN, 0};
    if (poll(&p, 1, 60000) == 1) cancelled++;
    return std::string("too late");
  };
  start();
  const int adminMost = kMaxChildren - kReservedChildren;  // the portal keeps its reserve
  // One request more than admin may run at once, so the last one waits for a place.
  auto replies = std::async(std::launch::async, [this] {
    return testing::askManyAs(admin(), kAdmin, kAdmin,
                              std::vector<std::string>(adminMost + 1, R"({"args":["x"]})"));
  });
  for (int i = 0; i < 2000 && runs < adminMost; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runs, adminMost);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last one queues
  auto t0 = std::chrono::steady_clock::now();
  stopBroker();
  // Ending well under the 60 s poll means the 300 ms grace cut the running children short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(cancelled, adminMost) << "every child is told to die";
  EXPECT_EQ(runs, adminMost) << "the request still waiting for a place never runs";
  // Every connection, served or queued, is closed without a reply.
  for (const auto& r : replies.get()) EXPECT_EQ(r, "") << "the connections are shut down";
}

TEST_F(Broker, AStopDuringARestartsGraceEndsTheService) {
  auto reply = slowRequest();
  ASSERT_TRUE(started_);
  uint64_t one = 1;
  // An eventfd write moves exactly eight bytes, the uint64 counter.
  ASSERT_EQ(write(restart_, &one, sizeof one), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A stop that comes during the restart's grace ends the service, and no socket is handed on.
  EXPECT_TRUE(endBroker(stop_).empty()) << "nothing is handed on";
  EXPECT_FALSE(std::filesystem::exists(admin()));
  EXPECT_NE(reply.get().find("|slow"), std::string::npos) << "still within the grace";
}

TEST_F(Broker, ARestartHandsTheListeningSocketsOn) {
  start();
  std::vector<Listening> kept = endBroker(restart_);
  // One listening socket each for admin and portal, the users the lookup knows.
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(std::filesystem::exists(admin())) << "the socket file stays";
  // A client that comes meanwhile waits in the backlog...
  UniqueFd queued = testing::connectAs(admin(), kAdmin, kAdmin, R"({"args":["queued"]})");
  ASSERT_GE(queued.get(), 0);
  // handOver clears close-on-exec on the kept sockets, which the next line checks, and describes
  // them in a string that parseHandOver turns back into a map from name to descriptor.
  std::string given = handOver(kept);
  for (auto& l : kept) EXPECT_EQ(fcntl(l.fd.get(), F_GETFD), 0) << "kept across the exec";
  cfg_.inherited = parseHandOver(given);
  ASSERT_EQ(cfg_.inherited.size(), 2u) << given;
  int adminFd = cfg_.inherited["admin"];
  // The descriptors are released from their UniqueFd so this scope does not close them once the
  // next serve owns them.
  for (auto& l : kept) (void)l.fd.release();  // the next serve owns them
  // The file is given to root so the ownership check below can only pass if the new serve sets it
  // again.
  ASSERT_EQ(chown(admin().c_str(), 0, 0), 0);
  start();
  // ...and is answered by the process that takes the socket over.
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(queued.get(), buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(reply, "--output=json|queued|--actor=admin:someone|--client-ip=|--output=json|stdin=0");
  // Once taken over, the inherited socket is close-on-exec again.
  EXPECT_EQ(fcntl(adminFd, F_GETFD), FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(stat(admin().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kAdmin) << "ownership is applied again";
}

// A Unix socket of `type` bound to `path`.
int unixSocket(int type, const std::string& path, bool listening) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  unlink(path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  if (listening) {
    EXPECT_EQ(listen(fd, 8), 0);
  }
  return fd;
}

// Each inherited "admin" descriptor below is something other than a stream listener still bound at
// admin's path. The broker must make its own socket instead, so the request is still answered.
TEST_F(Broker, OnlyTheApplicationsOwnSocketIsTakenOver) {
  // unixSocket binds at admin() before any start makes the directory.
  std::filesystem::create_directories(dir_);
  struct Case {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"a pipe",
       [] {
         // The read end of a pipe whose write end is closed.
         int p[2];
         EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
         close(p[1]);
         return p[0];
       }},
      {"a listener bound elsewhere",
       [] { return unixSocket(SOCK_STREAM, "/run/quorix-test/other.sock", true); }},
      {"a socket at the path that does not listen",
       [this] { return unixSocket(SOCK_STREAM, admin(), false); }},
      {"a packet listener at the path",
       [this] { return unixSocket(SOCK_SEQPACKET, admin(), true); }},
      {"a listener whose file is gone",
       [this] {
         int fd = unixSocket(SOCK_STREAM, admin(), true);
         unlink(admin().c_str());
         return fd;
       }},
  };
  for (const auto& c : cases) {
    // The descriptor is closed at the end of each round, after the broker is stopped.
    UniqueFd fd(c.make());
    cfg_.inherited = {{"admin", fd.get()}};
    start();
    EXPECT_EQ(ask(admin(), kAdmin, R"({"args":["version"]})"),
              "--output=json|version|--actor=admin:someone|--client-ip=|--output=json|stdin=0")
        << c.what;
    stopBroker();
  }
}

// The child as the broker starts it: only PATH and LANG, no inherited
// descriptor (not even one left without close-on-exec), the given words.
TEST(ExecRun, WhatTheChildGets) {
  QUORIX_REQUIRE_RIG();
  // Opened without O_CLOEXEC, so it would reach the child if the broker did not close inherited
  // descriptors.
  int leaky = ::open("/dev/null", O_RDONLY);
  // "sh" becomes $0, so "a b" arrives as a single $1 and "--x=1" as $2.
  std::string out = execRunProgram(
      "/bin/sh",
      {"-c", "env | sort; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; echo \"$1|$2\"", "sh",
       "a b", "--x=1"},
      "", std::chrono::seconds(5));
  ::close(leaky);
  // PWD is the test's working directory, so the child runs where its parent does.
  EXPECT_EQ(out,
            "LANG=C.UTF-8\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
            "PWD=" +
                std::filesystem::current_path().string() +
                "\n"
                "0 1 2 3 \na b|--x=1\n");
}

TEST(ExecRun, InputOutputLimitAndTimeLimit) {
  QUORIX_REQUIRE_RIG();
  std::string big(262144, 'q');
  // 256 KiB of input is passed through cat and comes back intact.
  EXPECT_EQ(execRunProgram("/bin/cat", {}, big, std::chrono::seconds(5)), big);
  // head writes more than kMaxOutput bytes, and the result is cut to exactly kMaxOutput.
  std::string huge = execRunProgram("/usr/bin/head", {"-c", "134217800", "/dev/zero"}, "",
                                    std::chrono::seconds(20));
  EXPECT_EQ(huge.size(), kMaxOutput);
  auto t0 = std::chrono::steady_clock::now();
  // When the 300 ms limit ends the shell, the output written so far is still returned. The
  // background sleep writes its pid so the test can check that it died too.
  std::string killed = execRunProgram(
      "/bin/sh", {"-c", "sleep 30 & echo $! > /run/quorix-test/bg; echo started; sleep 30"}, "",
      std::chrono::milliseconds(300));
  EXPECT_EQ(killed, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  pid_t bg = std::stoi(readFileOrThrow("/run/quorix-test/bg"));
  auto alive = [&] {
    auto stat = readFile("/proc/" + std::to_string(bg) + "/stat");
    // In /proc/<pid>/stat the state letter follows the ") " that closes the command name.
    return stat && stat->find(") Z") == std::string::npos;  // a zombie is dead
  };
  // The wait is at most 100 × 10 ms.
  for (int i = 0; i < 100 && alive(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive()) << "the whole process group is killed";
}

TEST(ExecRun, NoChildIsAStartErrorNotAnEmptyOutput) {
  QUORIX_REQUIRE_RIG();
  int missing = 0, exhausted = 0;
  try {
    execRunProgram("/nonexistent/quorix", {"version"}, "", std::chrono::seconds(5));
  } catch (const StartError& e) {
    missing = e.error();
  }
  EXPECT_EQ(missing, ENOENT);
  // Every descriptor the process may have is taken, as under a flood.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // A limit of 64 lets the loop below take every descriptor the process may have.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.emplace_back(fd);
  int openErr = errno;
  try {
    execRunProgram("/bin/true", {}, "", std::chrono::seconds(5));
  } catch (const StartError& e) {
    exhausted = e.error();
  }
  // The descriptors are freed and the limit restored before the ASSERTs, so a failure cannot leave
  // the process with no descriptors.
  taken.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_EQ(openErr, EMFILE);
  // With no descriptor left, starting a child is a StartError carrying EMFILE, not an empty
  // output.
  EXPECT_EQ(exhausted, EMFILE);
}

}  // namespace
}  // namespace quorix::broker
