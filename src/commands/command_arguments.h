#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ai_webviews/ai_view_request.h"
#include "config/ai_sites.h"
#include "platform/result.h"

// Reading a command's JSON arguments into the typed value its body receives. An arguments type lists its fields
// once, in the order the command reads them:
//
//     struct LabelArguments {
//         std::string label;
//         static constexpr auto fields = std::tuple{argument("label", &LabelArguments::label)};
//     };
//
// The field's type decides how it is read; std::optional marks a key that may be missing or null.
namespace pellora {

template <class Owner, class Value>
struct ArgumentField {
    std::string_view key;
    Value Owner::*member;
};

template <class Owner, class Value>
constexpr ArgumentField<Owner, Value> argument(std::string_view key, Value Owner::*member) {
    return {key, member};
}

// Each reader answers the JSON reader's message for a value that does not fit, or an empty text.
std::string read_argument(const nlohmann::json& value, std::string& out);
std::string read_argument(const nlohmann::json& value, double& out);
std::string read_argument(const nlohmann::json& value, bool& out);
std::string read_argument(const nlohmann::json& value, AiSiteId& out);
std::string read_argument(const nlohmann::json& value, std::vector<AiSiteId>& out);
std::string read_argument(const nlohmann::json& value, WebviewColorScheme& out);
std::string read_argument(const nlohmann::json& value, CreateAiWebviewRequest& out);

// The invalid-arguments text every argument failure is worded in.
Error invalid_arguments(std::string_view command, std::string_view key, std::string_view message);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Owner, class Value>
bool read_field(std::string_view command, const nlohmann::json& args, Owner& into,
                const ArgumentField<Owner, Value>& field, std::optional<Error>& failure) {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        auto found = args.find(std::string(field.key));
        if (found != args.end() && !found->is_null()) value = &*found;
    }
    if constexpr (is_optional<Value>::value) {
        if (value == nullptr) return true;
        typename Value::value_type read{};
        if (auto message = read_argument(*value, read); !message.empty()) {
            failure = invalid_arguments(command, field.key, message);
            return false;
        }
        into.*field.member = std::move(read);
    } else {
        if (value == nullptr) {
            failure = invalid_arguments(
                command, field.key,
                "command " + std::string(command) + " missing required key " + std::string(field.key));
            return false;
        }
        if (auto message = read_argument(*value, into.*field.member); !message.empty()) {
            failure = invalid_arguments(command, field.key, message);
            return false;
        }
    }
    return true;
}

}  // namespace detail

// Reads the fields in their listed order; the first one that fails decides the error.
template <class Arguments>
Result<Arguments> read_arguments(std::string_view command, const nlohmann::json& args) {
    Arguments read{};
    std::optional<Error> failure;
    std::apply([&](const auto&... field) { (detail::read_field(command, args, read, field, failure) && ...); },
               Arguments::fields);
    if (failure) return std::move(*failure);
    return read;
}

}  // namespace pellora
