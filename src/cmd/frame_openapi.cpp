// The HTTP API's OpenAPI document, from the same table as help and the
// manual: every command a token can be scoped to, with its flags, so the
// description cannot drift from what the program takes.
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "cmd/frame.h"

namespace quorix::cmd {

namespace {

using Json = nlohmann::ordered_json;

// A JSON reference to a schema under components/schemas, e.g. ref("Error") or ref("Envelope").
Json ref(const std::string& name) {
  return Json{{"$ref", "#/components/schemas/" + name}};
}

// The two shared schemas. In Error, code is one of a fixed set of strings and all three members
// are required. In Envelope, every response points here and only "success" is required.
Json envelopeSchemas() {
  Json error{{"type", "object"},
             {"required", {"code", "key", "msg"}},
             {"properties",
              {{"code",
                {{"type", "string"},
                 {"enum",
                  {"validation_error", "db_error", "system_error", "not_found", "conflict",
                   "permission_denied", "unauthorized", "unknown_error"}}}},
               {"key", {{"type", "string"}, {"description", "stable snake_case identifier"}}},
               {"msg", {{"type", "string"}}}}}};
  // results maps a resource name to an array of objects, e.g. {"ipban": [...]}; errors uses the
  // Error schema.
  Json envelope{
      {"type", "object"},
      {"required", {"success"}},
      {"properties",
       {{"success", {{"type", "boolean"}}},
        {"results",
         {{"type", "object"},
          {"description", "one resource name mapped to the list of result items"},
          {"additionalProperties", {{"type", "array"}, {"items", {{"type", "object"}}}}}}},
        {"errors", ref("Error")}}}};
  return Json{{"Error", error}, {"Envelope", envelope}};
}

// A flag's word as the body's "args" carry it, and its description.
std::string flagLine(const Flag& f) {
  // A switch is written "--name" and a value flag "--name=VALUE", matching how bodySchema's
  // pattern accepts them.
  std::string word = "--" + std::string(f.name) + (f.type == FlagType::Bool ? "" : "=VALUE");
  std::string line = "- `" + word + "`: " + std::string(f.help);
  // As in help and the manual, a default is shown only for a value flag that has one.
  if (!f.def.empty() && f.type != FlagType::Bool) line += " (default " + std::string(f.def) + ")";
  return line;
}

// The body: each element one flag of this action, written --name=value.
Json bodySchema(const Command& c) {
  // Visible flag names joined by "|": e.g. device and limit give "device|limit", and the pattern
  // "^--(device|limit)(=.*)?$". That pattern accepts "--limit=5" and "--device" but not
  // "--other=1".
  std::string names;
  for (const Flag& f : c.flags) {
    if (f.hidden) continue;
    names += (names.empty() ? "" : "|") + std::string(f.name);
  }
  Json item{{"type", "string"}};
  if (!names.empty()) item["pattern"] = "^--(" + names + ")(=.*)?$";
  Json args{{"type", "array"}, {"items", item}};
  // With no visible flags the array must be empty, since there is no pattern to match.
  if (names.empty()) args["maxItems"] = 0;
  // additionalProperties false leaves "args" as the only member a body may carry.
  return Json{
      {"type", "object"}, {"properties", {{"args", args}}}, {"additionalProperties", false}};
}

Json responses() {
  Json out;
  // Every status shares the Envelope schema, and only the description differs.
  const std::pair<const char*, const char*> statuses[] = {
      {"200", "the command's envelope, success true"},
      {"400", "a body of another shape"},
      {"401", "a missing, unknown, revoked or expired token (errors.code unauthorized)"},
      {"403", "a token not scoped for this command, or a refusal (permission_denied)"},
      {"404", "not_found"},
      {"409", "conflict"},
      {"422", "validation_error"},
      {"500", "any other failure"},
      {"502", "the server could not be reached or gave no envelope"},
      {"504", "the server did not answer in time"},
  };
  for (const auto& [status, what] : statuses)
    out[status] = Json{{"description", what},
                       {"content", {{"application/json", {{"schema", ref("Envelope")}}}}}};
  return out;
}

// Looks the action up as a child of the command's group under the root. A missing pair, or one
// that is a group and not a command, throws logic_error, so the document never names an action the
// tree lacks.
Json operation(const Tree& tree, const std::string& command, const std::string& action) {
  std::optional<Node> group = tree.child(tree.root(), command);
  std::optional<Node> node = group ? tree.child(*group, action) : std::nullopt;
  if (!node || !node->command)
    throw std::logic_error("the API names " + command + " " + action + ", which is no command");
  // summary is the help alone; description adds one Markdown line per visible flag.
  std::string description = std::string(node->help);
  for (const Flag& f : node->command->flags)
    if (!f.hidden) description += "\n" + flagLine(f);
  // operationId joins command and action with "_", e.g. "ipban_list".
  return Json{{"operationId", command + "_" + action},
              {"summary", std::string(node->help)},
              {"description", description},
              {"tags", {command}},
              {"requestBody",
               {{"required", false},
                {"content", {{"application/json", {{"schema", bodySchema(*node->command)}}}}}}},
              {"responses", responses()}};
}

}  // namespace

std::string openApi(const Tree& tree) {
  Json paths = Json::object();
  // One POST path per action api::allowed lists, e.g. "/api/v1/ipban/list". ordered_json keeps
  // insertion order, so paths follow that listing.
  for (const auto& [command, actions] : api::allowed())
    for (const std::string& action : actions)
      paths["/api/v1/" + command + "/" + action] = Json{{"post", operation(tree, command, action)}};
  // The empty security list overrides the document-wide bearer requirement, so this path is
  // described as needing no token.
  paths["/api/v1/openapi.json"] =
      Json{{"get",
            {{"operationId", "openapi"},
             {"summary", "This document"},
             {"security", Json::array()},
             {"responses",
              {{"200",
                {{"description", "the OpenAPI document"},
                 {"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}}}}}}}};
  // The top-level security applies the bearer scheme to every operation that does not override it.
  Json doc{{"openapi", "3.1.0"},
           {"info",
            {{"title", "quorix HTTP API"},
             {"version", QUORIX_VERSION},
             {"description",
              "Each call runs one command of the server with the token's scope. The body's "
              "\"args\" are the command's flags, one --name=value word each; the answer is the "
              "command's JSON envelope."}}},
           {"paths", paths},
           {"components",
            {{"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}},
             {"schemas", envelopeSchemas()}}},
           {"security", {{{"bearer", Json::array()}}}}};
  // Indented by two spaces, with a trailing newline.
  return doc.dump(2) + "\n";
}

}  // namespace quorix::cmd
