#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/engine_processes.h"
#include "platform/error_texts.h"
#include "platform/gtk/gtk_desktop_parts.h"
#include "platform/gtk/gtk_download_capture.h"
#include "platform/gtk/gtk_input_method.h"
#include "platform/gtk/gtk_page_windows.h"
#include "platform/main_thread.h"
#include "platform/page_process_watch.h"

namespace pellora {
namespace {

constexpr const char* cookie_file_name = "cookies.sqlite";
constexpr const char* cache_folder_name = "Cache";

int logical_pixels(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -1e9, 1e9)));
}

int at_least_one_pixel(double value) {
    if (std::isnan(value) || value < 1) return 1;
    return std::max(1, logical_pixels(value));
}

// A check that the page's process still answers: a script that does nothing, run in a world of its own.
// Shared with the engine's answer, which may come after the view has gone.
struct AnswerCheck {
    bool outstanding = false;
    gint64 sent_at = 0;  // monotonic microseconds
};

// The kernel's ends of processes for want of memory, as last counted: an end of a page's process that comes with
// a new one was the system reclaiming memory, which another page or program may have taken.
struct MemoryKills {
    std::optional<unsigned long long> count = memory_kills();
    gint64 changed_at = 0;  // monotonic microseconds; 0 for never seen to change

    // Counts again; true when a kill came within the last few seconds (the engine hears of an end a moment late).
    bool just_now() {
        const auto now_count = memory_kills();
        const gint64 now = g_get_monotonic_time();
        if (now_count && count && *now_count != *count) changed_at = now;
        count = now_count;
        return changed_at != 0 && now - changed_at <= gint64{10} * G_USEC_PER_SEC;
    }
};

// Which process holds a view's page, as the engine module in its processes reports; shared with the handler of
// the view's context, which may outlive the view.
struct SitePageProcess {
    WebKitWebView* view = nullptr;  // null once the view is gone
    pid_t pid = 0;                  // 0 while none is known
};

// What the host keeps of a view's page process.
struct PageProcessWatch {
    bool gone() const { return state == PageProcessState::Gone; }
    bool reload_asked() const { return state == PageProcessState::ReloadAsked; }
    std::optional<PageProcessEnd> step(PageProcessEvent event) {
        const PageProcessStep next = next_page_process_step(state, event);
        state = next.state;
        return next.ended;
    }

    std::function<PageRecovery(const PageProcessEnding&)> ended;
    gint64 hidden_limit = 0;  // microseconds; 0 leaves a hidden page that does not answer running
    PageProcessState state = PageProcessState::Running;
    // What the hidden view loads when it is next shown, at the address it showed (which the engine may forget).
    std::optional<std::pair<std::string, PageRecovery>> pending;
    std::shared_ptr<AnswerCheck> check = std::make_shared<AnswerCheck>();
    std::shared_ptr<SitePageProcess> site = std::make_shared<SitePageProcess>();
    // Its use of the processor while hidden: a hidden page that keeps cores busy is ended like one that hangs.
    CpuUseWindow cpu{CpuBound{}};
    bool cpu_bounded = false;
    std::shared_ptr<MemoryKills> memory_kills;
};

// What a view's signal handlers need and what they know of its current load; freed by GLib together with the
// load-changed handler, which goes when the view is disposed, so a deadline never outlives its view.
struct ViewLoad {
    WebKitWebView* view = nullptr;
    std::function<void(std::string_view, const std::string&)> load_changed;
    std::function<std::string(const LoadError&)> failed_load_page;
    bool has_proxy = false;
    guint deadline = 0;                // the running answer deadline, 0 for none
    bool timed_out = false;            // the current load was stopped by the deadline
    std::optional<int> error_status;   // the main answer was an error status the engine will not show
    guint answer_limit_seconds = 0;    // how long a load may wait for its first answer
    PageProcessWatch process;
    std::string address;  // the page's address as of its latest load event

    ~ViewLoad() {
        disarm();
        process.site->view = nullptr;
    }
    void disarm() {
        if (deadline != 0) g_source_remove(deadline);
        deadline = 0;
    }
};

constexpr const char* view_load_key = "pellora-view-load";

