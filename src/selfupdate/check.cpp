#include <fmt/format.h>

#include <stdexcept>

#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

namespace {

constexpr std::chrono::seconds kCheckLimit{10};
// The description of one release: a few kilobytes of notes at most.
constexpr size_t kMaxDescription = 1 << 20;

std::string text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  return it->get<std::string>();
}

struct Answer {
  bool success = false;
  Info info;
};

// Keys of the wrong type are a parse failure, missing ones stay empty.
Answer decode(const std::string& body) {
  nlohmann::json doc = nlohmann::json::parse(body);
  if (!doc.is_object()) throw std::runtime_error("the answer is not a JSON object");
  Answer a;
  if (auto s = doc.find("success"); s != doc.end() && !s->is_null()) a.success = s->get<bool>();
  auto results = doc.find("results");
  if (results == doc.end() || results->is_null()) return a;
  if (!results->is_object()) throw std::runtime_error("\"results\" is not an object");
  a.info.version = text(*results, "version");
  a.info.date = text(*results, "date");
  a.info.file = text(*results, "file");
  a.info.hash = text(*results, "hash");
  a.info.minFrom = text(*results, "min_from");
  if (auto c = results->find("changes"); c != results->end() && !c->is_null()) a.info.changes = *c;
  return a;
}

}  // namespace

Operations& operations() {
  static Operations ops{netutil::get, [](const std::vector<std::string>& args) {
                          // A migration may bring the system's units and
                          // packages up to date: give it the broker's own
                          // request limit.
                          return proc::run(args, {}, proc::Streams::Combined,
                                           std::chrono::minutes(30));
                        }};
  return ops;
}

Info checkLatest(const Updater& u) {
  netutil::Fetched got;
  try {
    got = operations().fetch(u.latestUrl, kCheckLimit, kMaxDescription);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("could not reach {}: {}", u.latestUrl, e.what()));
  }
  if (got.status != 200)
    throw std::runtime_error(fmt::format("{} returned HTTP {}", u.latestUrl, got.status));
  Answer answer;
  try {
    answer = decode(got.body);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        fmt::format("could not parse response from {}: {}", u.latestUrl, e.what()));
  }
  if (!answer.success) throw std::runtime_error(fmt::format("{} reported failure", u.latestUrl));
  return answer.info;
}

}  // namespace quorix::selfupdate
