#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "commands/command_arguments.h"
#include "commands/command_context.h"
#include "config/native_contract.h"

// A command is declared once, as one typed function:
//
//     Result<CommandReply> select_node(CommandContext&, ProxyService&, const NodeNameArguments&);
//     define_command("select_node", CommandKind::Async, select_node)
//
// After the context, a parameter `T&` is application state looked up by type (registered with
// AppState::manage), and a final `const A&` whose type lists `fields` is the JSON arguments, read once.
namespace pellora {

// The framework's text for state of type `type` that the setup step has not registered.
Error state_not_managed(std::string_view command, const std::type_info& type);
template <class State>
Error state_not_managed(std::string_view command) {
    return state_not_managed(command, typeid(State));
}

// A command's reply from the outcome of its work: the error as it is, else the value as JSON (null for a
// Status).
template <class T>
Result<CommandReply> reply(Result<T> outcome) {
    RETURN_IF_ERROR(outcome);
    if constexpr (std::is_void_v<T>) {
        return CommandReply(nullptr);
    } else {
        return CommandReply(std::move(outcome).value());
    }
}

namespace detail {

template <class T>
concept ArgumentsType = requires { T::fields; };

template <class Parameter>
struct InjectedState {
    using Type = std::remove_reference_t<Parameter>;
    static_assert(std::is_lvalue_reference_v<Parameter> && !std::is_const_v<Type>,
                  "state parameters are taken as T&");
};

// Looks every state parameter up, in order; the first missing one fails the call.
template <class... States>
Result<std::tuple<std::shared_ptr<States>...>> find_states(std::string_view command, const AppState& state) {
    std::tuple<std::shared_ptr<States>...> found{state.find<States>()...};
    const std::type_info* missing = nullptr;
    auto note_missing = [&](const auto& each) {
        using State = typename std::remove_cvref_t<decltype(each)>::element_type;
        if (!missing && !each) missing = &typeid(State);
    };
    std::apply([&](const auto&... each) { (note_missing(each), ...); }, found);
    if (missing) return state_not_managed(command, *missing);
    return found;
}

template <class... Parameters>
struct CommandSignature;

// Body without JSON arguments.
template <class... States>
    requires(!(ArgumentsType<std::remove_cvref_t<States>> || ...))
struct CommandSignature<States...> {
    template <class Body>
    static auto wrap(std::string_view name, Body body) {
        return [name, body](CommandContext& context, const nlohmann::json&) -> Result<CommandReply> {
            auto states = find_states<typename InjectedState<States>::Type...>(name, context.state);
            RETURN_IF_ERROR(states);
            return std::apply([&](auto&... each) -> Result<CommandReply> { return body(context, *each...); },
                              states.value());
        };
    }
};

template <class... Parameters>
struct SplitLast;
template <class Last>
struct SplitLast<Last> {
    using States = std::tuple<>;
    using Arguments = Last;
};
template <class First, class... Rest>
struct SplitLast<First, Rest...> {
    using States = decltype(std::tuple_cat(std::declval<std::tuple<First>>(),
                                           std::declval<typename SplitLast<Rest...>::States>()));
    using Arguments = typename SplitLast<Rest...>::Arguments;
};

template <class StatesTuple, class Arguments>
struct WithArguments;
template <class... States, class Arguments>
struct WithArguments<std::tuple<States...>, Arguments> {
    template <class Body>
    static auto wrap(std::string_view name, Body body) {
        return [name, body](CommandContext& context, const nlohmann::json& args) -> Result<CommandReply> {
            // Injected state first, then the JSON arguments, as the framework extracts them.
            auto states = find_states<typename InjectedState<States>::Type...>(name, context.state);
            RETURN_IF_ERROR(states);
            auto read = read_arguments<Arguments>(name, args);
            RETURN_IF_ERROR(read);
            return std::apply([&](auto&... each) -> Result<CommandReply> { return body(context, *each..., read.value()); },
                              states.value());
        };
    }
};

// Body whose last parameter is its JSON arguments.
template <class... Parameters>
    requires(sizeof...(Parameters) > 0 &&
             ArgumentsType<std::remove_cvref_t<typename SplitLast<Parameters...>::Arguments>>)
struct CommandSignature<Parameters...>
    : WithArguments<typename SplitLast<Parameters...>::States,
                    std::remove_cvref_t<typename SplitLast<Parameters...>::Arguments>> {};

}  // namespace detail

// A command's name, checked as it is compiled against the names the web UI is built with
// (ui/native/native-contract.json): a name only one side knows fails to build.
struct CommandName {
    std::string_view text;
    // Implicit: written as a plain literal at every definition.
    consteval CommandName(const char* name) : text(name) {
        if (std::find(NATIVE_COMMAND_NAMES.begin(), NATIVE_COMMAND_NAMES.end(), text) == NATIVE_COMMAND_NAMES.end())
            throw "a command name missing from ui/native/native-contract.json";
    }
};

// Any name: for tests of the framework itself, whose commands the web UI never calls.
template <class Reply, class... Parameters>
CommandDefinition define_unlisted_command(std::string_view name, CommandKind kind,
                                          Reply (*body)(CommandContext&, Parameters...)) {
    return {name, kind, detail::CommandSignature<Parameters...>::wrap(name, body)};
}

template <class Reply, class... Parameters>
CommandDefinition define_command(CommandName name, CommandKind kind, Reply (*body)(CommandContext&, Parameters...)) {
    return define_unlisted_command(name.text, kind, body);
}

}  // namespace pellora
