#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/transfer_registry.h"
#include "updates/manifest.h"

namespace pellora {

// The largest update package accepted: enough for a self-contained installer.
inline constexpr std::uint64_t DEFAULT_PACKAGE_SIZE_LIMIT = 512ull * 1024 * 1024;

// Everything the updater needs from the build, passed in so tests can point it at a loopback server.
struct UpdateServiceSettings {
    std::string endpoint;          // the manifest's HTTPS address, without the "_ts" stamp
    std::string pubkey;            // base64 of the minisign public-key file; empty: no key
    std::string ca_file;           // PEM bundle trusted for update traffic; empty: the system's store
    std::string running_version;   // the program's own version
    std::chrono::milliseconds manifest_timeout{std::chrono::seconds(20)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
    // The package download has no total limit (a large package on a slow link would never finish); it is
    // abandoned when it stays below this speed for this long.
    std::uint64_t low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_time{30};
    // A package larger than this is refused, whether announced or counted as it arrives.
    std::uint64_t package_size_limit = DEFAULT_PACKAGE_SIZE_LIMIT;
    // False where the program lies in a folder its user cannot write (a system package): its package manager
    // updates it, and the service answers SYSTEM_MANAGED_UPDATE_TEXT instead of trying.
    bool installs_itself = true;
};

inline constexpr const char* SYSTEM_MANAGED_UPDATE_TEXT = "请通过系统软件包管理器更新 Pellora";

// The service's settings for an endpoint, key, trusted CA bundle (empty: the system's store) and running version.
UpdateServiceSettings update_service_settings(std::string endpoint, std::string pubkey, std::string ca_file,
                                              std::string running_version);

// The size a "Content-Length" value announces: visible ASCII or tabs only, one optional leading "+", decimal
// digits that fit 64 bits; anything else is none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Asks the update server for its manifest (HTTPS only, no proxy, the manifest time-out). None when the offered
// version is not newer than the running one. Blocks the calling thread.
Result<std::optional<UpdateRelease>> check_for_update(TransferRegistry& transfers,
                                                      const UpdateServiceSettings& settings);

// Called once per received chunk with its length and the announced size.
using DownloadChunkHandler = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

// A package written to disk by `download_release`.
struct DownloadedPackage {
    std::string sha256;  // as `sha256_hex` writes it
    std::uint64_t size = 0;
};

// Downloads the release's package (HTTPS only, no proxy, the low-speed limit) into `package_file`, created
// fresh and flushed to the disk, computing its SHA-256 as it arrives; answers once the signature verified from
// the file with the settings' key. A package over the size limit is refused with "更新安装包过大：…". On any
// failure the file is removed again. Memory use does not grow with the package. Blocks the calling thread.
Result<DownloadedPackage> download_release(TransferRegistry& transfers, const UpdateServiceSettings& settings,
                                           const UpdateRelease& release, const std::filesystem::path& package_file,
                                           const DownloadChunkHandler& on_chunk);

// The argument that asks the installer for its unattended mode with progress shown.
inline constexpr const char* INSTALLER_MODE_ARGUMENT = "--install-mode=passive";

// A package copied out of the update cache into a private folder of its own, to be checked and then started.
struct StagedInstaller {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// Copies `package` into a new private folder under `folder` ("installer-XXXXXX", 0700; the file 0700), hashing it
// piece by piece as it goes, so that what is checked afterwards is exactly what will run and the package is never
// whole in memory. Fails with "更新缓存校验失败" when its SHA-256 is not `sha256`, or "无法写入更新安装程序：…";
// a failed copy is removed.
Result<StagedInstaller> stage_installer(const std::filesystem::path& folder, const std::filesystem::path& package,
                                        std::string_view sha256);
// Starts the staged installer with the mode argument, detached from this program. When it cannot be started the
// copy is removed ("无法启动更新安装程序：…"). The caller then ends the program.
Status start_installer(const StagedInstaller& installer);
// Removes a staged copy that will not be started.
void discard_installer(const StagedInstaller& installer);

// The notice for the reason a setup left after it failed to install the next version and started this one
// again ("更新未能安装：…"), taken once: the file goes as it is read. None when there is no such file.
std::optional<std::string> take_setup_failure(const std::filesystem::path& report);

}  // namespace pellora
