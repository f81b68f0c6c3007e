#pragma once
// The reply record every operation-style page message answers with, and the
// compact JSON text that carries replies and snapshots to the page. Shared by
// the instrument's dispatcher, the patch library and the hardware link.
#include <string>

#include <nlohmann/json.hpp>

namespace orl {

// {"operation", "status" ("ok", "error", "cancelled"), "message" (only when
// not empty)}; senders add their own members.
nlohmann::json ActionResult(const std::string& operation, const std::string& status,
                            const std::string& message = {});

// The string member `key` of a JSON object; fallback for anything else (not an
// object, no such member, a member of another type).
std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback = {});

// Compact text of a JSON value, non-ASCII characters as UTF-8; invalid UTF-8
// in strings is replaced, never thrown.
std::string PageJsonText(const nlohmann::json& value);

} // namespace orl
