#pragma once

#include <string>
#include <string_view>

#include "platform/page_load_error.h"

namespace pellora {

// The kind's name as the page carries it (data-kind), e.g. "timed-out".
std::string_view load_error_kind_name(LoadErrorKind kind);

// The page shown in place of the one that failed: Chinese, light or dark after the view's preferred scheme,
// saying what failed, with a retry that loads the address again on its own (the page reaches nothing native).
// Every outside text in it is escaped.
std::string load_error_page(const LoadError& error);

}  // namespace pellora