// The load state of an AI view; none for the views of pop-ups.
ViewLoad* load_of(WebKitWebView* view) {
    return static_cast<ViewLoad*>(g_object_get_data(G_OBJECT(view), view_load_key));
}

bool is_loopback_host(const char* host) {
    if (host == nullptr) return false;
    if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
    GInetAddress* address = g_inet_address_new_from_string(host);
    if (address == nullptr) return false;
    const bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

// Whether a load of `uri` goes through the view's proxy: loopback always goes direct.
bool goes_through_proxy(const ViewLoad& load, const char* uri) {
    if (!load.has_proxy || uri == nullptr) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return true;
    const bool direct = is_loopback_host(g_uri_get_host(parsed));
    g_uri_unref(parsed);
    return !direct;
}

bool network_available() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor == nullptr || g_network_monitor_get_network_available(monitor);
}

// What the user is told about a failed load; none for failures that are no fault (a load replaced by another,
// a response turned into a download or refused by the navigation rules).
std::optional<LoadErrorKind> failure_kind(const ViewLoad& load, const GError* error, bool via_proxy) {
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        return load.timed_out ? std::optional(LoadErrorKind::TimedOut) : std::nullopt;
    if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
        if (!load.error_status) return std::nullopt;
        // A proxy that cannot reach the site answers the tunnel request with one of these itself.
        const int status = *load.error_status;
        return via_proxy && status >= 502 && status <= 504 ? LoadErrorKind::ProxyFailed : LoadErrorKind::ServerError;
    }
    if (error->domain == G_RESOLVER_ERROR)
        return network_available() ? LoadErrorKind::HostNotFound : LoadErrorKind::NoNetwork;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return via_proxy ? LoadErrorKind::ProxyUnreachable : LoadErrorKind::ConnectionRefused;
            case G_IO_ERROR_TIMED_OUT: return LoadErrorKind::TimedOut;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return network_available() ? LoadErrorKind::Other : LoadErrorKind::NoNetwork;
            case G_IO_ERROR_PROXY_FAILED:
            case G_IO_ERROR_PROXY_AUTH_FAILED:
            case G_IO_ERROR_PROXY_NEED_AUTH:
            case G_IO_ERROR_PROXY_NOT_ALLOWED: return LoadErrorKind::ProxyFailed;
            case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset by the peer
            case G_IO_ERROR_PARTIAL_INPUT:      // the answer broke off
                return LoadErrorKind::ConnectionLost;
            default: return LoadErrorKind::Other;
        }
    }
    if (error->domain == G_TLS_ERROR) {
        // A tunnel that closes or carries no TLS at all is a proxy node that could not reach the site.
        if (via_proxy && (error->code == G_TLS_ERROR_NOT_TLS || error->code == G_TLS_ERROR_EOF))
            return LoadErrorKind::ProxyFailed;
        return LoadErrorKind::InsecureConnection;
    }
    return LoadErrorKind::Other;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
    auto* load = static_cast<ViewLoad*>(data);
    load->disarm();
    if (error == nullptr || failing_uri == nullptr || !load->failed_load_page) return FALSE;
    const bool via_proxy = goes_through_proxy(*load, failing_uri);
    auto kind = failure_kind(*load, error, via_proxy);
    if (!kind) return FALSE;
    LoadError failure{*kind, failing_uri, via_proxy, load->error_status, error->message ? error->message : ""};
    // Shown in the failed address's place: the address stays the view's, and a reload asks for it again.
    webkit_web_view_load_alternate_html(view, load->failed_load_page(failure).c_str(), failing_uri, failing_uri);
    return TRUE;
}

// Notes a main answer with an error status that the engine will not show: it ends as an interrupted load,
// which would otherwise leave the view empty. Decides nothing.
gboolean note_error_answer(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
        webkit_response_policy_decision_is_mime_type_supported(response_decision))
        return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400) static_cast<ViewLoad*>(data)->error_status = static_cast<int>(status);
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* load = static_cast<ViewLoad*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        load->process.step(PageProcessEvent::LoadStarted);
        load->disarm();
        load->timed_out = false;
        load->error_status.reset();
        load->deadline = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, load->answer_limit_seconds,
            +[](gpointer timed_load) -> gboolean {
                auto* stopped = static_cast<ViewLoad*>(timed_load);
                stopped->deadline = 0;
                stopped->timed_out = true;
                // The engine answers with a cancelled load, which the failure handler shows as timed out.
                webkit_web_view_stop_loading(stopped->view);
                return G_SOURCE_REMOVE;
            },
            load, nullptr);
    } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        load->disarm();
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && *uri != '\0') load->address = uri;
    if (!load->load_changed) return;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    load->load_changed(event == WEBKIT_LOAD_STARTED ? "started" : "finished", uri ? uri : "");
}

