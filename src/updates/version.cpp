/*
 * Parses and ranks Semantic Versioning texts. `parse_semantic_version` takes off the build part
 * after the first "+", then the pre-release part after the first "-" of what is left, and requires
 * exactly three digit groups as the core; every piece is kept as text. `compare_versions` ranks
 * the core by numeric value, puts a release above its pre-releases, and compares the identifier
 * lists in order. `is_newer_version` joins the two, and any text that does not parse is never
 * newer.
 */
#include "updates/version.h"

#include <algorithm>

namespace pellora {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A single "0" passes; "01" and "007" do not.
bool has_leading_zero(std::string_view digits) { return digits.size() > 1 && digits.front() == '0'; }

// Empty pieces are kept: "1..2" gives "1", "", "2", and "" gives one empty piece. Callers reject
// these through their non-empty checks, so "1.0.0+" fails on its empty build piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

// Digit strings compared by value, whatever their length.
std::strong_ordering compare_numbers(std::string_view left, std::string_view right) {
    // All-zero strings strip to empty, so "0" and "000" are equal. Length then orders by size:
    // "10" beats "9" on length 2 against 1, and the character comparison only decides between
    // equal lengths.
    auto strip = [](std::string_view digits) {
        std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    std::string_view a = strip(left);
    std::string_view b = strip(right);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Numeric identifiers rank below alphanumeric ones. With `zeros_break_ties`, "01" ranks above "1"
// because equal values fall back to length, 2 against 1.
std::strong_ordering compare_identifier(std::string_view left, std::string_view right, bool zeros_break_ties) {
    const bool left_numeric = is_digits(left);
    const bool right_numeric = is_digits(right);
    if (left_numeric && right_numeric) {
        if (auto order = compare_numbers(left, right); order != 0) return order;
        return zeros_break_ties ? left.size() <=> right.size() : std::strong_ordering::equal;
    }
    if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

// Once the shared prefix ties, the longer list ranks higher, so an empty list ranks below any
// non-empty one.
std::strong_ordering compare_lists(const std::vector<std::string>& left, const std::vector<std::string>& right,
                                   bool zeros_break_ties) {
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (auto order = compare_identifier(left[i], right[i], zeros_break_ties); order != 0) return order;
    }
    return left.size() <=> right.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto piece : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(piece)) return std::nullopt;
            version.build.emplace_back(piece);
        }
        core = text.substr(0, plus);
    }
    // Only the first "-" starts the pre-release, so "1.0.0-rc-1" keeps "rc-1" as one identifier.
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        for (auto piece : split(core.substr(dash + 1), '.')) {
            if (!is_identifier(piece) || (is_digits(piece) && has_leading_zero(piece))) return std::nullopt;
            version.pre_release.emplace_back(piece);
        }
        core = core.substr(0, dash);
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    for (auto number : numbers) {
        if (!is_digits(number) || has_leading_zero(number)) return std::nullopt;
    }
    version.major = numbers[0];
    version.minor = numbers[1];
    version.patch = numbers[2];
    return version;
}

std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
    if (auto order = compare_numbers(left.major, right.major); order != 0) return order;
    if (auto order = compare_numbers(left.minor, right.minor); order != 0) return order;
    if (auto order = compare_numbers(left.patch, right.patch); order != 0) return order;
    // A release ranks above its own pre-releases.
    if (left.pre_release.empty() != right.pre_release.empty())
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Numeric pre-release identifiers were parsed without leading zeros, so no tie-break by length
    // is needed here.
    if (auto order = compare_lists(left.pre_release, right.pre_release, false); order != 0) return order;
    // Build identifiers settle versions that are otherwise equal: "1.2.0+2" ranks above "1.2.0"
    // because the empty list ranks lower.
    return compare_lists(left.build, right.build, true);
}

// For example, "1.2.0" is newer than a running "1.2.0-rc.1", while "v1.3.0" never is, because it
// does not parse.
bool is_newer_version(std::string_view candidate, std::string_view running) {
    auto offered = parse_semantic_version(candidate);
    auto current = parse_semantic_version(running);
    return offered && current && compare_versions(*offered, *current) > 0;
}

}  // namespace pellora
