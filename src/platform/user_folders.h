#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace pellora {

// Every folder is resolved afresh at each call (never cached), so a changed HOME or XDG folder takes effect.
// Safe from any thread.

// $XDG_CONFIG_HOME/<identifier> (config.json, download-history.json, mihomo.yaml); none when unresolvable.
std::optional<std::filesystem::path> roaming_app_data_folder();
// $XDG_DATA_HOME/<identifier> (browser profiles, update cache); none when unresolvable.
std::optional<std::filesystem::path> local_app_data_folder();
// `name` under the system's temporary folder, created 0700; refused when another user owns it.
Result<std::filesystem::path> private_temp_folder(std::string_view name);
// `own` (one of the folders above) when it resolved, else the private "Pellora" folder under the temporary
// folder: refused, never written into, when that name is taken by anything but the user's own folder.
Result<std::filesystem::path> own_or_private_temp_folder(const std::optional<std::filesystem::path>& own);
// The user's Downloads folder: XDG_DOWNLOAD_DIR from the user-dirs file, else "Downloads" in the home folder.
// Never the home folder or a folder above it, however it is spelt or linked: none without a home folder, or when
// "Downloads" itself leads there.
std::optional<std::filesystem::path> user_downloads_folder();

}  // namespace pellora