// How long a reload may wait for the page to take it before the page counts as stuck: the engine's own limit
// for an answer to input.
constexpr gint64 reload_answer_limit = gint64{3} * G_USEC_PER_SEC;
// How often a hidden page is asked whether it still answers.
constexpr gint64 hidden_check_interval = gint64{5} * G_USEC_PER_SEC;
constexpr const char* answer_check_world = "pellora-answer-check";
// What the module in a site's processes calls its report of the process that holds a page.
constexpr const char* site_page_report = "pellora-site-page";

bool view_hidden(WebKitWebView* view) { return !gtk_widget_get_visible(GTK_WIDGET(view)); }

// Loads the view's address, or the recovery's page in its place.
void load_again(ViewLoad* load, const std::string& address, const PageRecovery& recovery) {
    load->process.pending.reset();
    if (address.empty()) return;
    if (recovery.replacement_page.empty()) {
        webkit_web_view_load_uri(load->view, address.c_str());
    } else {
        webkit_web_view_load_alternate_html(load->view, recovery.replacement_page.c_str(), address.c_str(),
                                            address.c_str());
    }
}

// The view's address; the engine may forget it once the page's process has ended.
std::string address_of(const ViewLoad& load) {
    const char* uri = webkit_web_view_get_uri(load.view);
    return uri != nullptr && *uri != '\0' ? uri : load.address;
}

// Ends the page's process if it still runs, and loads the view's address in a new one. A reload sent to a
// process that has ended or does not answer is never taken.
void load_afresh(ViewLoad* load) {
    const std::string address = load->process.pending ? load->process.pending->first : address_of(*load);
    auto& process = load->process;
    if (!process.gone()) {
        process.step(PageProcessEvent::EndForReload);
        webkit_web_view_terminate_web_process(load->view);
    }
    load_again(load, address, {});
}

void send_answer_check(ViewLoad* load) {
    auto check = load->process.check;
    check->outstanding = true;
    check->sent_at = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript(
        load->view, "0", -1, answer_check_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<AnswerCheck>> answered(static_cast<std::shared_ptr<AnswerCheck>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            g_clear_error(&error);
            (*answered)->outstanding = false;
        },
        new std::shared_ptr<AnswerCheck>(check));
}

bool needs_process_check(const ViewLoad& load) {
    const auto& process = load.process;
    return process.reload_asked() ||
           (view_hidden(load.view) && !process.gone() && (process.hidden_limit > 0 || process.cpu_bounded));
}

// Ends a hidden page's process that hangs or keeps the processor busy; it loads again when shown.
void end_hidden_page(ViewLoad* load) {
    load->process.step(PageProcessEvent::EndUnanswering);
    webkit_web_view_terminate_web_process(load->view);
}

