// A wg stand-in for the collection benchmark. `wg show wg0 dump` lists the
// keys of $QUORIX_BENCH_KEYS (one per line, optionally followed by a tab and
// the peer's allowed addresses) as peers whose counters grow by one step per
// call ($QUORIX_BENCH_STEPS holds the step) and whose handshake is now; every
// other call goes to the real wg.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "show") || std::strcmp(argv[3], "dump")) {
    argv[0] = const_cast<char*>("/usr/bin/wg");
    execv(argv[0], argv);
    std::perror("/usr/bin/wg");
    return 127;
  }
  const char* keys = std::getenv("QUORIX_BENCH_KEYS");
  const char* steps = std::getenv("QUORIX_BENCH_STEPS");
  if (!keys || !steps) return 1;
  long step = 0;
  {
    std::ifstream in(steps);
    in >> step;
  }
  step++;
  std::ofstream(steps) << step;
  std::string out = "cHJpdmF0ZQ==\tcHVibGlj\t51820\toff\n", line;
  std::ifstream in(keys);
  const long now = static_cast<long>(std::time(nullptr));
  for (int i = 2; std::getline(in, line); i++) {
    std::string key = line.substr(0, line.find('\t'));
    std::string allowed = key.size() < line.size() ? line.substr(key.size() + 1)
                                                   : "10.8.0." + std::to_string(i) + "/32";
    out += key + "\t(none)\t10.99.0.2:" + std::to_string(40000 + i) + "\t" + allowed + "\t" +
           std::to_string(now) + "\t" + std::to_string(step * 1500 + i) + "\t" +
           std::to_string(step * 3000 + i) + "\t25\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
