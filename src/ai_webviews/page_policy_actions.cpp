/*
 * Builds the page policy of an AI view. Each hook parses the address it gets, classifies it with
 * the navigation rules, and then does one of these: lets the engine go on, refuses, hands the
 * address to the desktop, or opens a sign-in pop-up or a one-pixel link relay window. Window
 * changes are submitted as tasks to the worker pool, so they run after the engine's request
 * returns. A pop-up's hooks and tasks share one opener_navigated flag, so the view is sent back to
 * its start address at most once while the flag stays set; a failed attempt resets it.
 */
#include "ai_webviews/page_policy_actions.h"

#include <iostream>
#include <optional>

#include "ai_webviews/ai_view_labels.h"
#include "ai_webviews/desktop_handoff.h"
#include "ai_webviews/download_overlay.h"
#include "ai_webviews/navigation_classes.h"
#include "ai_webviews/page_scripts.h"
#include "platform/ai_view_host.h"
#include "platform/transfer_registry.h"
#include "platform/worker_pool.h"
#include "shell/popup_geometry.h"

namespace pellora {
namespace {

constexpr const char* popup_title = "Pellora Login";
constexpr const char* relay_title = "Pellora Link";

// An empty address is read as about:blank, so a new window that has no address yet still parses
// instead of failing.
Result<ParsedUrl> parse_target(const std::string& address) {
    return parse_url(address.empty() ? "about:blank" : address);
}

// May return null when no view host exists, and every caller here checks for that before use.
AiViewHost* views(AppHandle& app) { return app.ai_views(); }

// Sends view `label` to `url` in a task: a window change from inside the engine's request is left until after it.
// A view that is gone, or a navigation that fails, leaves the address to the desktop.
void navigate_view_later(AppHandle& app, PageServices services, const std::string& label, const std::string& url,
                         const GestureTicket& gesture, const char* failure_prefix) {
    (void)services.workers.submit([&app, services, label, url, gesture, failure_prefix] {
        AiViewHost* host = views(app);
        // The label is looked up inside the task because the view may have closed between the
        // engine's request and the task's run.
        if (host == nullptr || !host->has_view(label)) {
            hand_to_desktop(services.transfers, url, gesture, services.tell_user);
            return;
        }
        if (Status navigated = host->navigate_view(label, url); !navigated) {
            std::cerr << failure_prefix << navigated.error() << std::endl;
            hand_to_desktop(services.transfers, url, gesture, services.tell_user);
        }
    });
}

// Closing also waits for a task; a label that is already gone is skipped, and the result of the
// close is ignored.
void close_window_later(AppHandle& app, WorkerPool& workers, const std::string& label) {
    (void)workers.submit([&app, label] {
        if (AiViewHost* host = views(app); host && host->has_view(label)) (void)host->close_view(label);
    });
}

// The address a navigation goes to; one that does not parse goes nowhere, with a line on standard error.
std::optional<ParsedUrl> navigation_target(const std::string& address) {
    auto target = parse_target(address);
    if (target) return std::move(target).value();
    std::cerr << "打开外部链接失败：" << target.error() << std::endl;
    return std::nullopt;
}

// Turns a classification into the engine's yes or no. Only Load goes on. HandToDesktop passes the
// address and the press to the desktop and then refuses. Refuse and MoveToView just stop; the
// sign-in window's own hook does the move itself.
bool allow_classified_navigation(const PageServices& services, NavigationClass kind, const ParsedUrl& target,
                                 const GestureTicket& gesture) {
    switch (kind) {
        case NavigationClass::Load: return true;
        case NavigationClass::HandToDesktop:
            hand_to_desktop(services.transfers, target.text, gesture, services.tell_user);
            return false;
        case NavigationClass::Refuse:
        case NavigationClass::MoveToView: return false;
    }
    // Reached only for a value outside the enum's four names, which is refused.
    return false;
}

// The view's own navigation hook: an address that does not parse stops, and otherwise the site
// rules for this stage decide.
bool allow_site_navigation(const PageServices& services, const ParsedUrl& start, const std::string& address,
                           NavigationStage stage, const GestureTicket& gesture) {
    auto target = navigation_target(address);
    if (!target) return false;
    return allow_classified_navigation(services, classify_navigation(start, *target, stage), *target, gesture);
}

// Printing answers the user only: the press behind it is spent.
bool allow_print(const GestureTicket& gesture) {
    if (gesture.take(GestureUse::Print)) return true;
    std::cerr << "已忽略网页的打印请求：没有对应的用户操作" << std::endl;
    return false;
}

// A file or a colour goes to the page only when the user asked for the chooser in the site's own page.
bool allow_chooser(const GestureTicket& gesture) {
    if (gesture.take(GestureUse::Chooser)) return true;
    std::cerr << "已忽略网页打开选择框的请求：没有对应的用户操作" << std::endl;
    return false;
}

// The relay is a 1×1 window handed to a page that opens a blank window and gives it an address
// later. Its hooks send the first web address to the desktop and then close the relay.
std::shared_ptr<ExtraWindowSpec> create_link_relay(AppHandle& app, const ViewHookContext& context) {
    auto relay = std::make_shared<ExtraWindowSpec>();
    relay->kind = ExtraWindowSpec::Kind::LinkRelay;
    relay->label = link_relay_label_of(context.label);
    relay->title = relay_title;
    relay->width = relay->height = 1;
    const std::string label = relay->label;
    relay->policy.allow_navigation = [&app, services = context.services, label](
                                         const std::string& address, NavigationStage, const GestureTicket& gesture) {
        auto target = parse_target(address);
        // about: documents, such as the blank page the window starts on, load so the page can
        // write into the window.
        if (target && target->scheme == "about") return true;
        // The page gave the blank window its real address: that address leaves, and the relay has done its job.
        if (target && is_web_scheme(target->scheme)) {
            hand_to_desktop(services.transfers, target->text, gesture, services.tell_user);
        } else {
            // A scheme that is not web, or an address that does not parse, goes nowhere; the relay
            // still closes below.
            std::cerr << "打开外部链接失败："
                      << (target ? "不交给系统打开的地址类型 " + target->scheme : target.error()) << std::endl;
        }
        // Every address that is not about:, whether handed on or not, ends the relay, through a
        // task because this runs inside the engine's request.
        close_window_later(app, services.workers, label);
        return false;
    };
    relay->policy.new_window = [&app, services = context.services, label](
                                   const std::string& address,
                                   const GestureTicket& gesture) -> std::shared_ptr<ExtraWindowSpec> {
        // A window opened from the relay is never created. A web address goes to the desktop,
        // anything else is dropped, and the relay closes either way.
        auto target = parse_target(address);
        if (target && is_web_scheme(target->scheme))
            hand_to_desktop(services.transfers, target->text, gesture, services.tell_user);
        close_window_later(app, services.workers, label);
        return nullptr;
    };
    // The relay never prints or opens a chooser, whatever the press.
    relay->policy.allow_print = [](const GestureTicket&) { return false; };
    relay->policy.allow_chooser = [](const GestureTicket&) { return false; };
    return relay;
}

// Another page of the site's family, which the site could load into the sign-in window it opened: it goes to the
// view instead, and the window, which would have looked like a sign-in, closes.
void move_to_view_later(AppHandle& app, const ViewHookContext& context, const std::string& popup_label,
                        const std::shared_ptr<std::atomic<bool>>& opener_navigated, const ParsedUrl& page) {
    std::cerr << "登录窗口只显示登录页面，已改在网站视图中打开：" << page.host << std::endl;
    (void)context.services.workers.submit([&app, context, popup_label, opener_navigated, address = page.text] {
        AiViewHost* host = views(app);
        if (host == nullptr) return;
        // The flag is set before the view moves, so the pop-up's closed hook, which runs when the
        // pop-up closes below, does not send the view back to its start address over the page just
        // loaded.
        opener_navigated->store(true);
        if (host->has_view(context.label)) {
            // The view is focused only when the navigation succeeded; the pop-up closes in either
            // case.
            if (Status sent = host->navigate_view(context.label, address); sent) (void)host->focus_view(context.label);
        }
        if (host->has_view(popup_label)) (void)host->close_view(popup_label);
    });
}

// Runs after each finished load in the pop-up, with the address of the loaded document.
void inspect_auth_popup_page(AppHandle& app, const ViewHookContext& context, const std::string& popup_label,
                             const std::shared_ptr<std::atomic<bool>>& opener_navigated, const std::string& address) {
    auto page = parse_url(address);
    if (!page) return;
    // The recovery script runs in the page's own world, and a failure to start it is only logged;
    // the return-page check below still runs.
    if (needs_google_sign_in_recovery(context.start_url, page.value())) {
        if (AiViewHost* host = views(app)) {
            if (Status started =
                    host->run_script(popup_label, google_oauth_recovery_script(context.start_url), ScriptWorld::Page);
                !started)
                std::cerr << "failed to inspect Google OAuth terminal page: " << started.error() << std::endl;
        }
    }
    // Only the site's return page goes on from here; any other page leaves the pop-up as it is.
    if (!is_auth_return_url(context.start_url, page.value())) return;
    (void)context.services.workers.submit([&app, context, popup_label, opener_navigated] {
        AiViewHost* host = views(app);
        if (host == nullptr) return;
        // With the opener gone there is nothing to return to, so only the pop-up closes.
        if (!host->has_view(context.label)) {
            (void)host->close_view(popup_label);
            return;
        }
        (void)navigate_opener_once(app, context, popup_label, *opener_navigated);
    });
}

Result<std::shared_ptr<ExtraWindowSpec>> create_auth_popup(AppHandle& app, const ViewHookContext& context) {
    if (context.proxy_url) {
        // The pop-up rides on the view's own browsing context, proxy included, but a proxy address that does
        // not parse still means no pop-up.
        auto proxy = parse_url(*context.proxy_url);
        RETURN_IF_ERROR(proxy);
    }
    auto popup = std::make_shared<ExtraWindowSpec>();
    popup->kind = ExtraWindowSpec::Kind::AuthPopup;
    popup->label = auth_popup_label_of(context.label);
    popup->title = popup_title;
    // The default size is 480×720 and the minimum is 360×520. place hands these copies, with the
    // saved size, the position and the monitors, to auth_popup_frame.
    popup->width = 480;
    popup->height = 720;
    popup->min_width = 360;
    popup->min_height = 520;
    popup->place = [width = popup->width, height = popup->height, min_width = popup->min_width,
                    min_height = popup->min_height](std::optional<ScreenRect> size, std::optional<ScreenRect> position,
                                                    const std::vector<ScreenMonitor>& monitors) {
        return auth_popup_frame(size, position, monitors, width, height, min_width, min_height);
    };
    // A shared_ptr keeps the flag alive as long as any hook or queued task of this pop-up still
    // holds it.
    auto opener_navigated = std::make_shared<std::atomic<bool>>(false);
    const std::string label = popup->label;
    popup->policy.allow_navigation = [&app, context, label, opener_navigated](const std::string& address,
                                                                              NavigationStage stage,
                                                                              const GestureTicket& gesture) {
        auto target = navigation_target(address);
        if (!target) return false;
        // Anything but MoveToView follows the common rules, including the hand-off to the desktop.
        const NavigationClass kind = classify_sign_in_window_navigation(context.start_url, *target, stage);
        if (kind != NavigationClass::MoveToView)
            return allow_classified_navigation(context.services, kind, *target, gesture);
        move_to_view_later(app, context, label, opener_navigated, *target);
        return false;
    };
    popup->policy.new_window = [&app, context, label](
                                   const std::string& address,
                                   const GestureTicket& gesture) -> std::shared_ptr<ExtraWindowSpec> {
        auto target = parse_target(address);
        // An address that does not parse is handed to the desktop as its raw text.
        if (!target || is_external_target(context.start_url, target.value())) {
            hand_to_desktop(context.services.transfers, address, gesture, context.services.tell_user);
            return nullptr;
        }
        // A pop-up never opens further windows: it follows the address itself.
        navigate_view_later(app, context.services, label, target->text, gesture,
                            "failed to navigate nested AI auth popup: ");
        // The nested request is answered with no window; the pop-up itself navigates in a task.
        return nullptr;
    };
    popup->policy.allow_print = allow_print;
    popup->policy.allow_chooser = allow_chooser;
    // Whatever the window's document becomes (about:blank, a page the site sends it to, a document its opener
    // writes), it shows a sign-in page or the site's return page, or it goes.
    popup->page_at = [start = context.start_url](const std::string& address) {
        auto page = parse_target(address);
        // An address that does not parse closes the window.
        return page ? sign_in_window_page(start, page.value()) : PopupPage::Close;
    };
    popup->load_finished = [&app, context, label, opener_navigated](const std::string& address) {
        inspect_auth_popup_page(app, context, label, opener_navigated, address);
    };
    // When the pop-up closes before the view was sent back, the view returns to its start address.
    // The task skips this when the view is gone, and its result is ignored.
    popup->closed = [&app, context, opener_navigated] {
        (void)context.services.workers.submit([&app, context, opener_navigated] {
            AiViewHost* host = views(app);
            if (host == nullptr || !host->has_view(context.label)) return;
            (void)navigate_opener_once_on_close(app, context, *opener_navigated);
        });
    };
    return popup;
}

std::shared_ptr<ExtraWindowSpec> handle_ai_new_window(AppHandle& app, const ViewHookContext& context,
                                                      const std::string& address, const GestureTicket& gesture) {
    // Whatever the window would be, it answers the user's own press in the top-level page, or it is not opened.
    if (!gesture.has_press()) {
        // A request with no press is logged and dropped, and nothing goes to the desktop.
        std::cerr << "已忽略网页打开的窗口：没有对应的用户操作" << std::endl;
        return nullptr;
    }
    auto target = parse_target(address);
    // An unparsable address is still handed to the desktop, as its raw text.
    if (!target) {
        hand_to_desktop(context.services.transfers, address, gesture, context.services.tell_user);
        return nullptr;
    }
    switch (classify_new_window(context.start_url, target.value())) {
        case NewWindowClass::AuthPopup: {
            auto popup = create_auth_popup(app, context);
            // The pop-up fails only on a proxy address that does not parse. In that case the
            // sign-in address loads in the view itself.
            if (popup) return popup.value();
            std::cerr << "failed to create AI auth popup: " << popup.error() << std::endl;
            navigate_view_later(app, context.services, context.label, target->text, gesture,
                                "failed to fallback auth navigation in webview: ");
            return nullptr;
        }
        case NewWindowClass::LinkRelay: return create_link_relay(app, context);
        case NewWindowClass::SystemBrowser:
            hand_to_desktop(context.services.transfers, target->text, gesture, context.services.tell_user);
            return nullptr;
        case NewWindowClass::NavigateInView:
            navigate_view_later(app, context.services, context.label, target->text, gesture,
                                "failed to navigate AI new window in webview: ");
            return nullptr;
    }
    // Reached only for a value outside the enum's names: no window.
    return nullptr;
}

}  // namespace

// The app and the overlay card handler are captured by reference, so they must outlive the policy.
// allow_navigation copies the services and the start address, and new_window copies the whole
// context.
PagePolicy ai_view_page_policy(AppHandle& app, const ViewHookContext& context) {
    PagePolicy policy;
    policy.allow_navigation = [services = context.services, start = context.start_url](
                                  const std::string& address, NavigationStage stage, const GestureTicket& gesture) {
        return allow_site_navigation(services, start, address, stage, gesture);
    };
    policy.new_window = [&app, context](const std::string& address, const GestureTicket& gesture) {
        return handle_ai_new_window(app, context, address, gesture);
    };
    policy.allow_print = allow_print;
    policy.allow_chooser = allow_chooser;
    policy.overlay_message = [&app, &cards = context.services.cards, label = context.label](std::string_view message) {
        cards.handle_overlay_message(app, label, message);
    };
    return policy;
}

// Only the caller that flips the flag from false to true navigates and focuses. If either step
// fails, the flag goes back to false and the error is returned without closing the pop-up. On
// success, or when the flag was already true, the pop-up closes.
Status navigate_opener_once(AppHandle& app, const ViewHookContext& context, const std::string& popup_label,
                            std::atomic<bool>& opener_navigated) {
    AiViewHost* host = views(app);
    if (host == nullptr) return Error{"AI WebView 不可用"};
    bool expected = false;
    // For example, the return page loads, the flag goes false to true, the view navigates, and the
    // pop-up closes; a later closed hook then finds true and does nothing.
    if (opener_navigated.compare_exchange_strong(expected, true)) {
        Status sent = host->navigate_view(context.label, context.start_url.text);
        if (sent) sent = host->focus_view(context.label);
        if (!sent) {
            opener_navigated.store(false, std::memory_order_release);
            return sent;
        }
    }
    return host->close_view(popup_label);
}

// Does the same as navigate_opener_once but never closes the pop-up, since it is already closing.
// It returns false when the flag was already set, true after navigating and focusing, and
// otherwise the error, after resetting the flag.
Result<bool> navigate_opener_once_on_close(AppHandle& app, const ViewHookContext& context,
                                           std::atomic<bool>& opener_navigated) {
    AiViewHost* host = views(app);
    if (host == nullptr) return Error{"AI WebView 不可用"};
    bool expected = false;
    if (!opener_navigated.compare_exchange_strong(expected, true)) return false;
    Status sent = host->navigate_view(context.label, context.start_url.text);
    if (sent) sent = host->focus_view(context.label);
    if (!sent) {
        opener_navigated.store(false, std::memory_order_release);
        return std::move(sent).take_error();
    }
    return true;
}

}  // namespace pellora