// One look at a view's page process; true while it needs more.
bool check_page_process(ViewLoad* load) {
    auto& process = load->process;
    const gint64 now = g_get_monotonic_time();
    const AnswerCheck check = *process.check;
    if (process.reload_asked()) {
        const bool waited = now - check.sent_at >= reload_answer_limit;
        if (!webkit_web_view_get_is_web_process_responsive(load->view) || (check.outstanding && waited)) {
            load_afresh(load);
        } else if (waited) {
            // It answers: what it does with the reload is its own business.
            process.step(PageProcessEvent::ReloadSettled);
        }
    } else if (view_hidden(load->view) && !process.gone()) {
        const pid_t pid = process.site->pid;
        const auto used = pid != 0 && process.cpu_bounded ? process_cpu_time(pid) : std::nullopt;
        // A page that answers every check can still burn cores for as long as it stays hidden; one that hangs
        // would burn a core until it is shown again.
        const bool busy = used && process.cpu.over_bound(CpuUseWindow::Clock::now(), *used);
        const bool hung = process.hidden_limit > 0 && check.outstanding && now - check.sent_at >= process.hidden_limit;
        if (busy || hung) {
            end_hidden_page(load);
        } else if (process.hidden_limit > 0 && !check.outstanding && now - check.sent_at >= hidden_check_interval) {
            send_answer_check(load);
        }
    }
    return needs_process_check(*load);
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (gtk_widget_in_destruction(GTK_WIDGET(view))) return;
    auto* load = static_cast<ViewLoad*>(data);
    auto& process = load->process;
    load->disarm();
    process.check = std::make_shared<AnswerCheck>();
    process.site->pid = 0;
    process.cpu.clear();
    const auto cause = process.step(page_process_end_event(
        reason, [&] { return process.memory_kills != nullptr && process.memory_kills->just_now(); }));
    // The host ended it to load the page afresh, which follows at once.
    if (!cause) return;
    PageProcessEnding ending{*cause, address_of(*load), view_hidden(view)};
    PageRecovery recovery = process.ended ? process.ended(ending) : PageRecovery{};
    // A hidden view would load into a process nobody looks at; it loads when it is shown.
    if (ending.hidden) {
        process.pending.emplace(ending.url, std::move(recovery));
    } else {
        load_again(load, ending.url, recovery);
    }
}

void on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* load = static_cast<ViewLoad*>(data);
    if (load->process.reload_asked() && !webkit_web_view_get_is_web_process_responsive(view)) load_afresh(load);
}

// A view whose page's process ended while it was hidden loads now that it shows.
void load_if_ended(WebKitWebView* view) {
    ViewLoad* load = load_of(view);
    if (load != nullptr) load->process.cpu.clear();
    if (load == nullptr || !load->process.pending) return;
    auto [address, recovery] = std::move(*load->process.pending);
    load_again(load, address, recovery);
}

// What a site's stored data (databases, script caches, files of its pages) may take of the disk its profile is
// on, as shares of that disk's size, which is what the engine measures them against: together a 32nd of the
// space free when the view is made, at most 1 GiB, and one origin a quarter of that. The disk then stays usable
// for the program and everything else on it, whatever a page stores. Unknown (-1) leaves the engine's own.
struct StorageShares {
    double total = -1;
    double origin = -1;
};

StorageShares storage_shares(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0 || disk.f_blocks == 0) return {};
    const double capacity = static_cast<double>(disk.f_blocks) * static_cast<double>(disk.f_frsize);
    const double free = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    const double bound = std::min(free / 32, 1024.0 * 1024 * 1024);
    return {bound / capacity, bound / capacity / 4};
}

WebKitWebsiteDataManager* create_data_manager(const AiViewSpec& spec) {
    const std::string folder = spec.profile_folder.string();
    const std::string cache = (spec.profile_folder / cache_folder_name).string();
    const StorageShares shares = storage_shares(spec.profile_folder);
    auto* manager = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                                    cache.c_str(), "total-storage-ratio", shares.total,
                                                    "origin-storage-ratio", shares.origin, nullptr);
    // Without persistent storage every login would end with the program.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (spec.profile_folder / cookie_file_name).c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    if (spec.proxy_url) {
        // Loopback stays direct: the local proxy itself and local pages must never loop through it.
        const char* ignore_hosts[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(spec.proxy_url->c_str(), ignore_hosts);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    return manager;
}

class GtkAiViewHost final : public AiViewHost, public PageWindowRegistry {
public:
    explicit GtkAiViewHost(const GtkDesktopParts& parts) : parts_(parts) {}

    // Runs on the main thread when the main window goes away.
    ~GtkAiViewHost() override {
        tearing_down_ = true;
        if (process_tick_ != 0) g_source_remove(process_tick_);
        auto views = views_;
        for (auto& [label, view] : views) destroy_view_widget(view);
    }

