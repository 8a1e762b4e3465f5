// Times one web request against the bare broker request it makes,
// alternately, so both see the same machine load; prints the medians, their
// ratio and the median of the pairs' ratios.
//
//   web_compare NAME RUNS URL BODY-FILE|- HEADER-FILE|- SOCKET REQUEST-FILE
//
// The web side is an HTTPS request on one kept-alive connection (as a
// browser makes it: no new TLS handshake per page), a GET when BODY-FILE is
// "-", else a POST of that body; HEADER-FILE holds extra header lines
// ("Cookie: ...", "Authorization: ..."). The broker side sends each line
// of REQUEST-FILE as one request to SOCKET, in order, and reads each reply
// (a page that needs several results makes several). Run it as the application's
// user: the socket answers no one else. A reply that is empty, or a web
// status other than 200, aborts the run.
#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "web_compare: cannot read %s\n", path);
    std::exit(2);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Web {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body;
  std::string reply;

  Web(const char* url, const char* bodyFile, const char* headerFile) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // The rig's certificate is self-signed; the handshake is made once.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (std::strcmp(headerFile, "-") != 0) {
      std::istringstream lines(readAll(headerFile));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) headers = curl_slist_append(headers, line.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (std::strcmp(bodyFile, "-") != 0) {
      body = readAll(bodyFile);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
  }
  ~Web() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  bool once() {
    reply.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK) return false;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && !reply.empty();
  }
};

bool viaBroker(const char* path, const std::string& request) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return false;
  }
  shutdown(fd, SHUT_WR);
  char buf[65536];
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  close(fd);
  return total > 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(
        stderr, "usage: web_compare NAME RUNS URL BODY-FILE|- HEADER-FILE|- SOCKET REQUEST-FILE\n");
    return 2;
  }
  const char* name = argv[1];
  int runs = std::atoi(argv[2]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Web web(argv[3], argv[4], argv[5]);
  std::vector<std::string> requests;
  {
    std::istringstream lines(readAll(argv[7]));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) requests.push_back(line);
  }
  auto viaBrokerAll = [&] {
    for (const std::string& request : requests)
      if (!viaBroker(argv[6], request)) return false;
    return !requests.empty();
  };
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // One untimed round opens the connection and warms both paths.
  if (!web.once() || !viaBrokerAll()) {
    std::fprintf(stderr, "%s: the first round failed: %s\n", name,
                 web.reply.substr(0, 400).c_str());
    return 1;
  }
  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs; i++) {
    auto t0 = Clock::now();
    bool webOk = web.once();
    auto t1 = Clock::now();
    bool brokerOk = viaBrokerAll();
    auto t2 = Clock::now();
    if (!webOk || !brokerOk) {
      std::fprintf(stderr, "%s: run %d failed (web %d, broker %d)\n", name, i, webOk, brokerOk);
      return 1;
    }
    a.push_back(ms(t1 - t0));
    b.push_back(ms(t2 - t1));
    ratios.push_back(a.back() / b.back());
  }
  std::printf("%-58s %8.2f ms vs %8.2f ms  %.2fx (pairs %.2fx)\n", name, median(a), median(b),
              median(a) / median(b), median(ratios));
  curl_global_cleanup();
  return 0;
}
