// The request one event makes for one webhook destination.
#include <gtest/gtest.h>

#include "webhook/webhook.h"

namespace quorix::webhook {
namespace {

using nlohmann::json;

// Shared by the GET and POST tests. used_mb is large enough that the query form writes it in
// exponent notation: 1500000 becomes 1.5e+06, and its "+" is sent as %2B. The JSON body keeps the
// plain integer 1500000.
const json kParams = {{"name", "alice"},
                      {"scope", "device"},
                      {"limit_mb", 1000},
                      {"used_mb", 1500000},
                      {"key", "reached:alice:2026-01"}};

TEST(WebhookRequest, GetCarriesTheEventInTheQueryInNameOrder) {
  Target t;
  t.method = "GET";
  // The URL already carries event=x, which the event name replaces, and a=1, which is kept. The
  // expected query then lists every key in name order, so a=1 comes first.
  t.url = "http://10.99.1.2:8080/hook?event=x&a=1";
  EXPECT_EQ(httpRequest("quota_exceeded", kParams, t).url,
            "http://10.99.1.2:8080/hook?a=1&event=quota_exceeded&key=reached%3Aalice%3A2026-01"
            "&limit_mb=1000&name=alice&scope=device&used_mb=1.5e%2B06");
  // A parameter named like one already there replaces it; spaces read "+".
  t.url = "http://h/p?name=old&b=x+y#frag";
  auto req = httpRequest("device_down", {{"name", "new one"}}, t);
  // The fragment stays at the end, after the rebuilt query. The existing b=x+y is carried over as
  // written, not re-encoded.
  EXPECT_EQ(req.url, "http://h/p?b=x+y&event=device_down&name=new+one#frag");
  EXPECT_EQ(req.method, "GET");
  EXPECT_TRUE(req.body.empty());
  // A GET sends everything in the URL, so it gets neither a body nor a Content-Type header.
  EXPECT_TRUE(req.headers.empty());
}

TEST(WebhookRequest, PostCarriesCompactJsonWithSortedKeys) {
  Target t;
  // No method is set here, and the request comes out as POST.
  t.url = "https://hook.test/in";
  auto req = httpRequest("quota_exceeded", kParams, t);
  EXPECT_EQ(req.method, "POST");
  // The params keys come out in sorted order with no whitespace, and the event name sits beside
  // params rather than inside it.
  EXPECT_EQ(req.body,
            R"({"event":"quota_exceeded","params":{"key":"reached:alice:2026-01","limit_mb":1000,)"
            R"("name":"alice","scope":"device","used_mb":1500000}})");
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

// Header names are recased word by word at each dash. A repeated name keeps only the later value,
// in the earlier one's place. An empty key is skipped. A Host key, a key with a space, or a value
// with a line break is dropped.
TEST(WebhookRequest, HeadersCanonicalTheSecondReplacingTheFirst) {
  struct Case {
    std::string k1, v1, k2, v2;
    std::vector<std::pair<std::string, std::string>> sent;
  } cases[] = {
      {"x-token", "a", "X-OTHER-one", "b", {{"X-Token", "a"}, {"X-Other-One", "b"}}},
      {"x-token", "a", "X-TOKEN", "b", {{"X-Token", "b"}}},
      {"X-Empty", "", "", "ignored", {{"X-Empty", ""}}},
      {"Host", "evil", "X Bad", "v", {}},
      {"X-Ok", "line\nbreak", "X-Fine", "v", {{"X-Fine", "v"}}},
  };
  for (const Case& c : cases) {
    Target t;
    t.method = "GET";
    t.url = "http://h/";
    t.header1Key = c.k1;
    t.header1Value = c.v1;
    t.header2Key = c.k2;
    t.header2Value = c.v2;
    EXPECT_EQ(httpRequest("e", json::object(), t).headers, c.sent) << c.k1 << " " << c.k2;
  }
}

// sendHttp checks the URL again at send time. A stored target that fails the check returns the
// check's message as the attempt's error, and no request is made.
TEST(WebhookRequest, AUrlThatNoLongerPassesIsTheAttemptsError) {
  Target t;
  t.url = "";
  EXPECT_EQ(sendHttp("e", json::object(), t).error,
            "the URL must be http:// or https:// with a host and no credentials");
  t.url = "http://127.0.0.1/";
  EXPECT_EQ(sendHttp("e", json::object(), t).error, "this address cannot be called from the panel");
  t.url = "http://localhost:9/";
  // localhost passes the URL check but is refused when connecting. The code stays 0 because no
  // response ever arrived.
  Outcome o = sendHttp("e", json::object(), t);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.error.rfind("request failed: connections to ", 0), 0u) << o.error;
}

}  // namespace
}  // namespace quorix::webhook
