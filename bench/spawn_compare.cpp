// Times two commands side by side: runs them alternately, so both see the
// same machine load, and reports the medians, their ratio and the median
// of the pairs' ratios.
//
//   spawn_compare [--after-a CMD... ;;] [--may-fail] NAME RUNS -- A... -- B...
//
// --may-fail: a failing run counts (for tools this kernel only partly
// supports); the line then says so.
//
// A and B may each be several commands separated by ";;", timed together.
// --after-a runs a command, untimed, after every run of A (to undo it).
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

using Argv = std::vector<char*>;
using Sequence = std::vector<Argv>;

// Runs one command; returns false when it exits non-zero.
bool runOne(Argv argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double runSequence(const Sequence& seq, bool mayFail, int* failures) {
  auto start = std::chrono::steady_clock::now();
  for (const Argv& a : seq) {
    if (runOne(a)) continue;
    if (!mayFail) {
      std::fprintf(stderr, "%s failed\n", a[0]);
      std::exit(2);
    }
    ++*failures;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Splits words at ";;" into commands.
Sequence sequence(const std::vector<char*>& words) {
  Sequence seq(1);
  for (char* w : words) {
    if (std::strcmp(w, ";;") == 0) {
      seq.emplace_back();
    } else {
      seq.back().push_back(w);
    }
  }
  return seq;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  Sequence after;
  bool mayFail = false;
  for (; i < argc; i++) {
    if (std::strcmp(argv[i], "--after-a") == 0) {
      std::vector<char*> words;
      for (i++; i < argc && std::strcmp(argv[i], ";;") != 0; i++) words.push_back(argv[i]);
      after = sequence(words);
    } else if (std::strcmp(argv[i], "--may-fail") == 0) {
      mayFail = true;
    } else {
      break;
    }
  }
  if (argc - i < 5 || std::strcmp(argv[i + 2], "--") != 0) {
    std::fprintf(
        stderr, "usage: spawn_compare [--after-a CMD ;;] [--may-fail] NAME RUNS -- A... -- B...\n");
    return 2;
  }
  const char* name = argv[i];
  int runs = std::atoi(argv[i + 1]);
  std::vector<char*> a, b;
  std::vector<char*>* cur = &a;
  for (int k = i + 3; k < argc; k++) {
    if (std::strcmp(argv[k], "--") == 0 && cur == &a) {
      cur = &b;
      continue;
    }
    cur->push_back(argv[k]);
  }
  Sequence sa = sequence(a), sb = sequence(b);
  std::vector<double> ta, tb, pairs;
  int failures = 0;
  for (int k = -1; k < runs; k++) {  // the first round only warms the caches
    double x = runSequence(sa, mayFail, &failures);
    if (!after.empty() && !after[0].empty()) runSequence(after, true, &failures);
    double y = runSequence(sb, mayFail, &failures);
    if (k >= 0) ta.push_back(x), tb.push_back(y), pairs.push_back(x / y);
  }
  // The median of the pairs' own ratios as well: each pair ran back to back,
  // so a slow stretch of the machine weighs on both of its runs alike.
  double ma = median(ta), mb = median(tb);
  std::printf("%-44s %8.2f ms  vs %8.2f ms   ratio %.2fx  pairs %.2fx  (%d runs each)%s\n", name,
              ma, mb, ma / mb, median(pairs), runs,
              failures ? "  [some runs failed; see the note above]" : "");
  return 0;
}
