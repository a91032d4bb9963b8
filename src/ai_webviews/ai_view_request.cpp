/*
 * Turns the web UI's JSON arguments into a creation request and a colour scheme, checking each
 * value's JSON kind and failing with the shared reader messages. Keys are read in the object's
 * iteration order: texts, flags and schemes return at once on a wrong kind, while numbers go
 * through a Status checked after the branch. The six required fields are checked only after every
 * key has been read.
 */
#include "ai_webviews/ai_view_request.h"

#include <array>

#include "platform/json_errors.h"

namespace pellora {
namespace {

// A word's position here is cast to the enum, so this order must match the values of auto, light
// and dark.
constexpr std::array<std::string_view, 3> color_scheme_texts = {"auto", "light", "dark"};

Result<double> read_number(const nlohmann::json& value) {
    // Any JSON number, integer or floating, is accepted and read as a double.
    if (!value.is_number()) return Error{invalid_type_message(value, "f64")};
    return value.get<double>();
}

Result<std::string> read_text(const nlohmann::json& value) {
    if (!value.is_string()) return Error{invalid_type_message(value, "a string")};
    return value.get<std::string>();
}

Result<bool> read_flag(const nlohmann::json& value) {
    if (!value.is_boolean()) return Error{invalid_type_message(value, "a boolean")};
    return value.get<bool>();
}

}  // namespace

Result<WebviewColorScheme> read_webview_color_scheme(const nlohmann::json& value) {
    // An enum of plain words is read from a string only; any other kind is refused the way the reader
    // refuses it for every enum.
    if (!value.is_string()) return Error{invalid_type_message(value, "string or map")};
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < color_scheme_texts.size(); ++i)
        if (text == color_scheme_texts[i]) return static_cast<WebviewColorScheme>(i);
    return Error{unknown_variant_message(text, color_scheme_texts)};
}

Result<CreateAiWebviewRequest> read_create_ai_webview_request(const nlohmann::json& value) {
    if (!value.is_object()) return Error{invalid_type_message(value, "struct CreateAiWebviewRequest")};
    CreateAiWebviewRequest request;
    bool has_label = false, has_url = false, has_x = false, has_y = false, has_width = false, has_height = false;
    // The field and its seen flag change only when the value is a number.
    auto take_number = [](const nlohmann::json& item, double& target, bool& seen) -> Status {
        auto number = read_number(item);
        RETURN_IF_ERROR(number);
        target = number.value();
        seen = true;
        return {};
    };
    // With the default json type the keys iterate sorted, so of two wrong values the
    // alphabetically first is reported.
    for (const auto& [key, item] : value.items()) {
        Status read;
        if (key == "label" || key == "url") {
            auto text = read_text(item);
            RETURN_IF_ERROR(text);
            (key == "label" ? request.label : request.url) = std::move(text).value();
            (key == "label" ? has_label : has_url) = true;
        } else if (key == "x") {
            read = take_number(item, request.x, has_x);
        } else if (key == "y") {
            read = take_number(item, request.y, has_y);
        } else if (key == "width") {
            read = take_number(item, request.width, has_width);
        } else if (key == "height") {
            read = take_number(item, request.height, has_height);
        } else if (key == "proxyUrl") {
            // A null proxy clears any value, so it reads the same as an absent key; an empty
            // string is kept as text.
            if (item.is_null()) {
                request.proxy_url.reset();
            } else {
                auto text = read_text(item);
                RETURN_IF_ERROR(text);
                request.proxy_url = std::move(text).value();
            }
        } else if (key == "transparent" || key == "dragDropEnabled") {
            auto flag = read_flag(item);
            RETURN_IF_ERROR(flag);
            (key == "transparent" ? request.transparent : request.drag_drop_enabled) = flag.value();
        } else if (key == "colorScheme") {
            auto scheme = read_webview_color_scheme(item);
            RETURN_IF_ERROR(scheme);
            request.color_scheme = scheme.value();
        }
        // Only the numeric branches set read; the others have already returned on failure, and
        // unknown keys leave it successful.
        RETURN_IF_ERROR(read);
    }
    const std::pair<bool, std::string_view> required[] = {{has_label, "label"}, {has_url, "url"},
                                                          {has_x, "x"},         {has_y, "y"},
                                                          {has_width, "width"}, {has_height, "height"}};
    // Reaching here means every present value was valid, so the first missing field in label, url,
    // x, y, width, height order is named.
    for (const auto& [present, name] : required)
        if (!present) return Error{missing_field_message(name)};
    return request;
}

}  // namespace pellora
