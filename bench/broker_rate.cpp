// Requests per second through the broker against spawning the same child
// directly, side by side: alternating one-second rounds of each, with the
// same number of parallel clients.
//
//   broker_rate SOCKET CLIENTS ROUNDS -- CHILD ARGS...
//
// Run it as the application's user (the socket only answers that user).
// The broker request is {"args":["version"]}; the direct side runs CHILD
// ARGS (the same command line the broker would run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool viaBroker(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  const char req[] = R"({"args":["version"]})";
  if (write(fd, req, sizeof req - 1) < 0) return close(fd), false;
  shutdown(fd, SHUT_WR);
  char buf[4096];
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  close(fd);
  return total > 0;
}

bool direct(std::vector<char*>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  bool ok = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  int status;
  if (ok) waitpid(pid, &status, 0);
  return ok;
}

template <class F>
double rate(int clients, F one) {
  std::atomic<long> done{0};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; i++)
    ts.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end)
        if (one()) done++;
    });
  for (auto& t : ts) t.join();
  return static_cast<double>(done.load());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: broker_rate SOCKET CLIENTS ROUNDS -- CHILD ARGS...\n");
    return 2;
  }
  const char* socketPath = argv[1];
  int clients = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
  std::vector<char*> child(argv + 5, argv + argc);
  child.push_back(nullptr);
  double broker = 0, spawn = 0;
  for (int r = 0; r < rounds; r++) {
    broker += rate(clients, [&] { return viaBroker(socketPath); });
    spawn += rate(clients, [&] { return direct(child); });
  }
  std::printf("%-44s %8.0f req/s vs %8.0f req/s   ratio %.2fx  (%d clients, %d rounds)\n",
              "broker version / the child spawned directly", broker / rounds, spawn / rounds,
              spawn / broker, clients, rounds);
  return 0;
}
