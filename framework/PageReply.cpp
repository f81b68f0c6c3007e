#include "framework/PageReply.h"

namespace orl {

nlohmann::json ActionResult(const std::string& operation, const std::string& status, const std::string& message)
{
    nlohmann::json reply = {{"operation", operation}, {"status", status}};
    if (!message.empty())
        reply["message"] = message;
    return reply;
}

std::string PageJsonText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace orl
