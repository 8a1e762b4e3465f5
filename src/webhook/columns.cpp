/*
 * Maps a Destination to nine row parameters in a fixed order: name, event types, e-mail, URL,
 * method, then each header's name and sealed value. Empty texts become NULL. Sealing failures
 * become AppError "seal_failed", and openSecret turns unsealing failures into "unseal_failed".
 */
#include "core/app_error.h"
#include "core/secret/seal.h"
#include "webhook/webhook.h"

namespace quorix::webhook {

namespace {

store::Param orNull(const std::string& s) {
  if (s.empty()) return nullptr;
  return s;
}

store::Param sealed(const std::string& value) {
  // An empty value is stored as NULL and is never sealed.
  if (value.empty()) return nullptr;
  try {
    return secret::seal(kHeaderSecret, value);
  } catch (const secret::SealError& e) {
    throw AppError(code::kSystem, "seal_failed", e.what());
  }
}

}  // namespace

std::vector<store::Param> columns(const Destination& d) {
  const Target& t = d.target;
  return {d.name,
          d.eventTypes,
          orNull(t.email),
          orNull(t.url),
          t.method,
          orNull(t.header1Key),
          sealed(t.header1Value),
          orNull(t.header2Key),
          sealed(t.header2Value)};
}

std::string openSecret(std::string_view purpose, const std::string& stored) {
  try {
    return secret::unseal(purpose, stored);
  } catch (const secret::SealError& e) {
    throw AppError(code::kSystem, "unseal_failed", e.what());
  }
}

}  // namespace quorix::webhook
