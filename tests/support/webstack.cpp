/*
 * Brings up the installed web stack for one test and talks HTTP to it with curl. SetUp skips when
 * tools are missing, then start() takes a lock shared across runs and waits for srv's ports to be
 * free. It mounts private tmpfs directories, moves nginx's pid file, runs the installer and the
 * migration, then launches the broker, one PHP-FPM master per app and nginx, polling until sockets
 * and ports answer. TearDown ends the daemons in reverse and releases the lock before the database
 * teardown. The request helpers build curl arguments, and curlRequest splits curl's -i output into
 * status, lower-cased headers and body.
 */
#include "support/webstack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "support/broker_process.h"

namespace quorix::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used in both the php-fpm binary's name and its configuration directory.
constexpr const char* kPhpVersion = "8.2";
constexpr const char* kScratch = "/run/quorix-test/web";
// This sits outside the tmpfs mounted on kScratch, so separate runs all see the same lock file.
constexpr const char* kPortsLock = "/run/quorix-web-ports.lock";

// canonical() gives an absolute path and throws when the directory does not exist.
std::string repo() {
  return fs::canonical(QUORIX_TEST_DATA "/..").string();
}

std::string tailOf(const std::string& path) {
  std::string text = readFile(path).value_or("");
  return "--- " + path + ":\n" + (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
}

// A successful TCP connect means something listens. When socket() fails, connect on -1 fails and
// the result is false.
bool accepts(const char* address, int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// SIGTERM, then SIGKILL when it has not ended within 10 s.
void end(pid_t pid) {
  ::kill(pid, SIGTERM);
  // 1000 polls of 10 ms make the 10 s grace before SIGKILL.
  for (int i = 0; i < 1000; i++) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Percent-encodes every byte outside the unreserved letters, digits and "-_.~"; for example "a
// b&c" becomes "a%20b%26c". The buffer has room for '%', two hex digits and the terminator.
std::string urlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

// Looks up the lower-cased name that curlRequest stored; count() tells how many values a header
// has.
std::string HttpReply::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

HttpReply curlRequest(const std::vector<std::string>& args,
                      const std::function<RunResult(const std::vector<std::string>&)>& run) {
  // -i puts the headers in the output, and -sS hides progress but keeps errors. -k accepts the
  // self-signed certificate, and --path-as-is sends "../" unchanged. The empty "Expect:" stops
  // curl from sending Expect: 100-continue with a POST body.
  std::vector<std::string> argv = {"curl",       "-sS", "-k", "-i",     "--path-as-is",
                                   "--max-time", "60",  "-H", "Expect:"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  HttpReply reply;
  // On a curl failure status stays 0, which HttpReply treats as no answer.
  if (r.status != 0) {
    reply.error = "curl exited with " + std::to_string(r.status) + ": " + r.err;
    return reply;
  }
  // The first blank line ends the header block; everything after it is the body.
  size_t end = r.out.find("\r\n\r\n");
  if (end == std::string::npos) {
    reply.error = "no header block in: " + r.out;
    return reply;
  }
  reply.body = r.out.substr(end + 4);
  std::vector<std::string_view> lines = split(std::string_view(r.out).substr(0, end), '\n');
  // "HTTP/2 200" or "HTTP/1.1 301 Moved Permanently"
  std::vector<std::string_view> first = split(trim(lines[0]), ' ');
  if (first.size() >= 2) reply.status = static_cast<int>(parseInt(first[1]).value_or(0));
  // trim drops the trailing "\r". Lines without a colon are skipped, and repeated headers such as
  // Set-Cookie all stay in the multimap.
  for (size_t i = 1; i < lines.size(); i++) {
    std::string_view line = trim(lines[i]);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(name, std::string(trim(line.substr(colon + 1))));
  }
  return reply;
}

// Two patterns cover both attribute orders. Only the first match counts, and the value cannot
// contain quotes.
std::string csrfField(const std::string& html) {
  std::smatch m;
  if (std::regex_search(html, m, std::regex(R"re(name="csrf"\s+value="([^"]*)")re")) ||
      std::regex_search(html, m, std::regex(R"re(value="([^"]*)"\s+name="csrf")re")))
    return m[1];
  return "";
}

void WebStackTest::SetUp() {
  DbTest::SetUp();
  // The base class may have skipped the test or failed, and then there is nothing to start.
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* tool : {"/usr/sbin/nginx", "/usr/sbin/php-fpm8.2", "/usr/bin/curl"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  if (!fs::exists("/usr/share/php/Twig/autoload.php"))
    GTEST_SKIP() << "Debian's php-twig is not installed";
  // A failed start prints the daemons' log tails with the reason.
  std::string failure = start();
  ASSERT_EQ(failure, "") << logs();
}

std::string WebStackTest::start() {
  // ctest's lock keeps the cases of one run apart; this one, on the node's
  // own /run, keeps apart the stacks of runs started side by side.
  portsLock_ = UniqueFd(::open(kPortsLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (portsLock_.get() < 0) return std::string(kPortsLock) + ": " + std::strerror(errno);
  auto waitUntil = std::chrono::steady_clock::now() + 600s;
  // A non-blocking flock is polled every 100 ms for up to 600 s, so a hung holder turns into an
  // error instead of a hang.
  while (::flock(portsLock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > waitUntil)
      return std::string("another web stack held ") + kPortsLock + " for 10 minutes";
    std::this_thread::sleep_for(100ms);
  }
  // A stack that just ended may still be closing its sockets, and one that
  // takes no turns (a benchmark) may hold them for a while.
  waitUntil = std::chrono::steady_clock::now() + 300s;
  while (accepts(kHost, 443) || accepts(kHost, 80) || accepts(kHost, 2031)) {
    if (std::chrono::steady_clock::now() > waitUntil)
      return "something else has listened on 80, 443 or 2031 of srv for 5 minutes";
    std::this_thread::sleep_for(50ms);
  }
  // Directories nginx and PHP-FPM write, private to this test.
  for (const char* dir : {"/run/php", "/var/log/nginx", "/var/lib/nginx", kScratch}) {
    fs::create_directories(dir);
    // A fresh tmpfs on each directory makes it empty and private to this test.
    if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
      return std::string("mount ") + dir + ": " + std::strerror(errno);
  }
  std::string conf = readFile("/etc/nginx/nginx.conf").value_or("");
  // Points nginx's pid file into kScratch. When the line is already moved, the replacement leaves
  // the text unchanged, and the find below tells that case apart from a config with no pid line.
  std::string moved = std::regex_replace(conf, std::regex("\npid [^;]*;"),
                                         std::string("\npid ") + kScratch + "/nginx.pid;");
  // (Already moved when an earlier case of this process ran.)
  if (moved == conf && conf.find(std::string("\npid ") + kScratch) == std::string::npos)
    return "no pid line in /etc/nginx/nginx.conf";
  writeFile("/etc/nginx/nginx.conf", moved);

  // --no-start leaves the daemons to be launched here, so their pids are known and can be ended.
  RunResult install = runProgram(
      {repo() + "/tools/install-webapp", "--no-start", std::string("--server-name=") + kHost});
  installOutput = install.out + install.err;
  if (install.status != 0) return "tools/install-webapp failed:\n" + installOutput;
  // The stand-in systemctl the migration calls records here, not in the rig's log.
  std::string calls = std::string(kScratch) + "/calls";
  fs::create_directories(calls);
  RunResult migrate = quorix({"--output=json", "db", "migrate"}, "", {{"QUORIX_RIG_CALLS", calls}});
  migrateOutput = migrate.out + migrate.err;
  if (migrate.status != 0) return "db migrate failed:\n" + migrateOutput;

  broker_ = startBroker();
  // The administrators' panel once its code exists.
  std::vector<std::string> apps = {"portal", "api"};
  // The admin pool is started only when that app's entry point exists.
  if (fs::exists("/quorix/webapp/admin/public/index.php")) apps.push_back("admin");
  for (const std::string& app : apps) {
    std::string fpmConf =
        std::string("/etc/php/") + kPhpVersion + "/fpm-quorix-" + app + "/php-fpm.conf";
    // Each master's output goes to php-fpm-APP.out under kScratch, where logs() finds it by
    // prefix.
    daemons_.push_back(startDaemon(
        {std::string("/usr/sbin/php-fpm") + kPhpVersion, "--nodaemonize", "--fpm-config", fpmConf},
        std::string(kScratch) + "/php-fpm-" + app + ".out"));
  }
  // nginx is pushed last, so TearDown's reverse walk ends it first.
  daemons_.push_back(
      startDaemon({"/usr/sbin/nginx", "-g", "daemon off;"}, std::string(kScratch) + "/nginx.out"));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The stack is up when every pool's socket exists, nginx's pid file exists and all three ports
  // accept.
  auto up = [&apps] {
    for (const std::string& app : apps)
      if (!fs::exists(std::string("/run/php/quorix-") + app + ".sock")) return false;
    // nginx writes its pid file once it holds its ports.
    return fs::exists(std::string(kScratch) + "/nginx.pid") && accepts(kHost, 443) &&
           accepts(kHost, 80) && accepts(kHost, 2031);
  };
  while (!up()) {
    // A daemon that exits is noticed within one poll instead of after the 20 s deadline.
    for (pid_t pid : daemons_)
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return "a daemon ended while starting";
    if (std::chrono::steady_clock::now() > deadline) return "the stack did not come up within 20 s";
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

void WebStackTest::TearDown() {
  // nginx first, so nothing reaches a pool that is going away.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) end(*it);
  daemons_.clear();
  // The broker is ended after the pools and nginx, which depend on it.
  if (broker_ > 0) endBroker(broker_, 60s);
  broker_ = -1;
  // Resetting closes the descriptor, which drops the flock for other runs.
  portsLock_ = UniqueFd();
  DbTest::TearDown();
}

std::string WebStackTest::baseUrl() {
  return std::string("https://") + kHost;
}

std::string WebStackTest::logs() const {
  std::vector<std::string> paths = {"/var/log/nginx/error.log"};
  for (const char* dir : {"/quorix/logs", kScratch}) {
    std::error_code ec;
    // The error_code makes a missing directory yield no entries instead of throwing.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (startsWith(name, "php-fpm-") || name == "nginx.out") paths.push_back(e.path().string());
    }
  }
  std::string out;
  for (const std::string& path : paths)
    if (fs::exists(path)) out += tailOf(path) + "\n";
  return out;
}

HttpReply WebStackTest::curl(const std::vector<std::string>& args) {
  return curlRequest(args, [](const std::vector<std::string>& argv) { return runProgram(argv); });
}

HttpReply WebStackTest::get(const std::string& path, const std::string& jar) {
  std::vector<std::string> args;
  // -b reads the jar and -c writes it back, so cookies carry over between calls. Without a jar, no
  // cookies are kept.
  if (!jar.empty()) args = {"-b", jar, "-c", jar};
  args.push_back(baseUrl() + path);
  return curl(args);
}

HttpReply WebStackTest::postForm(const std::string& path,
                                 const std::map<std::string, std::string>& fields,
                                 const std::string& jar) {
  // std::map orders the fields by name; for example {"account":"a b","csrf":"x"} gives
  // "account=a%20b&csrf=x".
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += urlEncoded(name) + "=" + urlEncoded(value);
  }
  return curl({"-b", jar, "-c", jar, "--data-raw", body, baseUrl() + path});
}

HttpReply WebStackTest::api(const std::string& command, const std::string& action,
                            const std::string& token, const std::string& body) {
  // The method is POST even when there is no body.
  std::vector<std::string> args = {"-X", "POST"};
  if (!body.empty()) args.insert(args.end(), {"--data-raw", body});
  if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
  args.push_back(baseUrl() + "/api/v1/" + command + "/" + action);
  return curl(args);
}

std::string WebStackTest::cookieJar(const std::string& name) {
  std::string path = std::string(kScratch) + "/" + name + ".cookies";
  // Removing the file makes the jar start empty; it lives in kScratch, on this test's tmpfs.
  fs::remove(path);
  return path;
}

std::string WebStackTest::newCustomer(const std::string& username) {
  // An empty --package= creates the account without a package.
  RunResult r = quorix({"--output=json", "account", "create", "--username=" + username,
                        "--email=" + username + "@example.net", "--package="});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Parsing without exceptions turns bad output into a discarded value, and then "" is returned;
  // the status was already checked by the EXPECT above.
  nlohmann::json made = nlohmann::json::parse(r.out, nullptr, false);
  if (made.is_discarded()) return "";
  return made["results"]["account"][0].value("password", "");
}

std::string WebStackTest::newToken(const std::string& name, const std::string& scope,
                                   int expiresInDays) {
  RunResult r = quorix({"--output=json", "apiToken", "create", "--name=" + name, "--scope=" + scope,
                        "--expires-in-days=" + std::to_string(expiresInDays)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  nlohmann::json made = nlohmann::json::parse(r.out, nullptr, false);
  if (made.is_discarded()) return "";
  return made["results"]["api_token"][0].value("token", "");
}

HttpReply WebStackTest::signIn(const std::string& jar, const std::string& username,
                               const std::string& password) {
  // The GET stores the session cookie in the jar and supplies the csrf value that the POST must
  // echo.
  HttpReply form = get("/login", jar);
  EXPECT_EQ(form.status, 200) << form.error << form.body;
  return postForm("/login",
                  {{"account", username}, {"password", password}, {"csrf", csrfField(form.body)}},
                  jar);
}

}  // namespace quorix::testing
