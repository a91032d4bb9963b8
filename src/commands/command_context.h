#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <typeindex>

#include "platform/app_handle.h"
#include "platform/json_reply.h"
#include "platform/result.h"

namespace pellora {

// Application-wide state, kept by type: the setup step registers each subsystem's service once with `manage`,
// and commands receive it by naming its type as a parameter. Safe from any thread.
class AppState {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    // Nothing when the service has not been registered.
    template <class T>
    std::shared_ptr<T> find() const {
        std::shared_lock lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

// What a command body always receives: the application handle and the registered state.
struct CommandContext {
    AppHandle& app;
    AppState& state;
};

// Replies keep the key order they were built in (records such as ProxyStatus have a fixed key order); bodies
// may also answer a plain nlohmann::json, or the text of a large value written beforehand.
using CommandReply = JsonReply;

enum class CommandKind { Async, Sync };

// One command as the dispatcher sees it: its name, its kind and the call that reads its injected state and its
// JSON arguments, then runs its body.
struct CommandDefinition {
    std::string_view name;
    CommandKind kind;
    std::function<Result<CommandReply>(CommandContext&, const nlohmann::json& args)> run;
};

}  // namespace pellora