    Status create_view(const AiViewSpec& spec) override {
        return run_on_main([&]() -> Status {
            if (parts_.view_layer == nullptr) return Error{main_window_unavailable_text};
            if (views_.contains(spec.label)) return Error{"a webview with label `" + spec.label + "` already exists"};

            WebKitWebsiteDataManager* manager = create_data_manager(spec);
            WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
            auto site_process = std::make_shared<SitePageProcess>();
            follow_site_processes(context, site_process);
            attach_download_capture(context, spec.downloads);
            // A content manager of its own: the web UI's bridge never reaches an AI page.
            WebKitUserContentManager* content = webkit_user_content_manager_new();
            if (!spec.start_script.empty()) {
                WebKitUserScript* script =
                    webkit_user_script_new(spec.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, script);
                webkit_user_script_unref(script);
            }
            auto* view = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
            auto* load = new ViewLoad{view,
                                      spec.load_changed,
                                      spec.failed_load_page,
                                      spec.proxy_url.has_value(),
                                      0,
                                      false,
                                      std::nullopt,
                                      0,
                                      {},
                                      {}};
            load->answer_limit_seconds =
                static_cast<guint>(std::max<std::chrono::seconds::rep>(1, parts_.page_answer_limit.count()));
            load->process.ended = spec.page_process_ended;
            load->process.site = site_process;
            site_process->view = view;
            load->process.cpu = CpuUseWindow(spec.hidden_cpu_bound);
            load->process.cpu_bounded = spec.hidden_cpu_bound.cores > 0;
            load->process.memory_kills = memory_kills_;
            load->process.hidden_limit = std::max<gint64>(
                0, std::chrono::duration_cast<std::chrono::microseconds>(spec.hidden_answer_limit).count());
            g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), load,
                                  +[](gpointer data, GClosure*) { delete static_cast<ViewLoad*>(data); },
                                  GConnectFlags{});
            g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), load);
            g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), load);
            g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), load);
            g_object_set_data(G_OBJECT(view), view_load_key, load);
            // Before the navigation rules, which may decide the answer and end the signal.
            g_signal_connect(view, "decide-policy", G_CALLBACK(note_error_answer), load);
            share_user_gestures(view, UserGestures::create(spec.press_lifetime));
            attach_page_policy(view, content, spec.page_policy, *this, spec.profile_folder);
            g_object_unref(context);
            g_object_unref(content);
            if (spec.transparent) {
                GdkRGBA clear{0, 0, 0, 0};
                webkit_web_view_set_background_color(view, &clear);
            }

            // The input method's candidates open under the text being typed, not at a corner of the window.
            use_toplevel_input_method(view, CaretSource::AskThePage);
            GtkWidget* widget = GTK_WIDGET(view);
            gtk_widget_set_size_request(widget, at_least_one_pixel(spec.bounds.width),
                                        at_least_one_pixel(spec.bounds.height));
            gtk_fixed_put(parts_.view_layer, widget, logical_pixels(spec.bounds.x), logical_pixels(spec.bounds.y));
            gtk_widget_show(widget);
            views_[spec.label] = view;
            {
                std::lock_guard lock(registry_mutex_);
                folders_[spec.label] = spec.profile_folder;
            }
            webkit_web_view_load_uri(view, spec.url.c_str());
            return {};
        });
    }

    bool has_view(const std::string& label) override {
        std::lock_guard lock(registry_mutex_);
        return folders_.contains(label);
    }

    std::vector<std::string> view_labels() override {
        std::lock_guard lock(registry_mutex_);
        std::vector<std::string> labels;
        for (const auto& [label, folder] : folders_) labels.push_back(label);
        return labels;
    }

    std::vector<std::filesystem::path> profile_folders_in_use() override {
        std::lock_guard lock(registry_mutex_);
        std::vector<std::filesystem::path> folders;
        for (const auto& [label, folder] : folders_) folders.push_back(folder);
        return folders;
    }

    Status set_view_bounds(const std::string& label, const ViewBounds& bounds) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            place(view, bounds);
            return {};
        });
    }

    Status show_view(const std::string& label) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            reveal(view);
            load_if_ended(view);
            give_keyboard_back(label, view);
            return {};
        });
    }

    Status hide_view(const std::string& label) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            const bool had_keyboard = holds_keyboard(GTK_WIDGET(view));
            gtk_widget_hide(GTK_WIDGET(view));
            // A hidden view leaves the window without a focus, and the keys typed next would go nowhere. What
            // shows in its place (a dialog, a panel, the placeholder) is the web UI's, so the web UI takes them,
            // until the view that had them comes back.
            if (had_keyboard) keyboard_owner_ = label;
            if (had_keyboard || gtk_window_get_focus(parts_.window) == nullptr)
                gtk_widget_grab_focus(GTK_WIDGET(parts_.main_view));
            if (load_of(view) != nullptr) watch_page_processes();
            return {};
        });
    }

    Status focus_view(const std::string& label) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            reveal(view);
            load_if_ended(view);
            if (keyboard_owner_ == label) keyboard_owner_.reset();
            gtk_widget_grab_focus(GTK_WIDGET(view));
            return {};
        });
    }

    Status reload_view(const std::string& label) override {
        return with_view(label, [this](WebKitWebView* view) -> Status {
            ViewLoad* load = load_of(view);
            if (load == nullptr) {
                webkit_web_view_reload(view);
                return {};
            }
            if (load->process.gone() || !webkit_web_view_get_is_web_process_responsive(view)) {
                load_afresh(load);
                return {};
            }
            // Asked first, so the answer shows whether the process took anything since.
            if (!load->process.check->outstanding) send_answer_check(load);
            webkit_web_view_reload(view);
            load->process.step(PageProcessEvent::ReloadSent);
            watch_page_processes();
            return {};
        });
    }

    Status close_view(const std::string& label) override {
        return run_on_main([&]() -> Status {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            take_down(label, view);
            return {};
        });
    }

    Status set_view_zoom(const std::string& label, double factor) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            webkit_web_view_set_zoom_level(view, factor);
            return {};
        });
    }

    Result<std::string> view_url(const std::string& label) override {
        return run_on_main([&]() -> Result<std::string> {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            const char* uri = webkit_web_view_get_uri(view);
            return std::string(uri ? uri : "");
        });
    }

    Result<ViewPlacement> view_placement(const std::string& label) override {
        return run_on_main([&]() -> Result<ViewPlacement> {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            ViewPlacement placement;
            gtk_container_child_get(GTK_CONTAINER(parts_.view_layer), GTK_WIDGET(view), "x", &placement.x, "y",
                                    &placement.y, nullptr);
            gtk_widget_get_size_request(GTK_WIDGET(view), &placement.width, &placement.height);
            placement.visible = gtk_widget_get_visible(GTK_WIDGET(view));
            return placement;
        });
    }

    Result<ViewActivity> view_activity(const std::string& label) override {
        return run_on_main([&]() -> Result<ViewActivity> {
            auto found = views_.find(label);
            if (found == views_.end()) return Error{view_unavailable_text};
            WebKitWebView* view = found->second;
            GtkWidget* widget = GTK_WIDGET(view);
            ViewActivity activity;
            if (auto presses = view_press_times(view)) {
                activity.latest_press = presses->latest();
                activity.press_before_latest = presses->before_latest();
            }
            GtkWidget* top = gtk_widget_get_toplevel(widget);
            GdkWindow* top_window = GTK_IS_WINDOW(top) ? gtk_widget_get_window(top) : nullptr;
            if (!gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) || top_window == nullptr) return activity;
            if (gdk_window_get_state(top_window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN))
                return activity;
            // A parked view is visible far outside the window.
            GtkAllocation box;
            gtk_widget_get_allocation(widget, &box);
            int x = 0, y = 0;
            if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) return activity;
            const int right = std::min(x + box.width, gtk_widget_get_allocated_width(top));
            const int bottom = std::min(y + box.height, gtk_widget_get_allocated_height(top));
            activity.shown = right - std::max(x, 0) > 1 && bottom - std::max(y, 0) > 1;
            return activity;
        });
    }

    Status clear_view_data(const std::string& label) override {
        // The answer comes from the main loop, so waiting for it there would never end.
        if (on_main_thread()) return Error{main_thread_wait_text};
        using Answer = MainLoopAnswer<Status>;
        auto answer = std::make_shared<Answer>();
        post_to_main([this, label, answer] {
            if (answer->abandoned()) return;
            WebKitWebView* view = find(label);
            if (view == nullptr) {
                answer->give(Error{view_unavailable_text});
                return;
            }
            // Nothing of the page may write once the clear begins: its process ends at once, with its workers and
            // without its unload handlers, and the view goes with the session its requests in flight belong to.
            auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_web_view_get_website_data_manager(view)));
            // The page ends on purpose: nothing may take that for a crash and load it again.
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_ID,
                                                 g_signal_lookup("web-process-terminated", WEBKIT_TYPE_WEB_VIEW), 0,
                                                 nullptr, nullptr, nullptr);
            webkit_web_view_terminate_web_process(view);
            take_down(label, view);
            webkit_website_data_manager_clear(
                manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Answer>> holder(static_cast<std::shared_ptr<Answer>*>(data));
                    GError* error = nullptr;
                    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                        (*holder)->give(Status{});
                    } else {
                        (*holder)->give(Error{error ? error->message : "clear failed"});
                        g_clear_error(&error);
                    }
                    g_object_unref(source);
                },
                new std::shared_ptr<Answer>(answer));
        });
        return answer->wait();
    }

    Status schedule_color_scheme(const std::string& label, PreferredColorScheme scheme) override {
        if (!has_view(label)) return Error{view_unavailable_text};
        post_to_main([scheme] {
            // The engine takes the preferred scheme from the toolkit's one process-wide setting.
            GtkSettings* settings = gtk_settings_get_default();
            if (settings == nullptr) return;
            if (scheme == PreferredColorScheme::Auto) {
                gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
            } else {
                g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == PreferredColorScheme::Dark,
                             nullptr);
            }
        });
        return {};
    }

    Status run_script(const std::string& label, const std::string& script, ScriptWorld world) override {
        return with_view(label, [&](WebKitWebView* view) { return start_view_script(view, script, world); });
    }

    Status navigate_view(const std::string& label, const std::string& url) override {
        return with_view(label, [&](WebKitWebView* view) -> Status {
            webkit_web_view_load_uri(view, url.c_str());
            return {};
        });
    }

    void adopt_window_view(const std::string& label, WebKitWebView* view,
                           const std::filesystem::path& profile_folder) override {
        views_[label] = view;
        std::lock_guard lock(registry_mutex_);
        folders_[label] = profile_folder;
    }

    void forget_window_view(const std::string& label, WebKitWebView* view) override {
        auto found = views_.find(label);
        if (found == views_.end() || found->second != view) return;
        views_.erase(found);
        std::lock_guard lock(registry_mutex_);
        folders_.erase(label);
    }

    WebKitWebView* find_view_widget(const std::string& label) override { return find(label); }
    bool tearing_down() const override { return tearing_down_; }

    Result<std::vector<PageCookie>> view_cookies(const std::string& label, const std::string& url) override {
        return read_view_cookies([this, label] { return find(label); }, url);
    }

    // Main thread.
    WebKitWebView* find(const std::string& label) const {
        auto found = views_.find(label);
        return found == views_.end() ? nullptr : found->second;
    }

