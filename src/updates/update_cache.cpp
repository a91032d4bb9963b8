/*
 * Keeps at most one downloaded update package and its metadata in a cache folder. Writes still in
 * progress use ".part" names. Storing moves the package into place first and the metadata last.
 * Loading drops leftovers, requires both files, and checks the package's SHA-256 against the
 * metadata, emptying the cache when files are of the wrong kind or the hash differs. Metadata is a
 * JSON object of six strings, or a six-element array in METADATA_KEYS order. The file also has
 * SHA-256 hex helpers, the single-name check for file names and the removal of old installer
 * folders.
 */
#include "updates/update_cache.h"

#include <array>
#include <regex>
#include <sodium.h>

#include "codec/json_text_writer.h"
#include "codec/strict_json_reader.h"
#include "platform/atomic_file.h"
#include "platform/file_reading.h"
#include "platform/json_errors.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace pellora {
namespace {

constexpr const char* PACKAGE_PART_FILE = UPDATE_PACKAGE_PART_FILE;
// The private folders the installer is started from ("installer-" and six random characters).
constexpr const char* INSTALLER_COPY_PREFIX = "installer-";
constexpr const char* METADATA_PART_FILE = "metadata.json.part";
// The metadata holds a few texts taken from a manifest of at most 1 MiB.
constexpr std::uint64_t LARGEST_UPDATE_METADATA = std::uint64_t{4} * 1024 * 1024;

// This order is also the array form's order and must stay in step with metadata_fields.
constexpr std::array<const char*, 6> METADATA_KEYS = {"version", "url", "signature", "sha256", "fileName",
                                                      "downloadedAt"};

// Pointers into `metadata` in METADATA_KEYS order, so both the writer and the parser can loop over
// the six keys by index.
std::array<std::string*, 6> metadata_fields(CachedUpdateMetadata& metadata) {
    return {&metadata.version, &metadata.url,       &metadata.signature,
            &metadata.sha256,  &metadata.file_name, &metadata.downloaded_at};
}

// " at line L column C" for the last character of the document, where a structural fault is noticed.
std::string end_position(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    std::size_t line = 1;
    std::size_t column = 0;
    if (end != std::string_view::npos) {
        for (std::size_t i = 0; i <= end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The parser says "[json.exception…] parse error at line 2, column 3: <phrase>"; keep the phrase and position.
std::string syntax_error_text(const std::string& raw) {
    static const std::regex pattern(R"(at line (\d+), column (\d+): (.*))");
    std::smatch match;
    if (std::regex_search(raw, match, pattern)) {
        return match[3].str() + " at line " + match[1].str() + " column " + match[2].str();
    }
    return raw;
}

// Stops at the first removal that fails, so any later names are left in place.
Status remove_all_files(const fs::path& folder, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        RETURN_IF_ERROR(remove_file_if_exists(folder / name));
    }
    return {};
}

// The written package goes in place first and the metadata last, so an interrupted store never looks complete.
Status put_package_and_metadata_in_place(const fs::path& folder, const CachedUpdateMetadata& metadata) {
    // The metadata is written synced under its ".part" name and then renamed, so
    // UPDATE_METADATA_FILE never holds a partial write.
    RETURN_IF_ERROR(rename_replacing(folder / PACKAGE_PART_FILE, folder / UPDATE_PACKAGE_FILE));
    RETURN_IF_ERROR(write_file_synced(folder / METADATA_PART_FILE, metadata_json_text(metadata)));
    return rename_replacing(folder / METADATA_PART_FILE, folder / UPDATE_METADATA_FILE);
}

}  // namespace

// One-shot form of Sha256Stream: 64 lowercase hex characters.
std::string sha256_hex(std::string_view bytes) {
    Sha256Stream hash;
    hash.update(bytes);
    return hash.hex();
}

Sha256Stream::Sha256Stream() { crypto_hash_sha256_init(&state_); }

void Sha256Stream::update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Finalises the state, so it is the last call on the stream; each byte becomes two lowercase hex
// digits, high nibble first.
std::string Sha256Stream::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// Read errors pass through unchanged.
Result<std::string> sha256_hex_of_file(const fs::path& path) {
    Sha256Stream hash;
    RETURN_IF_ERROR(read_file_in_chunks(path, [&](std::string_view chunk) { hash.update(chunk); }));
    return hash.hex();
}

// Accepts one name other than "." or "..", optionally followed by separators and "." pieces. Both
// "/" and "\" count as separators. E.g. "pkg.AppImage", "pkg/" and "pkg/./" pass, while "",
// "/pkg", "../x" and "a/b" fail.
bool is_plain_path_component(std::string_view name) {
    if (name.empty()) return false;
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (is_separator(name.front())) return false;
    std::size_t end = 0;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view first = name.substr(0, end);
    if (first == "." || first == "..") return false;
    // After the name only separators and "." pieces may follow; they add no name.
    std::size_t position = end;
    while (position < name.size()) {
        while (position < name.size() && is_separator(name[position])) ++position;
        std::size_t piece_end = position;
        while (piece_end < name.size() && !is_separator(name[piece_end])) ++piece_end;
        std::string_view piece = name.substr(position, piece_end - position);
        if (!piece.empty() && piece != ".") return false;
        position = piece_end;
    }
    return true;
}

std::string metadata_json_text(const CachedUpdateMetadata& metadata) {
    // metadata_fields needs a non-const object, so the fields are read from a copy.
    CachedUpdateMetadata copy = metadata;
    auto fields = metadata_fields(copy);
    JsonTextWriter writer(true);
    writer.begin_object();
    for (std::size_t i = 0; i < METADATA_KEYS.size(); ++i) {
        writer.key(METADATA_KEYS[i]);
        writer.string(*fields[i]);
    }
    writer.end_object();
    return writer.take();
}

// Unknown object keys are skipped, while a repeated known key is an error. Every error position is
// the end of the document, not the position of the faulty value.
Result<CachedUpdateMetadata> parse_metadata_json(std::string_view text) {
    auto document = read_strict_json(text);
    if (!document) return Error{syntax_error_text(document.error())};
    const JsonDocumentValue& root = document.value();
    const std::string where = end_position(text);
    CachedUpdateMetadata metadata;
    auto fields = metadata_fields(metadata);

    auto read_string = [&](const JsonDocumentValue& value, std::string& target) -> Status {
        if (value.kind != JsonDocumentValue::Kind::String)
            return Error{invalid_type_message(value.describe(), "a string") + where};
        target = value.text;
        return {};
    };

    // The array form must have exactly six strings, in METADATA_KEYS order.
    if (root.kind == JsonDocumentValue::Kind::Array) {
        if (root.elements.size() != METADATA_KEYS.size()) {
            return Error{"invalid length " + std::to_string(root.elements.size()) +
                         ", expected struct CachedUpdateMetadata with 6 elements" + where};
        }
        for (std::size_t i = 0; i < METADATA_KEYS.size(); ++i) {
            RETURN_IF_ERROR(read_string(root.elements[i], *fields[i]));
        }
        return metadata;
    }
    if (root.kind != JsonDocumentValue::Kind::Object)
        return Error{invalid_type_message(root.describe(), "struct CachedUpdateMetadata") + where};

    std::array<bool, 6> seen{};
    for (const auto& [key, value] : root.members) {
        for (std::size_t i = 0; i < METADATA_KEYS.size(); ++i) {
            if (key != METADATA_KEYS[i]) continue;
            // Duplicates are found by the `seen` flags even when the strict reader keeps both
            // members.
            if (seen[i]) return Error{std::string("duplicate field `").append(key).append("`").append(where)};
            seen[i] = true;
            RETURN_IF_ERROR(read_string(value, *fields[i]));
        }
    }
    // Only the first missing key, in METADATA_KEYS order, is reported.
    for (std::size_t i = 0; i < METADATA_KEYS.size(); ++i) {
        if (!seen[i]) return Error{missing_field_message(METADATA_KEYS[i]) + where};
    }
    return metadata;
}

// An "updates" folder under the base folder that own_or_private_temp_folder returns for local app
// data.
Result<fs::path> update_cache_dir() {
    auto base = own_or_private_temp_folder(local_app_data_folder());
    RETURN_IF_ERROR(base);
    return base.value() / "updates";
}

// A failed file removal stops the clear with an error. Removing installer copies is done as best
// effort and cannot fail the result.
Status clear_update_cache(const fs::path& folder, const fs::path& running_installer) {
    RETURN_IF_ERROR(
        remove_all_files(folder, {PACKAGE_PART_FILE, METADATA_PART_FILE, UPDATE_PACKAGE_FILE, UPDATE_METADATA_FILE}));
    remove_installer_copies(folder, running_installer);
    return {};
}

// Removes each "installer-" folder except the one holding `running_installer`. Symlinks and
// non-directories are skipped, and every file-system error is ignored.
void remove_installer_copies(const fs::path& folder, const fs::path& running_installer) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    const fs::path kept = running_installer.parent_path();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The name must be the prefix plus exactly six characters, 16 in all: "installer-a1B2c3"
        // matches, "installer-abc" does not.
        if (name.rfind(INSTALLER_COPY_PREFIX, 0) != 0 || name.size() != std::string_view(INSTALLER_COPY_PREFIX).size() + 6)
            continue;
        if (!kept.empty() && entry.path() == kept) continue;
        if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
        fs::remove_all(entry.path(), error);
    }
}

