// The web apps as a server serves them: installed by tools/install-webapp,
// behind the real nginx with TLS, each app in its own PHP-FPM pool as its
// own user, talking to the real broker. Every request goes through
// https://10.99.0.1 as a browser or a script would send it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "support/webstack.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An unknown user gives (uid_t)-1, so the ownership checks fail rather than crash.
uid_t getpwnamUid(const char* name) {
  passwd* pw = ::getpwnam(name);
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// The headers every answer carries, whoever wrote it (nginx or an app),
// each exactly once.
void expectSecurityHeaders(const HttpReply& r, const std::string& what) {
  // Every failure below is tagged with which reply it came from.
  SCOPED_TRACE(what);
  EXPECT_EQ(r.header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(r.header("referrer-policy"), "same-origin");
  EXPECT_EQ(r.header("x-frame-options"), "DENY");
  EXPECT_EQ(r.header("strict-transport-security"), "max-age=31536000");
  // These three are counted as well as matched, so one header added by both nginx and an app fails
  // the test.
  for (const char* name : {"content-security-policy", "x-content-type-options", "referrer-policy"})
    EXPECT_EQ(r.count(name), 1u) << name;
  // The server header carries the name only, and the PHP x-powered-by header is absent.
  EXPECT_EQ(r.header("server"), "nginx") << "no version";
  EXPECT_EQ(r.count("x-powered-by"), 0u);
}

using WebStack = WebStackTest;

TEST_F(WebStack, TheApiAnswersThroughNginxWithTheStatusOfItsEnvelope) {
  std::string lister = newToken("lister", "device.list");
  std::string ops = newToken("ops", "package.create,device.delete");
  std::string gone = newToken("gone", "device.list");
  std::string expired = newToken("old", "device.list", 1);
  // The "gone" token is deleted through the CLI, so the API must see it as invalid.
  ASSERT_EQ(quorix({"apiToken", "delete", "--name=gone"}).status, 0);
  // The "old" token's expiry is moved into the past, giving token_expired rather than
  // invalid_token.
  db().exec("UPDATE api_tokens SET expired_at = NOW() - INTERVAL 1 MINUTE WHERE name = 'old'");

  struct Case {
    const char* what;
    std::string command, action, token, body;
    int status;
    const char* key;  // the envelope's error key, "" on success
  } cases[] = {
      {"the devices of a token scoped for them", "device", "list", lister, "", 200, ""},
      {"a token not scoped for the command", "package", "create", lister,
       R"({"args":["--name=basic"]})", 403, "command_not_permitted"},
      {"no token", "device", "list", "", "", 401, "missing_token"},
      {"a deleted token", "device", "list", gone, "", 401, "invalid_token"},
      {"an expired token", "device", "list", expired, "", 401, "token_expired"},
      {"a word that is no flag", "package", "create", ops, R"({"args":["basic"]})", 422,
       "invalid_args"},
      {"a package created", "package", "create", ops, R"({"args":["--name=basic"]})", 200, ""},
      {"the same package again", "package", "create", ops, R"({"args":["--name=basic"]})", 409,
       "package_already_exists"},
      {"a device that does not exist", "device", "delete", ops, R"({"args":["--name=ghost"]})", 404,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply r = api(c.command, c.action, c.token, c.body);
    // A transport failure stops the test here with the stack's logs, instead of cascading into
    // every later check.
    ASSERT_EQ(r.error, "") << logs();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    expectSecurityHeaders(r, c.what);
    json envelope = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(envelope.is_object()) << r.body;
    // The HTTP status mirrors the envelope: success is true exactly when the status is 200.
    EXPECT_EQ(envelope.value("success", false), c.status == 200) << r.body;
    if (c.status == 200) {
      EXPECT_TRUE(envelope.contains("results")) << r.body;
    } else if (*c.key) {
      EXPECT_EQ(envelope["errors"].value("key", ""), c.key) << r.body;
    }
  }
  // The API's caller is the one the audit journal names.
  EXPECT_EQ(text("SELECT actor, ip FROM audit_log WHERE action = 'package.create'"),
            std::string("api:ops\t") + kHost + "\n");
}

TEST_F(WebStack, TheApiDescriptionIsServedAsTheProgramWritesIt) {
  HttpReply r = get("/api/v1/openapi.json");
  ASSERT_EQ(r.status, 200) << r.error << r.body << logs();
  RunResult doc = quorix({"__openapi"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  // Both sides are parsed before comparing, so whitespace and key order may differ, but every
  // value must match the __openapi output.
  EXPECT_EQ(json::parse(r.body, nullptr, false), json::parse(doc.out)) << r.body.substr(0, 300);
  expectSecurityHeaders(r, "openapi.json");
}

TEST_F(WebStack, TheSignInPageSetsASecureSessionCookie) {
  HttpReply home = get("/");
  // A visitor who is not signed in is sent from the root to the sign-in page with 303.
  EXPECT_EQ(home.status, 303) << home.error << home.body << logs();
  EXPECT_EQ(home.header("location"), "/login");
  HttpReply page = get("/login");
  ASSERT_EQ(page.status, 200) << page.error << page.body << logs();
  EXPECT_NE(page.body.find("name=\"password\""), std::string::npos) << page.body;
  // csrfField pulls the form's token out of the page; it must exist before any form post can
  // succeed.
  EXPECT_NE(csrfField(page.body), "");
  expectSecurityHeaders(page, "/login");
  std::string cookie = page.header("set-cookie");
  EXPECT_TRUE(startsWith(cookie, "quorix_portal=")) << cookie;
  // The attribute names are matched exactly as written, including their case.
  for (const char* attribute : {"; secure", "; HttpOnly", "; SameSite=Strict"})
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
  // The stylesheet comes from nginx, with the same headers.
  HttpReply css = get("/static/app.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("content-type"), "text/css");
  expectSecurityHeaders(css, "/static/app.css");
}

// Port 2031 is the administrators' panel: its own app, session cookie and
// style sheet, behind the same headers.
TEST_F(WebStack, TheAdministratorsPanelAnswersOnItsOwnPort) {
  const std::string panel = baseUrl() + ":2031";
  HttpReply home = curl({panel + "/"});
  EXPECT_EQ(home.status, 303) << home.error << home.body << logs();
  // Unlike the portal, the panel's redirect adds ended=required to the sign-in URL.
  EXPECT_EQ(home.header("location"), "/login?ended=required");
  HttpReply page = curl({panel + "/login"});
  ASSERT_EQ(page.status, 200) << page.error << page.body << logs();
  EXPECT_NE(page.body.find("id=\"login-form\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("name=\"username\""), std::string::npos) << page.body;
  EXPECT_NE(csrfField(page.body), "");
  expectSecurityHeaders(page, "2031 /login");
  std::string cookie = page.header("set-cookie");
  EXPECT_TRUE(startsWith(cookie, "quorix_admin=")) << cookie;
  for (const char* attribute : {"; secure", "; HttpOnly", "; SameSite=Strict"})
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
  HttpReply css = curl({panel + "/static/app.css"});
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("content-type"), "text/css");
  // This text tells the panel's own stylesheet apart from the portal's.
  EXPECT_NE(css.body.find("administrators' panel"), std::string::npos) << "the panel's own sheet";
  expectSecurityHeaders(css, "2031 /static/app.css");
  HttpReply missing = curl({panel + "/devices/none"});
  EXPECT_EQ(missing.status, 404);
  // Even a not-found answer carries the full header set.
  expectSecurityHeaders(missing, "2031 404");
}

TEST_F(WebStack, ACustomerSignsInWithTheFormAndNotWithoutItsToken) {
  std::string password = newCustomer("alice");
  // newCustomer returns the new customer's password, or an empty string if it could not be made.
  ASSERT_NE(password, "");
  std::string jar = cookieJar("alice");

  // A form posted without the page's token is refused before the broker.
  HttpReply forged = postForm("/login", {{"account", "alice"}, {"password", password}}, jar);
  EXPECT_EQ(forged.status, 403) << forged.body;
  HttpReply wrong = signIn(jar, "alice", password + "x");
  // A wrong password with a valid form token gets 401, not 403, so it passed the token check and
  // was refused later.
  EXPECT_EQ(wrong.status, 401) << wrong.body << logs();

  HttpReply in = signIn(jar, "alice", password);
  ASSERT_EQ(in.status, 303) << in.body << logs();
  EXPECT_EQ(in.header("location"), "/devices");
  HttpReply devices = get("/devices", jar);
  EXPECT_EQ(devices.status, 200) << devices.body << logs();
  expectSecurityHeaders(devices, "/devices");
  // The visitor's address reaches the journal through nginx and the broker.
  EXPECT_EQ(text("SELECT target, ip FROM audit_log WHERE action = 'login.success'"),
            std::string("alice\t") + kHost + "\n");
  // The session file is the pool user's, in the app's own directory.
  bool found = false;
  // Every session file must give no rights to group or others (mode & 077 == 0) and belong to the
  // portal pool's user.
  for (const auto& e : fs::directory_iterator("/quorix/webapp/portal/sessions")) {
    struct stat st;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
    EXPECT_EQ(st.st_uid, getpwnamUid("quorix-portal")) << e.path();
    found = true;
  }
  EXPECT_TRUE(found) << "no session file";

  // The customer's session is worth nothing in the administrators' panel:
  // neither the cookie the browser holds for this host, nor its id handed
  // over as the panel's own cookie.
  const std::string panel = baseUrl() + ":2031/";
  // The jar holds the portal cookie for this host, and the panel still redirects to its sign-in
  // page.
  HttpReply withJar = curl({"-b", jar, panel});
  EXPECT_EQ(withJar.status, 303) << withJar.body;
  EXPECT_EQ(withJar.header("location").rfind("/login", 0), 0u) << withJar.header("location");
  for (const auto& e : fs::directory_iterator("/quorix/webapp/portal/sessions")) {
    // Session files are named "sess_" plus the id. The id, stripped of that prefix, is sent as the
    // panel's own cookie, and the panel must still redirect and show nothing of alice.
    const std::string id = e.path().filename().string().substr(std::string("sess_").size());
    HttpReply handedOver = curl({"-H", "Cookie: quorix_admin=" + id, panel});
    EXPECT_EQ(handedOver.status, 303) << id;
    EXPECT_EQ(handedOver.header("location").rfind("/login", 0), 0u) << id;
    EXPECT_EQ(handedOver.body.find("alice"), std::string::npos);
  }
}

TEST_F(WebStack, NoCodeTemplateOrSessionIsEverSent) {
  std::string password = newCustomer("bob");
  std::string jar = cookieJar("bob");
  ASSERT_EQ(signIn(jar, "bob", password).status, 303) << logs();
  std::string session;
  // This keeps the last file name listed, prefix included, so the paths below can name a real
  // session file.
  for (const auto& e : fs::directory_iterator("/quorix/webapp/portal/sessions"))
    session = e.path().filename().string();

  // The list covers direct script, template and library paths, ".." traversal both plain and as
  // %2e%2e, and the session file reached by its name.
  const std::string paths[] = {
      "/index.php",
      "/routes.php",
      "/../routes.php",
      "/static/../routes.php",
      "/%2e%2e/routes.php",
      "/handlers/login.php",
      "/templates/login.html.twig",
      "/lib/portal.php",
      "/public/index.php",
      "/sessions/" + session,
      "/../sessions/" + session,
      "/static/../../shared/bootstrap.php",
      "/api/../routes.php",
      "/api/lib/exchange.php",
      "/api/v1/../../api/public/index.php",
      "/api/index.php",
      "/static/index.php",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // Each path is tried on both the portal port and the panel port.
    for (const std::string& base : {baseUrl(), baseUrl() + ":2031"}) {
      HttpReply r = curl({base + path});
      ASSERT_EQ(r.error, "");
      // Any status but 200 passes. The body must still hold no PHP opening tag, no Twig block
      // marker and no csrf_token, so an error page cannot leak source either.
      EXPECT_NE(r.status, 200) << base << r.body.substr(0, 200);
      EXPECT_EQ(r.body.find("<?php"), std::string::npos) << base;
      EXPECT_EQ(r.body.find("{%"), std::string::npos) << base;
      EXPECT_EQ(r.body.find("csrf_token"), std::string::npos) << base;
    }
  }
}

TEST_F(WebStack, PlainHttpIsSentToHttps) {
  struct {
    std::string url, location;
  } cases[] = {
      {std::string("http://") + kHost + "/login?ended=1",
       std::string("https://") + kHost + "/login?ended=1"},
      {std::string("http://") + kHost + "/api/v1/device/list",
       std::string("https://") + kHost + "/api/v1/device/list"},
      // Plain HTTP sent to the TLS ports.
      {std::string("http://") + kHost + ":443/devices",
       std::string("https://") + kHost + "/devices"},
      {std::string("http://") + kHost + ":2031/", std::string("https://") + kHost + ":2031/"},
  };
  for (const auto& c : cases) {
    HttpReply r = curl({c.url});
    // Each plain-HTTP request gets 301 to the same path and query over https.
    EXPECT_EQ(r.status, 301) << c.url << r.error << r.body;
    EXPECT_EQ(r.header("location"), c.location) << c.url;
  }
}

// The installed code is the checkout's, whole: what was changed, added or
// loosened on the server is put back by the next install.
TEST_F(WebStack, TheNextInstallPutsTheCodeBackAsTheCheckoutHasIt) {
  const std::string routes = "/quorix/webapp/portal/routes.php";
  std::string original = readFile(routes).value_or("");
  // The tampering changes one file, adds one, removes one, loosens one file's mode, opens and
  // re-owns the sessions directory to root, and unlinks the panel's nginx site.
  writeFile(routes, original + "// changed on the server\n");
  writeFile("/quorix/webapp/portal/public/extra.php", "<?php echo 'left behind';\n");
  fs::remove("/quorix/webapp/shared/bootstrap.php");
  ASSERT_EQ(::chmod("/quorix/webapp/api/public/index.php", 0666), 0);
  ASSERT_EQ(::chmod("/quorix/webapp/portal/sessions", 0755), 0);
  ASSERT_EQ(::chown("/quorix/webapp/portal/sessions", 0, 0), 0);
  fs::remove("/etc/nginx/sites-enabled/quorix-admin.conf");

  // The installer is found relative to the test data directory.
  const std::string installer = std::string(QUORIX_TEST_DATA) + "/../tools/install-webapp";
  RunResult fixed = runProgram({installer, "--no-start"});
  ASSERT_EQ(fixed.status, 0) << fixed.out << fixed.err;
  // The report lines match the tampering: two changes under portal, one each under shared and api,
  // the sessions directory handed back to its pool user, and the site link restored.
  for (const char* line :
       {"  /quorix/webapp/shared: 1 file(s) updated\n",
        "  /quorix/webapp/portal: 2 file(s) updated\n", "  /quorix/webapp/api: 1 file(s) updated\n",
        "  /quorix/webapp/portal/sessions: quorix-portal's alone\n",
        "  /etc/nginx/sites-enabled/quorix-admin.conf\n"})
    EXPECT_NE(fixed.out.find(line), std::string::npos) << line << "in:\n" << fixed.out;
  EXPECT_EQ(readFile(routes), original);
  EXPECT_FALSE(fs::exists("/quorix/webapp/portal/public/extra.php"));
  struct stat st;
  ASSERT_EQ(::stat("/quorix/webapp/api/public/index.php", &st), 0);
  // The mask 07777 also checks that no setuid, setgid or sticky bit was left.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat("/quorix/webapp/portal/sessions", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, getpwnamUid("quorix-portal"));
  // After the repair, the site still serves the sign-in page.
  EXPECT_EQ(get("/login").status, 200) << logs();

  RunResult again = runProgram({installer, "--no-start"});
  // A second run right after the repair must find nothing left to change.
  EXPECT_EQ(again.out, "install: webapp\ninstall: nothing to change\n") << again.err;
}

// TLS 1.2 with forward-secret AEAD suites, and 1.3; nothing older or weaker,
// on both TLS ports.
TEST_F(WebStack, OnlyModernTlsIsSpoken) {
  struct {
    const char* options;
    bool accepted;
  } cases[] = {
      {"-tls1_3", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      // No forward secrecy, or no AEAD.
      {"-tls1_2 -cipher AES128-GCM-SHA256", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", false},
      // Allowed on this side, so only the server can say no.
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const char* port : {"443", "2031"}) {
    for (const auto& c : cases) {
      // The shell redirects stdin from /dev/null so s_client ends after the handshake. Its exit
      // status then says whether the server accepted the options.
      RunResult r = runProgram({"sh", "-c",
                                std::string("openssl s_client -connect ") + kHost + ":" + port +
                                    " " + c.options + " </dev/null"});
      EXPECT_EQ(r.status == 0, c.accepted) << port << " " << c.options << "\n" << r.out << r.err;
    }
  }
}

// What a second install and the migration find, and who runs what.
TEST_F(WebStack, InstalledOnceTheStackIsLeftAloneAndRunsAsTheAppsUsers) {
  // A second install with a different --server-name still reports nothing to change.
  RunResult again = runProgram({std::string(QUORIX_TEST_DATA) + "/../tools/install-webapp",
                                "--no-start", "--server-name=other.example.net"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "install: webapp\ninstall: nothing to change\n") << again.err;

  json migrated = json::parse(migrateOutput, nullptr, false);
  ASSERT_TRUE(migrated.is_object()) << migrateOutput;
  // The migration's applied system steps must not touch PHP-FPM, and it must give no warnings.
  for (const auto& line : migrated["results"]["db"][0]["system_applied"])
    EXPECT_EQ(line.get<std::string>().find("PHP-FPM"), std::string::npos) << line;
  EXPECT_EQ(migrated["results"]["db"][0]["system_warnings"], json::array()) << migrateOutput;

  // Only nginx's user may open the pools' sockets.
  for (const char* app : {"admin", "portal", "api"}) {
    std::string sock = std::string("/run/php/quorix-") + app + ".sock";
    struct stat st;
    ASSERT_EQ(::stat(sock.c_str(), &st), 0) << sock;
    // Each pool's socket is 0600 and owned by www-data, so only nginx's user can connect.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << sock;
    EXPECT_EQ(st.st_uid, getpwnamUid("www-data")) << sock;
  }
  // A request makes each pool start a worker: its app's user, never root.
  ASSERT_EQ(get("/login").status, 200);
  ASSERT_EQ(api("device", "list", "").status, 401);
  ASSERT_EQ(curl({baseUrl() + ":2031/login"}).status, 200);
  std::map<std::string, std::string> workers;  // pool -> uid
  // Entries that are not worker processes have no cmdline with the pool prefix and are skipped. If
  // a pool has several workers, the last one read wins.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string status = readFile(e.path().string() + "/status").value_or("");
    std::string cmdline = readFile(e.path().string() + "/cmdline").value_or("");
    if (!startsWith(cmdline, "php-fpm: pool ")) continue;
    // The cmdline starts with "php-fpm: pool ", 14 characters. The pool name is the rest, cut at
    // the first NUL because cmdline separates its words with NUL.
    std::string pool(trim(std::string_view(cmdline).substr(14)));
    pool = pool.substr(0, pool.find('\0'));
    size_t uid = status.find("\nUid:\t");
    // "\nUid:\t" is 6 characters. The text after it, up to the next tab, is the process's real
    // uid.
    workers[pool] = status.substr(uid + 6, status.find('\t', uid + 6) - uid - 6);
  }
  // A pool with no worker found maps to "" and fails against the user's uid.
  EXPECT_EQ(workers["quorix-portal"], std::to_string(getpwnamUid("quorix-portal")));
  EXPECT_EQ(workers["quorix-api"], std::to_string(getpwnamUid("quorix-api")));
  EXPECT_EQ(workers["quorix-admin"], std::to_string(getpwnamUid("quorix-admin")));
}

TEST_F(WebStack, ANewHostNameIsServedWithItsOwnCertificate) {
  RunResult r = quorix({"server", "setHostname", "--hostname=vpn.example.net"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << logs();
  // nginx's new workers take over a moment after the reload.
  auto servedSubject = [](const std::string& name) {
    std::string subject;
    for (int i = 0; i < 100 && subject != "subject=CN = " + name + "\n"; i++) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      subject =
          runProgram({"sh", "-c",
                      std::string("openssl s_client -connect ") + kHost + ":443 -servername " +
                          name + " </dev/null 2>/dev/null | openssl x509 -noout -subject"})
              .out;
    }
    return subject;
  };
  EXPECT_EQ(servedSubject("vpn.example.net"), "subject=CN = vpn.example.net\n");
  HttpReply page = curl(
      {"--resolve", std::string("vpn.example.net:443:") + kHost, "https://vpn.example.net/login"});
  EXPECT_EQ(page.status, 200) << page.error << logs();
  HttpReply redirect = curl(
      {"--resolve", std::string("vpn.example.net:80:") + kHost, "http://vpn.example.net/login"});
  // The port-80 redirect keeps the name the client asked for.
  EXPECT_EQ(redirect.header("location"), "https://vpn.example.net/login");
}

}  // namespace
}  // namespace quorix::testing
