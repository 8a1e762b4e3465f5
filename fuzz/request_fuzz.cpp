// libFuzzer target over the broker's request path: the bytes a client sends
// are decoded as a request and, when they are one, put to the policy of the
// application chosen by the first byte. Build with tools/fuzz.
//
// Invariants: the approved words are the request's words; no approved word
// is "--", a bare flag other than the known switches, or one of the flags the
// broker appends; the admin application never gets a restore.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/broker.h"

namespace {

bool brokerFlag(std::string_view w) {
  for (std::string_view f : {"--actor", "--client-ip", "--output"})
    if (w == f || (w.size() > f.size() && w.substr(0, f.size()) == f && w[f.size()] == '='))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kApps[] = {"admin", "portal", "api", "other"};
  std::string app = kApps[data[0] % 4];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto req = quorix::broker::decodeRequest(text);
  if (!req) return 0;
  try {
    auto ok = quorix::broker::authorize(app, req->args, req->stdinText, req->ip, req->actor,
                                        req->session);
    if (ok.args != req->args) std::abort();
    for (size_t i = 0; i < ok.args.size(); i++) {
      const std::string& w = ok.args[i];
      if (w == "--" || brokerFlag(w)) std::abort();
      if (i > 0 && w.rfind("--", 0) == 0 && w.find('=') == std::string::npos) {
        static const char* const kSwitches[] = {"--enabled",        "--reset",
                                                "--headers-stdin",  "--password-stdin",
                                                "--clear-password", "--unread"};
        bool known = false;
        for (const char* s : kSwitches) known = known || w == s;
        if (!known) std::abort();
      }
    }
    if (app == "admin" && ok.args.size() >= 3 && ok.args[0] == "backup" && ok.args[2] == "restore")
      std::abort();
    if (app == "portal" && (ok.args.size() < 2 || ok.args[0] != "portal")) std::abort();
  } catch (const quorix::broker::Refusal&) {
  }
  return 0;
}