// The ".part" package is the new download, so it is not removed. The old package and metadata go
// first, and an interruption before the metadata is renamed leaves no metadata, which
// load_cached_update reads as an empty cache.
Status store_downloaded_package(const fs::path& folder, const CachedUpdateMetadata& metadata) {
    if (!is_plain_path_component(metadata.file_name)) return Error{"更新缓存文件名不安全"};
    RETURN_IF_ERROR(remove_all_files(folder, {METADATA_PART_FILE, UPDATE_PACKAGE_FILE, UPDATE_METADATA_FILE}));
    return put_package_and_metadata_in_place(folder, metadata);
}

Result<std::optional<CachedUpdateMetadata>> load_cached_update(const fs::path& folder) {
    // ".part" files only remain from an interrupted store, so they are dropped before anything
    // else is looked at.
    RETURN_IF_ERROR(remove_all_files(folder, {PACKAGE_PART_FILE, METADATA_PART_FILE}));
    // Without metadata a package is incomplete; it is removed and the result is none.
    if (!exists_without_following(folder / UPDATE_METADATA_FILE)) {
        RETURN_IF_ERROR(remove_file_if_exists(folder / UPDATE_PACKAGE_FILE));
        return std::optional<CachedUpdateMetadata>{};
    }
    // Metadata without a regular package file empties the cache and reports it.
    if (!is_regular_file_without_following(folder / UPDATE_PACKAGE_FILE)) {
        RETURN_IF_ERROR(clear_update_cache(folder));
        return Error{"更新缓存缺少安装包，已清理"};
    }
    BoundedRead text = read_bounded_file(folder / UPDATE_METADATA_FILE, LARGEST_UPDATE_METADATA);
    if (text.state == FileReadState::NotRegular || text.state == FileReadState::TooLarge) {
        // Not what this cache ever writes: the cache holds nothing of the user's and is simply emptied.
        RETURN_IF_ERROR(clear_update_cache(folder));
        return Error{"更新缓存元数据" + file_read_state_text(text, LARGEST_UPDATE_METADATA) + "，已清理"};
    }
    // Other read failures leave the cache as it is and only report.
    if (!text.ok()) return Error{"更新缓存元数据" + file_read_state_text(text, LARGEST_UPDATE_METADATA)};
    auto metadata = parse_metadata_json(text.bytes);
    // Corrupt metadata is reported but not cleared here.
    if (!metadata) return Error{"更新缓存元数据损坏：" + metadata.error()};
    // The file name is checked again on load as well as on store.
    if (!is_plain_path_component(metadata->file_name)) return Error{"更新缓存文件名不安全"};
    auto hash = sha256_hex_of_file(folder / UPDATE_PACKAGE_FILE);
    RETURN_IF_ERROR(hash);
    // An exact text comparison, so the stored sha256 must be in the same lowercase hex form that
    // Sha256Stream produces.
    if (hash.value() != metadata->sha256) {
        RETURN_IF_ERROR(clear_update_cache(folder));
        return Error{"更新缓存校验失败，已清理"};
    }
    return std::optional<CachedUpdateMetadata>(std::move(metadata).value());
}

// Only version, url and signature are compared; sha256, fileName and downloadedAt do not take
// part.
bool cache_matches_release(const CachedUpdateMetadata& metadata, std::string_view version, std::string_view url,
                           std::string_view signature) {
    return metadata.version == version && metadata.url == url && metadata.signature == signature;
}

}  // namespace pellora
