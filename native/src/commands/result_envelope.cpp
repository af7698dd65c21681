/*
 * Wraps a command's outcome in the object the page receives: a success puts its value under
 * "value" with ok true, and a failure puts its text under "message" in an error object, with
 * settings_envelope also adding the settings-unavailable code there.
 */
#include "commands/result_envelope.h"

namespace quillmere {
namespace {

Json success(Json value) {
  Json envelope = Json::object();
  envelope["ok"] = true;
  envelope["value"] = std::move(value);
  return envelope;
}

Json failure(Json error) {
  Json envelope = Json::object();
  envelope["error"] = std::move(error);
  envelope["ok"] = false;
  return envelope;
}

}  // namespace

Json to_envelope(BodyResult result) {
  if (result.ok()) return success(std::move(result).value());
  return failure(Json{{"message", std::move(result).take_error()}});
}

Json settings_envelope(BodyResult result) {
  if (result.ok()) return success(std::move(result).value());
  return failure(Json{{"code", kSettingsUnavailableCode}, {"message", std::move(result).take_error()}});
}

}  // namespace quillmere
