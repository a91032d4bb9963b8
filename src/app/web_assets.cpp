/*
 * Answers requests for the web UI's bundled files. The path is trimmed, percent-decoded and
 * normalised, then a fixed list of fallback names is tried against the asset table. The bytes
 * found get a MIME type from an .svg suffix, then from magic bytes, then from the extension. The
 * page helpers write meta elements just after the first <head> to hand the site origin and
 * confirm-guard timings to the web UI.
 */
#include "app/web_assets.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii_text.h"

namespace pellora {
namespace {

// Splits on both slash kinds, drops empty and "." parts and joins the rest behind leading slashes,
// so "a\\./b//c" becomes "/a/b/c" and an empty path becomes "/".
std::string normalise_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // The <= lets the part after the last separator be read; a trailing separator yields an empty
    // part, which is dropped.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

// An escape needs two hex digits after it: "%2F" becomes "/", while "%zz" or a "%" too near the
// end is copied as is. Decoding runs before normalise_key, so an encoded slash or backslash splits
// the path too.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Recognises images, fonts and HTML (after leading whitespace, in any case) by their first bytes;
// anything else gives an empty string and leaves the choice to the extension.
std::string sniff(std::string_view content) {
    auto has_prefix = [&](std::string_view magic) { return content.substr(0, magic.size()) == magic; };
    using namespace std::string_view_literals;
    if (has_prefix("\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (has_prefix("\xff\xd8\xff"sv)) return "image/jpeg";
    if (has_prefix("GIF87a"sv) || has_prefix("GIF89a"sv)) return "image/gif";
    if (has_prefix("RIFF"sv) && content.substr(8, 4) == "WEBP"sv) return "image/webp";
    if (has_prefix("\x00\x01\x00\x00\x00"sv) || has_prefix("OTTO"sv)) return "application/font-sfnt";
    if (has_prefix("wOFF"sv)) return "application/font-woff";
    if (has_prefix("wOF2"sv)) return "application/font-woff";
    std::size_t first = content.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
        std::string_view rest = content.substr(first);
        if (starts_with_ignoring_ascii_case(rest, "<!doctype html") || starts_with_ignoring_ascii_case(rest, "<html"))
            return "text/html";
    }
    return "";
}

std::string mime_from_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so "v1.2/readme" has no extension and
    // is served as text/html.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/html";
    std::string extension(path.substr(dot + 1));
    struct Row {
        const char* extension;
        const char* mime;
    };
    static constexpr Row rows[] = {
        {"css", "text/css"},       {"less", "text/css"},          {"sass", "text/css"},
        {"styl", "text/css"},      {"csv", "text/csv"},           {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
        {"txt", "text/plain"}};
    // The comparison is case-sensitive, so "JS" falls through to text/html.
    for (const auto& row : rows)
        if (extension == row.extension) return row.mime;
    return "text/html";
}

}  // namespace

std::string asset_mime_type(std::string_view path, std::string_view content) {
    if (path.size() >= 4 && path.substr(path.size() - 4) == ".svg") return "image/svg+xml";
    if (std::string sniffed = sniff(content); !sniffed.empty()) return sniffed;
    return mime_from_extension(path);
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // For "/about/" the tries are "about", "about.html", "about/index.html" and then the page
    // itself; the MIME type follows the candidate that matched, not the request.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        std::string key = normalise_key(candidate);
        auto bytes = read_asset(table, key);
        if (!bytes) continue;
        std::string mime = asset_mime_type(candidate, *bytes);
        return ServedAsset{std::move(*bytes), std::move(mime)};
    }
    return ServedAsset{"", "text/html"};
}

std::string with_site_origin(std::string page, std::string_view origin) {
    // Only the first exact, lowercase "<head>" counts; a head tag with attributes leaves the page
    // unchanged.
    const std::size_t head = page.find("<head>");
    if (origin.empty() || head == std::string::npos) return page;
    std::string attribute;
    for (char c : origin) {
        switch (c) {
            case '&': attribute += "&amp;"; break;
            case '"': attribute += "&quot;"; break;
            case '<': attribute += "&lt;"; break;
            case '>': attribute += "&gt;"; break;
            default: attribute += c;
        }
    }
    // 6 is the length of "<head>", so the element becomes the head's first child.
    page.insert(head + 6, "<meta name=\"pellora-site-origin\" content=\"" + attribute + "\">");
    return page;
}

std::string with_confirm_guard(std::string page, const ConfirmGuard& guard) {
    const std::size_t head = page.find("<head>");
    if (guard == ConfirmGuard{} || head == std::string::npos) return page;
    // Both durations go out as whole milliseconds separated by a space: arming 1500 ms and quiet
    // 200 ms give "1500 200". Any guard other than the all-default one is written, even when one
    // of its fields keeps its default.
    page.insert(head + 6, "<meta name=\"pellora-confirm-guard\" content=\"" + std::to_string(guard.arming.count()) +
                              " " + std::to_string(guard.quiet.count()) + "\">");
    return page;
}

}  // namespace pellora
