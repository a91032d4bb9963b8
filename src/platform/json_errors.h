#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// Reading errors worded the way the web UI and config.json users have always seen them
// ("invalid type: integer `1`, expected a string"), so texts stay stable whatever library parses.
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> allowed);
std::string missing_field_message(std::string_view field);

}  // namespace pellora
