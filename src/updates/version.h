#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// A version in the Semantic Versioning 2.0.0 grammar.
struct SemanticVersion {
    std::string major;  // decimal digits without leading zeros, so any size ranks correctly
    std::string minor;
    std::string patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Reads `text` strictly: MAJOR.MINOR.PATCH without leading zeros, optional "-" pre-release and "+" build
// identifiers, nothing else (no "v", no blanks). None when it does not read.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence of two versions; build identifiers break a tie (none below any, numeric below alphanumeric,
// on an equal value more leading zeros above), so two distinct texts never rank equal.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

// The one rule deciding "newer" for the check, the cached-update query and the install: `candidate` reads as a
// version and ranks above `running`. A text that does not read is never newer.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace pellora
