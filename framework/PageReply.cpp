/*
 * Builds reply values, reads string members without throwing on a wrong type, and turns finished
 * values into text for the page.
 */
#include "framework/PageReply.h"

namespace orl {

nlohmann::json ActionResult(const std::string& operation, const std::string& status, const std::string& message)
{
    nlohmann::json reply = {{"operation", operation}, {"status", status}};
    if (!message.empty())
        reply["message"] = message;
    return reply;
}

std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback)
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string PageJsonText(const nlohmann::json& value)
{
    // Indent -1 keeps everything on one line; the default strict handler would throw on invalid
    // UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace orl
