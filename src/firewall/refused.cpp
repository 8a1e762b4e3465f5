/*
 * Turns firewall refusals into application errors. Each Failure gets a message, an error code and
 * a key. The message becomes the exception's what(), and resolveError later rebuilds the code and
 * key from the Failure the exception carries.
 */
#include "firewall/firewall.h"

namespace quorix::firewall {

namespace {

struct Text {
  const char* message;
  const char* code;
  const char* key;
};

Text textOf(Failure f) {
  switch (f) {
    case Failure::PortNotFound:
      return {"unknown port name", code::kNotFound, "port_not_found"};
    case Failure::WouldLockOut:
      return {
          "this change would block your own current connection \u2014 add your IP to the "
          "allow list first",
          code::kValidation, "firewall_would_lock_out_self"};
    case Failure::IPAlreadyExists:
      return {"this IP address already has a rule", code::kValidation,
              "firewall_ip_already_exists"};
    case Failure::IPOverlaps:
      return {"this address range overlaps an existing rule with the same action",
              code::kValidation, "firewall_ip_overlaps"};
    case Failure::IPRuleNotFound:
      return {"no rule with that id", code::kNotFound, "firewall_ip_not_found"};
    case Failure::InvalidIPOrCIDR:
      return {"must be a valid IP address or CIDR block", code::kValidation, "invalid_ip"};
    case Failure::InvalidIPAction:
      return {"action must be \"allow\" or \"deny\"", code::kValidation, "invalid_action"};
  }
  // Reached only for a value outside the listed enumerators, which still yields a validation error
  // rather than nothing.
  return {"firewall refusal", code::kValidation, "firewall_refused"};
}

}  // namespace

Refused::Refused(Failure f) : std::runtime_error(textOf(f).message), failure_(f) {}

AppError resolveError(const std::exception& e) {
  if (auto* refused = dynamic_cast<const Refused*>(&e)) {
    Text t = textOf(refused->failure());
    return AppError(t.code, t.key, e.what());
  }
  // Any exception that is not a Refused becomes a system error under one fixed key, and it keeps
  // its own message.
  return AppError(code::kSystem, "firewall_operation_failed", e.what());
}

}  // namespace quorix::firewall
