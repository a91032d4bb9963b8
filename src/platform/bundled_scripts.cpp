#include "platform/bundled_scripts.h"

#include <iostream>

namespace pellora {

std::string bundled_script(std::string_view name, const nlohmann::json& config) {
    auto bundle = read_asset(compiled_page_scripts(), "/" + std::string(name) + ".js");
    if (!bundle) {
        std::cerr << "page script missing from the build: " << name << std::endl;
        return {};
    }
    // The bundle reads its values from this parameter; a function scope keeps the name off the page's globals,
    // so the same script can run again in the same page.
    return "((__PELLORA_PAGE_CONFIG__) => {\n" + *bundle + "\n})(" +
           config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace pellora
