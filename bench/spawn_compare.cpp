// Times two commands side by side: runs them alternately, so both see the
// same machine load, and reports the medians and their ratio.
//
//   spawn_compare NAME RUNS -- COMMAND A... -- COMMAND B...
//
// Standard output of the commands goes to /dev/null; a failing run aborts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnce(std::vector<char*>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  int status;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(2);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: spawn_compare NAME RUNS -- A... -- B...\n");
    return 2;
  }
  const char* name = argv[1];
  int runs = std::atoi(argv[2]);
  std::vector<char*> a, b;
  std::vector<char*>* cur = &a;
  for (int i = 4; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0 && cur == &a) {
      cur = &b;
      continue;
    }
    cur->push_back(argv[i]);
  }
  a.push_back(nullptr);
  b.push_back(nullptr);
  std::vector<double> ta, tb;
  runOnce(a), runOnce(b);  // warm the caches
  for (int i = 0; i < runs; i++) {
    ta.push_back(runOnce(a));
    tb.push_back(runOnce(b));
  }
  double ma = median(ta), mb = median(tb);
  std::printf("%-40s %8.2f ms  vs %8.2f ms   ratio %.2fx  (%d runs each)\n", name, ma, mb, ma / mb,
              runs);
  return 0;
}