private:
    // The engine module (platform/gtk/engine_extension) runs in every process of the site's context: it ranks the
    // process for the kernel from its start and reports which one holds the view's page.
    void follow_site_processes(WebKitWebContext* context, const std::shared_ptr<SitePageProcess>& site) {
        webkit_web_context_set_web_extensions_directory(context, parts_.engine_extensions.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                       g_variant_new_int32(SITE_PAGE_OOM_SCORE_ADJ));
        g_signal_connect_data(
            context, "user-message-received",
            G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer data) -> gboolean {
                auto& watched = **static_cast<std::shared_ptr<SitePageProcess>*>(data);
                GVariant* parameters = webkit_user_message_get_parameters(message);
                if (g_strcmp0(webkit_user_message_get_name(message), site_page_report) != 0 || parameters == nullptr ||
                    !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(it)")))
                    return TRUE;
                gint32 pid = 0;
                guint64 page = 0;
                g_variant_get(parameters, "(it)", &pid, &page);
                // The context's other pages (its sign-in windows) report too.
                if (watched.view != nullptr && pid > 0 && page == webkit_web_view_get_page_id(watched.view))
                    watched.pid = pid;
                return TRUE;
            }),
            new std::shared_ptr<SitePageProcess>(site),
            +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SitePageProcess>*>(data); },
            GConnectFlags{});
    }

    // One timer looks after the page processes of every view that needs it, and stops when none does.
    void watch_page_processes() {
        if (process_tick_ != 0) return;
        process_tick_ = g_timeout_add_seconds(
            1,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkAiViewHost*>(data);
                bool needed = false;
                self->memory_kills_->just_now();
                // A check may end a page, and the end handler never takes a view away.
                for (auto& [label, view] : self->views_)
                    if (ViewLoad* load = load_of(view); load != nullptr && needs_process_check(*load))
                        needed = check_page_process(load) || needed;
                if (needed) return G_SOURCE_CONTINUE;
                self->process_tick_ = 0;
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void take_down(const std::string& label, WebKitWebView* view) {
        views_.erase(label);
        {
            std::lock_guard lock(registry_mutex_);
            folders_.erase(label);
        }
        if (keyboard_owner_ == label) keyboard_owner_.reset();
        destroy_view_widget(view);
        if (gtk_window_get_focus(parts_.window) == nullptr) gtk_widget_grab_focus(GTK_WIDGET(parts_.main_view));
    }

    Status with_view(const std::string& label, const std::function<Status(WebKitWebView*)>& work) {
        return run_on_main([&]() -> Status {
            WebKitWebView* view = find(label);
            if (view == nullptr) return Error{view_unavailable_text};
            return work(view);
        });
    }

    // Shows the view at the bounds it was last given. Bounds set while it was hidden do not reach its
    // allocation on their own: the layer would lay it out again at the old size, and the page would keep
    // measuring the parking rectangle.
    static void reveal(WebKitWebView* view) {
        GtkWidget* widget = GTK_WIDGET(view);
        gtk_widget_show(widget);
        gtk_widget_queue_resize(widget);
    }

    bool holds_keyboard(GtkWidget* widget) const {
        GtkWidget* focus = gtk_window_get_focus(parts_.window);
        return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
    }

    // The view that had the keyboard when it was hidden gets it back when it shows again, unless the user has
    // since put it elsewhere; another view shown in the meantime ends that claim.
    void give_keyboard_back(const std::string& label, WebKitWebView* view) {
        if (!keyboard_owner_) return;
        if (*keyboard_owner_ != label) {
            keyboard_owner_.reset();
            return;
        }
        keyboard_owner_.reset();
        GtkWidget* focus = gtk_window_get_focus(parts_.window);
        if (focus == nullptr || focus == GTK_WIDGET(parts_.main_view)) gtk_widget_grab_focus(GTK_WIDGET(view));
    }

    void place(WebKitWebView* view, const ViewBounds& bounds) {
        GtkWidget* widget = GTK_WIDGET(view);
        gtk_fixed_move(parts_.view_layer, widget, logical_pixels(bounds.x), logical_pixels(bounds.y));
        gtk_widget_set_size_request(widget, at_least_one_pixel(bounds.width), at_least_one_pixel(bounds.height));
        // The web UI under a view that moved or shrank must be painted again, or the uncovered part stays empty.
        gtk_widget_queue_draw(GTK_WIDGET(parts_.main_view));
    }

    GtkDesktopParts parts_;
    std::map<std::string, WebKitWebView*> views_;  // main thread only
    std::optional<std::string> keyboard_owner_;    // main thread only
    bool tearing_down_ = false;
    guint process_tick_ = 0;  // the page processes' one check, 0 while none needs it
    std::shared_ptr<MemoryKills> memory_kills_ = std::make_shared<MemoryKills>();
    // The labels and route folders of the live views, for questions from any thread.
    std::mutex registry_mutex_;
    std::map<std::string, std::filesystem::path> folders_;
};

}  // namespace

PageProcessEvent page_process_end_event(WebKitWebProcessTerminationReason reason,
                                        const std::function<bool()>& memory_just_reclaimed) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return PageProcessEvent::EndedAsAsked;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return PageProcessEvent::OverMemoryLimit;
        case WEBKIT_WEB_PROCESS_CRASHED: break;
    }
    return memory_just_reclaimed && memory_just_reclaimed() ? PageProcessEvent::MemoryReclaimed
                                                            : PageProcessEvent::Crashed;
}

std::unique_ptr<AiViewHost> create_ai_view_host(const GtkDesktopParts& parts) {
    return std::make_unique<GtkAiViewHost>(parts);
}

WebKitWebView* find_ai_view(AiViewHost* host, const std::string& label) {
    auto* gtk_host = dynamic_cast<GtkAiViewHost*>(host);
    return gtk_host ? gtk_host->find(label) : nullptr;
}

}  // namespace pellora
