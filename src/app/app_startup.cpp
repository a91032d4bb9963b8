#include "app/app_startup.h"

#include <algorithm>
#include <iostream>
#include <thread>
#include <variant>

#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/ai_view_lifecycle.h"
#include "ai_webviews/download_overlay.h"
#include "app/core_handover.h"
#include "commands/command_registry.h"
#include "commands/window_commands.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "downloads/download_manager.h"
#include "downloads/download_proxy_source.h"
#include "mihomo/core_restarts.h"
#include "mihomo/manager.h"
#include "mihomo/proxy_service.h"
#include "platform/asset_table.h"
#include "platform/descriptor_limit.h"
#include "platform/first_instance.h"
#include "platform/home_lock.h"
#include "platform/main_thread.h"
#include "platform/native_events.h"
#include "platform/own_executable.h"
#include "platform/program_layout.h"
#include "platform/transfer_registry.h"
#include "platform/user_folders.h"
#include "platform/worker_pool.h"
#include "shell/autostart_service.h"
#include "shell/global_shortcut.h"
#include "shell/startup_frame.h"
#include "shell/startup_notices.h"
#include "shell/tray_menu.h"
#include "shell/window_docking.h"
#include "shell/window_visibility.h"
#include "updates/update_cache.h"
#include "updates/update_service.h"
#include "updates/updater.h"

namespace pellora {
namespace {

// A first program that answers at all answers within this; one that is stopped or hangs must not keep a second
// start waiting for the bus's own half-minute.
constexpr std::chrono::seconds FIRST_INSTANCE_ANSWER_LIMIT{5};

// The in-page download card's "打开文件" and "文件夹" act on the download manager's records.
class ManagerCardRecords : public DownloadCardRecords {
public:
    explicit ManagerCardRecords(std::weak_ptr<DownloadManager> manager) : manager_(std::move(manager)) {}

    Result<CardDownload> describe_download(const std::string& id) override {
        auto manager = manager_.lock();
        if (!manager) return Error{"下载记录不存在"};
        for (const auto& item : manager->items()) {
            if (item.id == id)
                return CardDownload{item.file_name, item.source_label, may_open_downloaded_file(*manager, id)};
        }
        return Error{"下载记录不存在"};
    }

private:
    std::weak_ptr<DownloadManager> manager_;
};

// Downloads go through the core's local proxy while its process runs on a route.
class CoreDownloadProxy : public DownloadProxySource {
public:
    explicit CoreDownloadProxy(std::shared_ptr<MihomoManager> core) : core_(std::move(core)) {}

    bool is_up() const override { return core_->is_process_alive(); }

    std::optional<std::uint16_t> current_proxy_port() const override {
        std::optional<MihomoRoute> route = core_->current_route();
        if (!route) return std::nullopt;
        return route->proxy_port;
    }

private:
    std::shared_ptr<MihomoManager> core_;
};

}  // namespace

// The quit the page asks for after the user confirmed it: it ends the program only when every step before the
// loop's end worked.
class Application::Quit : public AppQuit {
public:
    explicit Quit(Application& application) : application_(application) {}

