/*
 * Builds the framework's error text for a command whose injected state type was never registered,
 * naming the type by its demangled name with its namespaces removed.
 */
#include "commands/command_definition.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace pellora {
namespace {

// The type's own name without its namespaces ("MihomoManager").
std::string short_type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc-allocated buffer, so it is released with free. On failure
    // the status is nonzero or the pointer is null, and the raw mangled name is used instead.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Keeps only the text after the last "::", so "pellora::proxy::Foo" becomes "Foo". A name
    // without colons is kept whole.
    if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

}  // namespace

Error state_not_managed(std::string_view command, const std::type_info& type) {
    return Error{"state not managed for `" + short_type_name(type) + "` on command `" + std::string(command) +
                 "`. You must call `.manage()` before using this command"};
}

}  // namespace pellora
