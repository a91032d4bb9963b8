/*
 * Talks to the update server over HTTPS. check_for_update fetches a manifest of at most 1 MiB and
 * reads it against the running version. download_release streams a package to a file, checking the
 * size limit against the Content-Length header and again on each chunk, hashing the bytes as they
 * are written and verifying the signature of the flushed file. Both build their clients from
 * update_client_options, and each failure after the file is created removes the partial file.
 */
#include <chrono>

#include "build_config.h"
#include "platform/http_client.h"
#include "platform/partial_file.h"
#include "updates/signature.h"
#include "updates/update_cache.h"
#include "updates/updater.h"

namespace pellora {
namespace {

constexpr std::size_t MANIFEST_SIZE_LIMIT = std::size_t{1024} * 1024;

std::string user_agent() { return std::string(build_config::product_name) + "/" + build_config::version; }

// Update traffic never goes through a proxy and speaks HTTPS only, redirects included.
HttpClientOptions update_client_options(const UpdateServiceSettings& settings) {
    HttpClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.https_only = true;
    options.ca_file = settings.ca_file;
    options.user_agent = user_agent();
    return options;
}

std::string bad_status_text(long status) {
    return "更新服务器返回错误状态：" + http_status_text(status) + "，请稍后重试";
}

}  // namespace

Result<std::optional<UpdateRelease>> check_for_update(TransferRegistry& transfers,
                                                      const UpdateServiceSettings& settings) {
    // The address depends on the current time as well as the configured endpoint, and it is
    // refused unless it is HTTPS.
    auto address = update_endpoint_url(settings.endpoint, std::chrono::system_clock::now());
    RETURN_IF_ERROR(address);
    RETURN_IF_ERROR(require_https_url(address.value()));
    HttpClientOptions options = update_client_options(settings);
    options.total_timeout = settings.manifest_timeout;
    options.document_limit = MANIFEST_SIZE_LIMIT;
    auto client = HttpClient::create(transfers, options);
    RETURN_IF_ERROR(client);
    HttpRequest request;
    request.url = address.value();
    request.headers = {{"Accept", "application/json"}};
    HttpOutcome outcome = client.value().send(request);
    if (!outcome.ok()) {
        // A failed outcome that still carries an error status reports that status; status 0 means
        // no response arrived, so the transport's error text is shown instead.
        if (outcome.status != 0 && !outcome.success_status()) return Error{bad_status_text(outcome.status)};
        return Error{"无法检查更新：" + outcome.error};
    }
    if (!outcome.success_status()) return Error{bad_status_text(outcome.status)};
    return read_update_manifest(outcome.body, settings.running_version);
}

std::string too_large_text(std::uint64_t limit) {
    // The limit is shown in whole MiB, rounded down: a limit of 209715200 bytes reads as 200.
    return "更新安装包过大：超过 " + std::to_string(limit / (std::uint64_t{1024} * 1024)) + " MiB 的上限";
}

Result<DownloadedPackage> download_release(TransferRegistry& transfers, const UpdateServiceSettings& settings,
                                           const UpdateRelease& release, const std::filesystem::path& package_file,
                                           const DownloadChunkHandler& on_chunk) {
    RETURN_IF_ERROR(require_https_url(release.download_url));
    // The key is checked before any request, so an unusable key fails without downloading
    // anything.
    auto key = usable_update_pubkey(settings.pubkey);
    RETURN_IF_ERROR(key);
    HttpClientOptions options = update_client_options(settings);
    options.low_speed_limit = HttpLowSpeedLimit{settings.low_speed_bytes_per_second, settings.low_speed_time};
    auto client = HttpClient::create(transfers, options);
    RETURN_IF_ERROR(client);
    HttpRequest request;
    request.url = release.download_url;
    request.headers = {{"Accept", "application/octet-stream"}};

    PartialFile file(package_file);
    // The file is created with mode 0600, so only its owner can read or write it.
    RETURN_IF_ERROR(file.create(0600));
    Sha256Stream hash;
    std::uint64_t received = 0;
    long status = 0;
    std::optional<std::uint64_t> total;
    std::optional<Error> stopped;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpOutcome& head) {
        status = head.status;
        if (!head.success_status()) return false;
        // A missing or unreadable length leaves the total unknown; then only the per-chunk limit
        // below applies.
        if (auto length = head.header("Content-Length")) total = parse_content_length(*length);
        if (total && *total > settings.package_size_limit) {
            stopped = Error{too_large_text(settings.package_size_limit)};
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view data) {
        // Comparing against the remaining allowance avoids overflowing received plus size, and
        // received never passes the limit, so the subtraction cannot wrap. With a limit of 100, 90
        // bytes received and a 20-byte chunk, 20 > 10 stops the transfer.
        if (data.size() > settings.package_size_limit - received) {
            stopped = Error{too_large_text(settings.package_size_limit)};
            return false;
        }
        received += data.size();
        on_chunk(data.size(), total);
        if (Status written = file.write(data); !written) {
            stopped = std::move(written).take_error();
            return false;
        }
        // The hash covers exactly the bytes that were written, in order, so it matches the file on
        // disk.
        hash.update(data);
        return true;
    };
    HttpOutcome outcome = client.value().stream(request, handlers);
    auto fail = [&](Error error) -> Result<DownloadedPackage> {
        file.remove();
        return error;
    };
    // The status is checked first, so an error status wins over a stopped transfer or a transport
    // failure.
    if (status != 0 && (status < 200 || status > 299)) return fail(Error{bad_status_text(status)});
    if (stopped) return fail(std::move(*stopped));
    if (!outcome.ok()) return fail(Error{"更新安装包下载失败：" + outcome.error});
    // The signature is checked only after the data reach disk and the file is closed, so it covers
    // the final bytes.
    if (Status synced = file.sync_and_close(); !synced) return fail(std::move(synced).take_error());
    if (Status verified = verify_package_file_signature(package_file, release.signature, key.value()); !verified)
        return fail(std::move(verified).take_error());
    return DownloadedPackage{hash.hex(), received};
}

}  // namespace pellora