    Status quit() override {
        if (Status stopped = application_.run_quit_steps(QuitStep::When::BeforeLoopEnds); !stopped) {
            application_.transfers_.resume();
            return stopped;
        }
        application_.desktop_->exit(0);
        return {};
    }

private:
    Application& application_;
};

// Commands block on the main thread and on network waits, so the pool keeps more workers than cores.
Application::Application() : workers_(std::max(16u, std::thread::hardware_concurrency() * 2)) {}

Application::~Application() {
    // Site views hold plain references to the views' state, the download cards and the pools, and the window's
    // handlers reach the commands and this object: none may see those go.
    if (desktop_) desktop_->shut_down();
}

std::unique_ptr<Application> Application::create(GeneratedContext context, bool single_instance) {
    std::unique_ptr<Application> application(new Application());
    Application* self = application.get();
    self->context_ = std::move(context);
    self->shell_page_recovery_ = ShellPageRecovery(self->context_.shell_page_restarts);
    const AssetTable assets = self->context_.assets;
    // A first start has no kept frame; the build drew one for a new home's settings.
    auto startup_frames =
        std::make_shared<StartupFrames>(startup_frame_file(), read_asset(assets, "/startup-frame.json").value_or(""));
    self->startup_frames_ = startup_frames;
    self->download_cards_ = std::make_shared<DownloadCards>(self->workers_);
    // The application owns the views' state, so a plain pointer back to it never outlives it.
    auto tell_user = [app = self](const std::string& text) {
        if (app->desktop_) app->desktop_->emit(user_notice_event, {{"message", text}});
    };
    self->startup_notices_ = std::make_shared<StartupNotices>(tell_user);
    self->ai_views_ = std::make_shared<AiViewState>(
        PageServices{self->workers_, self->transfers_, *self->download_cards_, std::move(tell_user)},
        SitePageLimits{self->context_.hidden_page_answer_limit, self->context_.hidden_page_cpu_bound,
                       self->context_.page_restarts, self->context_.press_lifetime});
    // Set before any command runs: a change that sets a damaged file aside says so as the check at start does.
    self->settings_->set_notice_sink(
        [notices = self->startup_notices_](const std::string& text) { notices->tell(text); });
    self->autostart_ = std::make_shared<AutostartService>(*self->settings_);
    // Lent to the commands, which receive them by type.
    self->state_.manage(self->startup_frames_);
    self->state_.manage<AppQuit>(std::make_shared<Quit>(*self));
    self->state_.manage(self->download_cards_);
    self->state_.manage(self->startup_notices_);
    self->state_.manage(self->ai_views_);
    self->state_.manage(self->settings_);
    self->state_.manage(self->autostart_);
    self->state_.manage(self->shortcut_);
    DesktopOptions options{
        .application_id = self->context_.identifier,
        .single_instance = single_instance,
        .main_window = self->context_.main_window,
        .serve =
            [assets, startup_frames, settings = self->settings_, site_origin = self->context_.site_origin,
             confirm_guard = self->context_.confirm_guard](std::string_view path) {
                ServedAsset asset = serve_asset(assets, path);
                // The page comes with the frame kept from an earlier start, which the engine paints at once.
                if (asset.mime_type == "text/html")
                    asset.bytes = with_confirm_guard(
                        with_site_origin(startup_frames->serve(std::move(asset.bytes), settings->load()), site_origin),
                        confirm_guard);
                return SchemeResponse{std::move(asset.bytes), std::move(asset.mime_type)};
            },
        .icon_rgba = self->context_.icon_rgba,
        .icon_size = self->context_.icon_size,
        .page_answer_limit = self->context_.page_answer_limit,
        .shell_page_hang_limit = self->context_.shell_page_hang_limit,
        .engine_module_folder = self->context_.engine_module_folder,
    };
    DesktopEvents events{
        .setup = [self] { return self->setup_app(); },
        .command = [self](std::string_view name, const nlohmann::json& args,
                          const BridgeReply& reply) { return self->dispatcher_->invoke(name, args, reply); },
        .second_instance = [self] { self->on_second_instance(); },
        .window_settled = [self] { self->on_window_settled(); },
        .shutdown_requested = [self] { self->on_shutdown_requested(); },
        .shell_page_process_ended = [self](PageProcessEnd why) { self->on_shell_page_process_ended(why); },
        // A hung page answers nothing and would never load again on its own: its process is ended, and the end
        // brings it back like any other.
        .shell_page_hung =
            [self] {
                std::cerr << "界面长时间无响应，结束其进程并重新加载" << std::endl;
                self->desktop_->end_shell_page_process();
            },
    };
    self->desktop_ = Desktop::create(std::move(options), std::move(events));
    self->dispatcher_ =
        std::make_unique<CommandDispatcher>(*self->desktop_, self->state_, self->workers_, application_commands());
    return application;
}

Status Application::setup_app() {
    // The side executable is found among the program's parts; a test build may name the core by its full path.
    std::filesystem::path core = context_.proxy_core_executable;
    mihomo_ = create_mihomo_manager(transfers_, core.is_absolute() ? core : own_program_parts_folder() / core);
    proxy_ = std::make_shared<ProxyService>(*mihomo_, *settings_, context_.subscriptions);
    auto report = [desktop = desktop_.get()](const ProxyStatus& status) {
        nlohmann::ordered_json payload = status;
        desktop->emit(proxy_status_changed_event, nlohmann::json::parse(payload.dump()));
    };
    // A core that ended unasked is started again on the saved node, as the page's retry does. The service reaches
    // the manager by reference, so a restart holds the manager while it runs.
    std::weak_ptr<MihomoManager> weak_core = mihomo_;
    core_restarts_ = std::make_shared<CoreRestarts>(
        CoreRestartHooks{
            .restart =
                [weak_core, proxy = proxy_] {
                    auto alive = weak_core.lock();
                    if (!alive) return ProxyStatus{};
                    Result<ProxyStatus> retried = proxy->retry_mihomo();
                    return retried ? retried.value() : alive->report_stopped(retried.error());
                },
            .give_up =
                [weak_core] {
                    auto alive = weak_core.lock();
                    return alive ? alive->report_stopped(std::string(CORE_GAVE_UP_TEXT), ProxyFailure::CoreGaveUp)
                                 : ProxyStatus{};
                },
            .report = report,
        },
        context_.core_restarts);
    // The desktop outlives the manager, whose watching threads are joined when it goes.
    mihomo_->set_unasked_end_listener(
        [report, weak_restarts = std::weak_ptr<CoreRestarts>(core_restarts_)](const ProxyStatus& status) {
            report(status);
            if (auto restarts = weak_restarts.lock()) restarts->core_ended();
        });
    // Whoever else starts a core (the user's retry, refresh or choice of node) begins a new count of restarts.
    mihomo_->set_start_listener([weak_restarts = std::weak_ptr<CoreRestarts>(core_restarts_)] {
        if (auto restarts = weak_restarts.lock()) restarts->core_started();
    });
    download_proxy_ = std::make_shared<CoreDownloadProxy>(mihomo_);
    downloads_ = create_download_manager(*desktop_, workers_, transfers_);
    download_cards_->set_records(std::make_shared<ManagerCardRecords>(downloads_));
    if (downloads_->load_notice()) startup_notices_->tell(*downloads_->load_notice());
    // A setup that could not install the next version started this one again and left its reason.
    if (auto executable = current_executable()) {
        if (auto failure_report = setup_failure_report(executable.value()))
            if (auto failure = take_setup_failure(*failure_report)) startup_notices_->tell(*failure);
    }
    update_settings_ = std::make_shared<UpdateServiceSettings>(update_service_settings(
        context_.updater.endpoint, context_.updater.pubkey, context_.updater.ca_file, context_.version));
    update_settings_->installs_itself = context_.updater.installs_itself;
    updates_ =
        std::make_shared<UpdateService>(*update_settings_, transfers_, core_install_handover(mihomo_, download_cards_));
    // Lent to the commands, which receive them by type.
    state_.manage(mihomo_);
    state_.manage(proxy_);
    state_.manage(download_proxy_);
    // Registered before any AI view exists, so every page's downloads find it.
    state_.manage(downloads_);
    state_.manage(updates_);
    // A config.json that could not be read whole is set aside with a notice before the page saves anything.
    (void)workers_.submit([settings = settings_] { settings->settle_unusable_file(); });
    // Installers started by earlier updates have done their work; their private copies go.
    (void)workers_.submit([] {
        if (auto cache = update_cache_dir()) remove_installer_copies(cache.value());
    });
    if (Status restored = restore_main_window(*desktop_, *settings_); !restored)
        std::cerr << "恢复窗口状态失败：" << restored.error() << std::endl;
    // One capture-phase handler on the toplevel covers views added later, so nothing is installed again.
    if (desktop_->window_control() != nullptr) {
        if (Status gesture = install_resize_gesture(*desktop_); !gesture)
            std::cerr << "无法启用窗口边框缩放：" << gesture.error() << std::endl;
    }
    if (Status shortcut = shortcut_->restore(*desktop_); !shortcut)
        std::cerr << "恢复全局快捷键失败：" << shortcut.error() << std::endl;
    // File work, so off the main thread; a pool that takes no more work is shutting down and nothing is owed.
    [[maybe_unused]] const bool queued = workers_.submit([autostart_service = autostart_] {
        if (Status autostart = autostart_service->restore(); !autostart)
            std::cerr << "恢复开机自启失败：" << autostart.error() << std::endl;
    });
    return build_tray(*desktop_);
}

void Application::on_second_instance() {
    // Errors are dropped: a second start has nobody to tell.
    if (bring_window_to_front(*desktop_)) desktop_->emit(focus_current_ai_event, nullptr);
}

// Quitting, written once, in the order its steps run. Whoever asks for it (the quit command, or the system: the
// window closed, a termination signal), the steps before the loop's end run first and then end the loop; the
// others run in `run` once the loop has ended.
std::vector<Application::QuitStep> Application::quit_steps() {
    using enum QuitStep::When;
    return {
        // Transfers stop before the core does, so a download through it ends as interrupted, not as a broken
        // connection.
        {BeforeLoopEnds, false, [this] { return transfers_.stop_all(), Status{}; }},
        // However the program ends (the tray, a signal at logout), the window opens next time where the user left
        // it.
        {BeforeLoopEnds, true,
         [this] {
             // A move or resize made just before is the user's too, though the wait for it to rest is not over.
             desktop_->settle_window_now();
             return save_moved_window(), Status{};
         }},
        // A core must not be started again while the program ends, nor once its core is stopped.
        {BeforeLoopEnds, true,
         [this] {
             if (core_restarts_) core_restarts_->stop();
             return Status{};
         }},
        // Quitting must not leave the proxy core running behind us.
        {BeforeLoopEnds, true, [this] { return mihomo_ ? mihomo_->stop_process() : Status{}; }},
        // The page can still post calls while the last main-thread work runs; none may start a task that outlives
        // the desktop.
        {AfterLoopEnded, true, [this] { return dispatcher_->close(), Status{}; }},
        // Nothing in flight may keep the program waiting on a server or another service while it ends.
        {AfterLoopEnded, true, [this] { return transfers_.stop_all(), Status{}; }},
        // The tasks still in flight, long ones included, hold the desktop, the managers and the dispatcher: they
        // end before any of those goes, their main-thread work served meanwhile.
        {AfterLoopEnded, true, [this] { return workers_.shut_down(run_pending_main_work), Status{}; }},
        // What the last tasks queued for the main thread still runs while everything it uses is alive.
        {AfterLoopEnded, true, [] { return run_pending_main_work(), Status{}; }},
        // Transfers still ending on their own threads must not announce to a window that is gone.
        {AfterLoopEnded, true,
         [this] {
             if (downloads_) downloads_->release_app();
             return Status{};
         }},
    };
}

Status Application::run_quit_steps(QuitStep::When when, std::optional<bool> waiting) {
    bool waited = false;
    for (const QuitStep& step : quit_steps()) {
        if (step.when != when) continue;
        waited = waited || step.waits;
        if (waiting && *waiting != waited) continue;
        RETURN_IF_ERROR(step.run());
    }
    return {};
}

void Application::on_window_settled() {
    window_moved_ = true;
    if (shutting_down_) return;
    // The settings file is written off the main thread; a pool that takes no more work is ending, and the quit
    // saves the window itself.
    (void)workers_.submit([this] { save_moved_window(); });
}

void Application::save_moved_window() {
    std::lock_guard lock(window_save_lock_);
    if (!window_moved_.exchange(false)) return;
    if (Status saved = save_shown_window_state(*desktop_, *settings_); !saved)
        std::cerr << "保存窗口位置失败：" << saved.error() << std::endl;
}

void Application::on_shutdown_requested() {
    if (shutting_down_.exchange(true)) return;
    // The system's quit ends the program whatever fails. The steps that can wait for seconds run off the main
    // thread, so the window stays responsive meanwhile; the others at once, so no task keeps a worker from them.
    (void)run_quit_steps(QuitStep::When::BeforeLoopEnds, false);
    const bool queued = workers_.submit([this] {
        if (Status stopped = run_quit_steps(QuitStep::When::BeforeLoopEnds, true); !stopped)
            std::cerr << "退出时停止 Mihomo 失败：" << stopped.error() << std::endl;
        desktop_->exit(0);
    });
    if (!queued) desktop_->exit(0);
}

void Application::on_shell_page_process_ended(PageProcessEnd why) {
    if (shutting_down_) return;
    const std::string_view cause = page_process_end_text(why);
    if (shell_page_recovery_.process_ended(std::chrono::steady_clock::now()) == ShellPageRecovery::Step::Reload) {
        std::cerr << "界面进程" << cause << "，正在重新加载界面" << std::endl;
        desktop_->reload_shell_page();
        return;
    }
    std::cerr << "界面进程" << cause << "，已多次重新加载，改为显示提示页" << std::endl;
    // The site views lie above the page and would cover the notice.
    if (AiViewHost* host = desktop_->ai_views()) {
        for (const std::string& label : host->view_labels())
            if (is_ai_view_label(label)) (void)park_ai_webview(*host, label);
    }
    desktop_->show_shell_page_html(
        shell_page_failure_html(std::string(Desktop::scheme) + "://localhost/" + context_.main_window.url));
}

int Application::run() {
    const int code = desktop_->run();
    (void)run_quit_steps(QuitStep::When::AfterLoopEnded);
    return code;
}

int run() { return run(build_context_on_thread(compiled_web_assets())); }

namespace {

// What a second start of a home says when the program already running there was not brought up.
std::string second_start_text(FirstInstanceAnswer answer) {
    if (answer == FirstInstanceAnswer::NotAnswering)
        return "Pellora 已在运行，但没有响应。它恢复后会自行回到前台；若一直没有响应，请在系统监视器中结束 pellora "
               "进程后重新打开。";
    return "Pellora 已在运行，不能再打开一个。请从托盘图标或窗口列表切换到已打开的 Pellora 窗口。";
}

std::variant<HomeLock, HomeHeld, Error> take_settings_folder_lock() {
    Result<std::filesystem::path> config = resolve_config_path();
    if (!config) return std::move(config).take_error();
    return std::move(take_home_lock(config.value().parent_path()).outcome);
}

}  // namespace

int run(GeneratedContext context, const RunAttachment& attach) {
    raise_descriptor_limit();
    // Before anything of the home is read: two programs on one settings folder would overwrite each other's files.
    std::variant<HomeLock, HomeHeld, Error> home = take_settings_folder_lock();
    if (std::holds_alternative<HomeHeld>(home)) {
        const FirstInstanceAnswer answer = ask_first_instance_to_show(context.identifier, FIRST_INSTANCE_ANSWER_LIMIT);
        if (answer == FirstInstanceAnswer::BroughtToFront) return 0;
        std::cerr << second_start_text(answer) << std::endl;
        return 1;
    }
    // A folder that cannot carry the lock leaves the session bus as the only guard.
    if (const Error* error = std::get_if<Error>(&home))
        std::cerr << "无法锁定设置文件夹，不能确保只运行一个 Pellora：" << error->text << std::endl;
    std::unique_ptr<Application> app = Application::create(std::move(context));
    std::shared_ptr<void> attached = attach ? attach(*app) : nullptr;
    const int code = app->run();
    attached.reset();
    return code;
}

}  // namespace pellora
