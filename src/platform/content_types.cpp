#include "platform/content_types.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string>

namespace pellora {
namespace {

// Scripts and desktop entries are kinds of these in the MIME database; the rest are programs and packages of
// other systems that it does not tie to them.
constexpr std::array launching_types = {
    "application/x-executable",
    "application/x-desktop",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.appimage",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-python-bytecode",
    "application/javascript",
    "application/x-perl",
    "text/x-python",
    "application/x-php",
    "application/x-ruby",
};

bool type_launches(const char* type) {
    if (type == nullptr) return false;
    for (const char* launching : launching_types) {
        if (g_content_type_is_a(type, launching)) return true;
    }
    return false;
}

struct FreeText {
    void operator()(char* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

bool guess_launches(const char* name, std::string_view bytes) {
    const auto* data = bytes.empty() ? nullptr : reinterpret_cast<const guchar*>(bytes.data());
    OwnedText type(g_content_type_guess(name, data, bytes.size(), nullptr));
    return type_launches(type.get());
}

}  // namespace

bool content_type_launches(std::string_view file_name, std::string_view first_bytes) {
    const std::string name(file_name);
    // The name alone, the bytes alone and both: GIO lets a known name win over the bytes, and another reader of
    // the file may not.
    return guess_launches(name.c_str(), {}) || guess_launches(nullptr, first_bytes) ||
           guess_launches(name.c_str(), first_bytes);
}

bool file_content_type_launches(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    g_object_unref(file);
    if (info == nullptr) return true;
    const char* type = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    const bool launches = type == nullptr || type_launches(type);
    g_object_unref(info);
    return launches;
}

}  // namespace pellora
