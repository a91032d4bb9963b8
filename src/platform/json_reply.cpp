/*
 * Gives a reply's value or its compact text, passing written text through and dumping a built
 * value otherwise.
 */
#include "platform/json_reply.h"

namespace pellora {

JsonReply JsonReply::written(std::string text) {
    return JsonReply(Written{std::make_shared<const std::string>(std::move(text))});
}

nlohmann::ordered_json JsonReply::value() const {
    if (written_) return nlohmann::ordered_json::parse(*written_);
    return value_;
}

void JsonReply::append_text(std::string& out) const {
    if (written_) {
        out += *written_;
        return;
    }
    // Indent -1 dumps compactly; non-ASCII stays UTF-8.
    out += value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pellora
