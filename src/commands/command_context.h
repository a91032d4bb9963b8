#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace pellora {

class MihomoManager;
class DownloadManager;

// Application-wide state registered once by the setup step; commands receive it from the dispatcher,
// never from the caller.
struct AppState {
    std::shared_ptr<MihomoManager> mihomo;
    std::shared_ptr<DownloadManager> downloads;
};

// What a command body receives: the application handle, the registered state and its checked arguments
// (a JSON object holding exactly the keys of its table row; absent optional keys are missing).
struct CommandContext {
    AppHandle& app;
    AppState& state;
    const nlohmann::json& args;
};

// Replies keep the key order they were built in (records such as ProxyStatus have a fixed key order); bodies
// may also answer a plain nlohmann::json.
using CommandReply = nlohmann::ordered_json;
using CommandBody = std::function<Result<CommandReply>(CommandContext&)>;

}  // namespace pellora
