#pragma once
// The web stack of an installed server, up for one test in the rig's srv
// node, inside the test's private mount namespace:
//
// - tools/install-webapp --no-start --server-name=10.99.0.1 installs it as
//   tools/install does: the code under /quorix/webapp, one PHP-FPM master
//   per app (/etc/php/8.2/fpm-quorix-{portal,api}), nginx's sites, the
//   self-signed certificate /quorix/tls/cert.pem. The test's /etc is its
//   own overlay and /quorix, /run/php, /var/log/nginx and /var/lib/nginx
//   are its own tmpfs, so parallel tests and the host are untouched;
//   nginx's pid file is moved into /run/quorix-test.
// - `quorix db migrate` makes the schema and runs the system steps (which
//   find the pools already hardened).
// - The real `quorix broker serve`, `php-fpm8.2 --nodaemonize` per app
//   (root's master, workers as quorix-portal / quorix-api) and
//   `nginx -g 'daemon off;'`, each ended by its pid in TearDown.
//
// Then, from srv (curl, chromium):
//   https://10.99.0.1/          the customer space (GET /login: sign-in form
//                               with fields account, password, csrf)
//   https://10.99.0.1/api/v1/   the HTTP API (POST /api/v1/COMMAND/ACTION,
//                               GET /api/v1/openapi.json)
//   https://10.99.0.1:2031/     the administrators' panel
//   http://10.99.0.1/           redirects to https://
// The certificate is self-signed for CN=10.99.0.1: use curl -k, or
// Playwright's ignoreHTTPSErrors.
//
// A test that uses it listens on srv's ports 80, 443 and 2031: declare it
// with quorix_web_test() in tests/CMakeLists.txt (RESOURCE_LOCK web_ports),
// so two such tests never run at once; stacks of test runs started side by
// side take turns on the lock file /run/quorix-web-ports.lock in srv.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/file.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {

// One HTTP answer as curl read it.
struct HttpReply {
  int status = 0;                                   // 0: no answer (curl's error is in `error`)
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;
  // The first value of a header, "" without one.
  std::string header(const std::string& lowerName) const;
  size_t count(const std::string& lowerName) const { return headers.count(lowerName); }
};

// Runs `curl -sS -k -i --path-as-is ARGS` through `run` (the test's own
// process, or a container's) and reads its answer.
HttpReply curlRequest(const std::vector<std::string>& args,
                      const std::function<RunResult(const std::vector<std::string>&)>& run);
// The value of the form's hidden field "csrf", "" without one.
std::string csrfField(const std::string& html);

class WebStackTest : public DbTest {
 protected:
  // Skips, saying why, when this machine lacks nginx, php-fpm or Twig.
  void SetUp() override;
  void TearDown() override;

  static constexpr const char* kHost = "10.99.0.1";
  // "https://10.99.0.1"
  static std::string baseUrl();

  // A request from this process; `args` are curl's (URL included).
  HttpReply curl(const std::vector<std::string>& args);
  HttpReply get(const std::string& path, const std::string& jar = "");
  // A form POST (fields URL-encoded) with the cookie jar `jar`.
  HttpReply postForm(const std::string& path, const std::map<std::string, std::string>& fields,
                     const std::string& jar);
  // POST /api/v1/COMMAND/ACTION with a bearer token ("" for none) and a body.
  HttpReply api(const std::string& command, const std::string& action, const std::string& token,
                const std::string& body = "");
  // A fresh cookie jar file of this test.
  std::string cookieJar(const std::string& name);

  // `quorix account create` without a package; its generated password.
  std::string newCustomer(const std::string& username);
  // `quorix apiToken create`; the token, shown once.
  std::string newToken(const std::string& name, const std::string& scope, int expiresInDays = 0);
  // Signs the customer in through the form, the session in `jar`; the
  // answer to the POST (303 to /devices on success).
  HttpReply signIn(const std::string& jar, const std::string& username,
                   const std::string& password);

  // What tools/install-webapp and `db migrate` printed.
  std::string installOutput;
  std::string migrateOutput;
  // The tails of nginx's error log and the PHP-FPM logs, for a failure's
  // message.
  std::string logs() const;

 private:
  std::string start();
  pid_t broker_ = -1;
  std::vector<pid_t> daemons_;  // php-fpm masters, then nginx
  UniqueFd portsLock_;          // held while the stack is up
};

}  // namespace quorix::testing
