#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/asset_table.h"

namespace pellora {

// The scripts the program runs inside pages, one bundle per file of ui/page-scripts (generated at build time).
AssetTable compiled_page_scripts();

// The page script `name` (the file's name without ".ts") as one statement that runs it with `config`: every value
// the script needs travels in that one JSON object, never spliced into the script's text. Empty for a name the
// build does not have.
std::string bundled_script(std::string_view name, const nlohmann::json& config = nlohmann::json::object());

}  // namespace pellora
