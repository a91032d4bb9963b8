#include "downloads/download_naming.h"

#include "downloads/download_item.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/utf8_text.h"

namespace pellora {
namespace {

// What trimming takes off a name's ends: Unicode white space, and the byte-order mark that script trimming also
// removes.
bool is_trimmed(char32_t c) { return is_white_space(c) || c == 0xFEFF; }

// Takes white space off both ends, dots off the front and dots off the end, until none of these is left: taking
// one off can uncover another, and a name left starting with a dot would be hidden (".bash_profile").
void trim_name(std::u32string& name) {
    for (bool changed = true; changed;) {
        const std::size_t before = name.size();
        std::size_t begin = 0;
        while (begin < name.size() && (is_trimmed(name[begin]) || name[begin] == U'.')) ++begin;
        name.erase(0, begin);
        while (!name.empty() && (is_trimmed(name.back()) || name.back() == U'.')) name.pop_back();
        changed = name.size() != before;
    }
}

bool is_replaced(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
    }
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The character an escape "%XY" at `i` stands for, or -1.
int escaped_byte(const std::u32string& text, std::size_t i) {
    if (i + 2 >= text.size() || text[i] != U'%') return -1;
    int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_to_bytes(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::u32string codes = decode_utf8(text);
    trim_name(codes);
    std::u32string name;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // An escaped separator would become a real one for anything that decodes the name later.
        int escaped = escaped_byte(codes, i);
        if (escaped == '/' || escaped == '\\') {
            name.push_back(U'_');
            i += 2;
            continue;
        }
        name.push_back(is_replaced(codes[i]) ? U'_' : codes[i]);
    }
    trim_name(name);

    // Names that decode to "." or ".." would name the folder itself or its parent.
    std::u32string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        int escaped = escaped_byte(name, i);
        if (escaped >= 0) {
            decoded.push_back(static_cast<char32_t>(escaped));
            i += 2;
        } else {
            decoded.push_back(name[i]);
        }
    }
    if (decoded == U"." || decoded == U"..") return FALLBACK_DOWNLOAD_NAME;

    if (name.size() > MAX_FILE_NAME_CHARACTERS) name.resize(MAX_FILE_NAME_CHARACTERS);
    std::string out;
    for (char32_t c : name) out += encode_utf8(c);
    // Cutting can leave white space or a dot at the end: checked again on what is left.
    std::u32string cut = decode_utf8(cut_to_bytes(std::move(out), MAX_FILE_NAME_BYTES));
    trim_name(cut);
    if (cut.empty()) return FALLBACK_DOWNLOAD_NAME;
    out.clear();
    for (char32_t c : cut) out += encode_utf8(c);
    return out;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += PART_FILE_SUFFIX;
    return partial;
}

std::filesystem::path unique_target_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::vector<std::filesystem::path>& reserved) {
    auto is_free = [&](const std::filesystem::path& candidate) {
        const std::filesystem::path partial = part_file_path(candidate);
        if (exists_without_following(candidate) || exists_without_following(partial)) return false;
        for (const auto& taken : reserved) {
            // A partial file must never be another download's target, in either direction.
            if (taken == candidate || taken == partial || part_file_path(taken) == candidate) return false;
        }
        return true;
    };
    std::filesystem::path first = folder / name;
    if (is_free(first)) return first;

    std::string stem = name, extension;
    bool has_extension = false;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
        has_extension = true;
    }
    if (stem.empty()) stem = FALLBACK_DOWNLOAD_NAME;
    for (int i = 1; i <= 9999; ++i) {
        std::string numbered = stem + " (" + std::to_string(i) + ")";
        if (has_extension) numbered += "." + extension;
        std::filesystem::path candidate = folder / numbered;
        if (is_free(candidate)) return candidate;
    }
    const std::string suffix = "-" + std::to_string(now_ms());
    return folder / (cut_to_bytes(stem, 255 - 13 - suffix.size()) + suffix);
}

std::string valid_utf8_text(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    for (char32_t c : decode_utf8(text)) out += encode_utf8(c);
    return out;
}

std::string url_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += ascii_lowercase(c);
    }
    return scheme;
}

std::string suggested_download_file_name(std::string_view url, const std::filesystem::path& proposed_destination) {
    std::string proposed = proposed_destination.filename().string();
    if (is_valid_utf8(proposed) && !trim_white_space(proposed).empty()) return proposed;

    // Only hierarchical addresses ("scheme://authority/path") have a path to take a name from.
    std::string scheme = url_scheme(url);
    if (!scheme.empty() && url.substr(scheme.size() + 1, 2) == "//") {
        std::string_view rest = url.substr(scheme.size() + 3);
        rest = rest.substr(0, rest.find_first_of("?#"));
        auto slash = rest.find('/');
        if (slash != std::string_view::npos) {
            std::string_view path = rest.substr(slash);
            std::string segment(path.substr(path.rfind('/') + 1));
            if (is_valid_utf8(segment) && !trim_white_space(segment).empty()) return segment;
        }
    }
    return FALLBACK_DOWNLOAD_NAME;
}

}  // namespace pellora
