#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace pellora {

enum class CommandKind { Async, Sync };

enum class ArgumentType { Text, Number, Boolean, SiteId, SiteIdList, ColorScheme, CreateWebviewRequest };

struct ArgumentSpec {
    std::string_view key;
    ArgumentType type;
    bool optional = false;
};

// Injected parameters: bit flags of what a command receives besides its JSON arguments.
enum Injected : unsigned { InjectApp = 1, InjectMihomo = 2, InjectDownloads = 4 };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    unsigned injected;
    std::span<const ArgumentSpec> arguments;
};

// The fixed table of the web UI's commands, in table order.
std::span<const CommandSpec> command_specs();

// Exact, case-sensitive lookup; nothing for an unknown name.
const CommandSpec* find_command(std::string_view name);

// Checks `args` against the command's argument list in table order; the first failing argument decides the
// error text. The value is a JSON object holding the present arguments (numbers as doubles).
Result<nlohmann::json> check_arguments(const CommandSpec& command, const nlohmann::json& args);

}  // namespace pellora
