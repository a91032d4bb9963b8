/*
 * Builds the update service's install hand-over from the proxy core's manager and the page views'
 * download cards. Stopping the core first takes the lock on all proxy operations, and the returned
 * stopped-core object keeps that guard for its whole life. That object then either ends proxy
 * operations or starts the core again with the configuration read before the stop.
 */
#include "app/core_handover.h"

#include <optional>
#include <string>

#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/download_overlay.h"
#include "mihomo/operation_lock.h"

namespace pellora {
namespace {

class StoppedManagerCore final : public InstallHandover::StoppedCore {
public:
    StoppedManagerCore(MihomoManager& manager, ProxyOperationGuard guard, std::optional<std::string> config_text,
                       bool was_running)
        : manager_(manager), guard_(std::move(guard)), config_text_(std::move(config_text)), was_running_(was_running) {}

    // Nothing is restarted here; the manager's operations are ended instead.
    void keep_stopped() override { manager_.operations().end(); }

    void start_again() override {
        // Only a core that ran before, and only when nothing holds one now, comes back with its last configuration.
        if (was_running_ && config_text_ && !manager_.is_process_alive()) (void)manager_.start_process(*config_text_);
    }

private:
    MihomoManager& manager_;
    // Holds the lock taken in stop_core for as long as this object lives.
    ProxyOperationGuard guard_;
    const std::optional<std::string> config_text_;
    const bool was_running_;
};

class ManagerHandover final : public InstallHandover {
public:
    ManagerHandover(std::shared_ptr<MihomoManager> manager, std::shared_ptr<DownloadCards> cards)
        : manager_(std::move(manager)), cards_(std::move(cards)) {}

    Status close_ai_pages(AppHandle& app) override {
        return close_ai_views_popups_and_relays_trying_each(app, *cards_);
    }

    Result<std::unique_ptr<StoppedCore>> stop_core() override {
        // Both are read before the stop: afterwards the process is never alive, and the
        // configuration is what a restart needs.
        auto config_text = manager_->current_config_text();
        const bool was_running = manager_->is_process_alive();
        // The lock is taken before stopping, so no proxy operation runs while the core goes down.
        ProxyOperationGuard guard = manager_->operations().lock_all();
        RETURN_IF_ERROR(manager_->stop_process());
        // A stop that reports success but leaves the process alive cancels the install; the local
        // guard is dropped on this return.
        if (manager_->is_process_alive()) return Error{"Mihomo 未完全退出，已取消安装"};
        return std::unique_ptr<StoppedCore>(
            std::make_unique<StoppedManagerCore>(*manager_, std::move(guard), std::move(config_text), was_running));
    }

private:
    std::shared_ptr<MihomoManager> manager_;
    std::shared_ptr<DownloadCards> cards_;
};

}  // namespace

std::unique_ptr<InstallHandover> core_install_handover(std::shared_ptr<MihomoManager> manager,
                                                       std::shared_ptr<DownloadCards> cards) {
    return std::make_unique<ManagerHandover>(std::move(manager), std::move(cards));
}

}  // namespace pellora
