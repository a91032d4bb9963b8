/*
 * Drives the main window through the MainWindowControl held by the application handle: placement,
 * edge docking, snapshots, visibility, maximising, pinning, the tray and the global shortcut. Each
 * public routine looks the control up first and returns the first failing step's error, skipping
 * the steps after it. Settings are written through the store_* calls only after the window change
 * succeeded. Shortcut changes share one mutex, and key presses pass an atomic press guard before
 * toggling the window.
 */
#include "commands/window_shell.h"

#include <atomic>
#include <mutex>

#include "commands/window_placement.h"
#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "platform/shortcut_text.h"

namespace pellora {
namespace {

// Errors for a missing window control and for a window that reports no current monitor.
constexpr const char* no_window_text = "主窗口不可用";
constexpr const char* no_monitor_text = "显示器不可用";

// Set while a key chord is held down; a held chord repeats its press, and only the first one toggles.
std::atomic<bool> shortcut_pressed{false};

// Serialises every change of the global shortcut from the unregistering to the store, so two overlapping
// changes cannot leave config.json naming another shortcut than the one that is live.
std::mutex shortcut_change_lock;

// A null control means no main window, answered with the no-window error.
Result<MainWindowControl*> main_window(AppHandle& app) {
    MainWindowControl* control = app.window_control();
    if (control == nullptr) return Error{no_window_text};
    return control;
}

// Callers need only whether saving worked, so the returned config is dropped and an error is
// passed on unchanged.
Status drop_value(Result<AppConfig> saved) {
    if (!saved) return std::move(saved).take_error();
    return {};
}

// focus-current-ai is emitted only when the toggle left the window shown; a minimise or a failure
// emits nothing.
void handle_shortcut_trigger(AppHandle& app) {
    auto shown = toggle_main_window(app);
    if (shown.ok() && shown.value()) app.emit("focus-current-ai", nullptr);
}

// exchange returns the old flag, so only the first press after a release toggles: press, repeat,
// repeat, release gives one toggle.
void global_shortcut_handler(AppHandle& app, ShortcutState state) {
    if (state == ShortcutState::Released) {
        shortcut_pressed.store(false);
        return;
    }
    if (shortcut_pressed.exchange(true)) return;
    handle_shortcut_trigger(app);
}

}  // namespace

// Size is applied before position and the pin last; a failing step leaves the earlier ones
// applied.
Status restore_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    const AppConfig config = load_config();
    auto monitors = control.value()->monitors();
    if (!monitors) return std::move(monitors).take_error();
    const RestoredPlacement placement = compute_window_placement(config.window, monitors.value());
    if (Status sized = control.value()->set_outer_size(placement.width, placement.height); !sized) return sized;
    if (Status moved = control.value()->set_outer_position(placement.x, placement.y); !moved) return moved;
    return control.value()->set_always_on_top(placement.pinned);
}

// Moves the window to the position computed from its frame and monitor, then stores that position,
// the size, the monitor's name, the edge and the hidden flag. Nothing is stored when the move
// fails, and having no current monitor is an error here.
Status dock_to_edge(AppHandle& app, bool right, bool hidden) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto frame = control.value()->outer_frame();
    if (!frame) return std::move(frame).take_error();
    auto monitor = control.value()->current_monitor();
    if (!monitor) return std::move(monitor).take_error();
    if (!monitor.value()) return Error{no_monitor_text};
    const DockPosition position =
        compute_dock_position(*monitor.value(), frame->width, frame->height, right, hidden);
    if (Status moved = control.value()->set_outer_position(position.x, position.y); !moved) return moved;
    return drop_value(store_docked_window(
        WindowPlacement{position.x, position.y, frame->width, frame->height, monitor.value()->name},
        right ? DockEdge::Right : DockEdge::Left, hidden));
}

Status save_window_state_snapshot(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto maximized = control.value()->is_maximized();
    if (!maximized) return std::move(maximized).take_error();
    auto pinned = control.value()->is_always_on_top();
    if (!pinned) return std::move(pinned).take_error();
    // The geometry of a maximised window is the monitor's, not the user's: it is never stored.
    if (maximized.value()) return drop_value(store_window_pinned(pinned.value()));
    auto frame = control.value()->outer_frame();
    if (!frame) return std::move(frame).take_error();
    auto monitor = control.value()->current_monitor();
    if (!monitor) return std::move(monitor).take_error();
    // Unlike docking, having no current monitor is not an error: the snapshot is stored without a
    // monitor name.
    std::optional<std::string> monitor_name = monitor.value() ? monitor.value()->name : std::nullopt;
    return drop_value(store_window_snapshot(
        WindowPlacement{frame->x, frame->y, frame->width, frame->height, std::move(monitor_name)}, pinned.value()));
}

// Focus and raise are both tried; either succeeding is enough, and the focus error is returned
// only when both fail.
Status bring_window_to_front(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    if (Status shown = control.value()->show(); !shown) return shown;
    if (Status restored = control.value()->unminimize(); !restored) return restored;
    Status focused = control.value()->focus();
    Status raised = control.value()->raise_to_front();
    if (focused.ok() || raised.ok()) return {};
    return focused;
}

Result<bool> toggle_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    const AppConfig config = load_config();
    auto visible = control.value()->is_visible();
    if (!visible) return std::move(visible).take_error();
    auto minimized = control.value()->is_minimized();
    if (!minimized) return std::move(minimized).take_error();
    auto foreground = control.value()->is_in_foreground();
    if (!foreground) return std::move(foreground).take_error();

    // An edge-hidden window is docked shown on its stored edge and brought forward whatever its
    // visibility, answering true.
    if (config.window.edge_hidden) {
        if (Status docked = dock_to_edge(app, is_right_edge(config.window.edge), false); !docked)
            return std::move(docked).take_error();
        if (Status front = bring_window_to_front(app); !front) return std::move(front).take_error();
        return true;
    }
    // Minimised, hidden or not in the foreground all count as not shown; only a visible,
    // unminimised foreground window is minimised, answering false.
    if (minimized.value() || !visible.value() || !foreground.value()) {
        if (Status front = bring_window_to_front(app); !front) return std::move(front).take_error();
        return true;
    }
    if (Status hidden = control.value()->minimize(); !hidden) return std::move(hidden).take_error();
    return false;
}

Status hide_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->hide();
}

Status minimize_main_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->minimize();
}

// Answers the new state: false after restoring, true after maximising.
Result<bool> toggle_maximized(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto maximized = control.value()->is_maximized();
    if (!maximized) return std::move(maximized).take_error();
    if (maximized.value()) {
        if (Status restored = control.value()->unmaximize(); !restored) return std::move(restored).take_error();
        return false;
    }
    if (Status grown = control.value()->maximize(); !grown) return std::move(grown).take_error();
    return true;
}

Result<bool> is_main_window_maximized(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->is_maximized();
}

// On a failed store the window stays changed and the error is returned; on success the answer is
// the flag applied.
Result<bool> apply_always_on_top(AppHandle& app, bool enabled) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    if (Status set = control.value()->set_always_on_top(enabled); !set) return std::move(set).take_error();
    if (Status stored = drop_value(store_window_pinned(enabled)); !stored) return std::move(stored).take_error();
    return enabled;
}

// Inverts the live pin state, not the stored one.
Result<bool> invert_always_on_top(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto pinned = control.value()->is_always_on_top();
    if (!pinned) return std::move(pinned).take_error();
    return apply_always_on_top(app, !pinned.value());
}

// Hides only a visible, unminimised window; otherwise it shows, unminimises and focuses, and here
// a focus failure is the answer.
Status show_or_hide_window(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    auto visible = control.value()->is_visible();
    if (!visible) return std::move(visible).take_error();
    auto minimized = control.value()->is_minimized();
    if (!minimized) return std::move(minimized).take_error();
    if (visible.value() && !minimized.value()) return control.value()->hide();
    if (Status shown = control.value()->show(); !shown) return shown;
    if (Status restored = control.value()->unminimize(); !restored) return restored;
    return control.value()->focus();
}

Status install_resize_hit_test(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    return control.value()->install_resize_zones();
}

// Handlers are installed before the config is read, so they are set even when no valid shortcut is
// stored; that case returns success without registering anything.
Status restore_global_shortcut(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    control.value()->set_shortcut_handlers([&app](ShortcutState state) { global_shortcut_handler(app, state); },
                                           [&app] { handle_shortcut_trigger(app); });
    const AppConfig config = load_config();
    if (!config.shortcut) return {};
    const std::string shortcut = trim_shortcut_text(*config.shortcut);
    if (!is_valid_shortcut(shortcut)) return {};
    // Side buttons 4 and 5 need no parsing; a keyboard chord is parsed, and button 0 is set before
    // it is registered, the value the clearing paths here also set.
    switch (classify_shortcut(shortcut)) {
        case ShortcutKind::Mouse4: return control.value()->set_mouse_shortcut_button(4);
        case ShortcutKind::Mouse5: return control.value()->set_mouse_shortcut_button(5);
        case ShortcutKind::Keyboard: break;
    }
    auto chord = parse_key_chord(shortcut);
    if (!chord) return std::move(chord).take_error();
    if (Status cleared = control.value()->set_mouse_shortcut_button(0); !cleared) return cleared;
    return control.value()->register_key_chord(chord.value());
}

Status build_tray(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    // The handler captures app by reference, so the handle must outlive the tray; the ids here are
    // the ones on_tray_menu_event compares.
    return control.value()->build_tray({{"show_hide", "显示/隐藏"}, {"quit", "退出"}},
                                       [&app](std::string_view id) { on_tray_menu_event(app, id); });
}

// Unknown ids are ignored and window-step failures discarded, so a tray click reports nothing.
void on_tray_menu_event(AppHandle& app, std::string_view id) {
    if (id == "quit") {
        // The web UI asks for confirmation inside the window, so the window must be where the user sees it.
        (void)bring_window_to_front(app);
        app.emit("request-exit-confirmation", nullptr);
    } else if (id == "show_hide") {
        (void)show_or_hide_window(app);
    }
}

// Validation and parsing happen before the lock, so a bad shortcut fails without touching the
// registration or the setting.
Status register_shortcut(AppHandle& app, std::string_view shortcut) {
    const std::string trimmed = trim_shortcut_text(shortcut);
    if (!is_valid_shortcut(trimmed)) return Error{"快捷键需要至少一个修饰键和一个按键"};
    const ShortcutKind kind = classify_shortcut(trimmed);
    std::optional<KeyChord> chord;
    if (kind == ShortcutKind::Keyboard) {
        auto parsed = parse_key_chord(trimmed);
        if (!parsed) return std::move(parsed).take_error();
        chord = std::move(parsed).value();
    }
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();

    std::lock_guard lock(shortcut_change_lock);
    // Chords are released first; if registering the new chord or choosing the button then fails,
    // the old shortcut stays released and the setting is unchanged.
    if (Status released = control.value()->unregister_key_chords(); !released) return released;
    std::string stored = trimmed;
    if (kind == ShortcutKind::Keyboard) {
        if (Status registered = control.value()->register_key_chord(*chord); !registered) return registered;
        (void)control.value()->set_mouse_shortcut_button(0);
    } else {
        const bool first = kind == ShortcutKind::Mouse4;
        if (Status chosen = control.value()->set_mouse_shortcut_button(first ? 4 : 5); !chosen) return chosen;
        // A mouse shortcut is stored as the fixed name Mouse4 or Mouse5 rather than the sent text.
        stored = first ? "Mouse4" : "Mouse5";
    }
    return drop_value(store_shortcut(std::move(stored)));
}

// Shares register_shortcut's lock; a failed side-button reset is ignored, but a failed chord
// release stops before the stored shortcut is cleared.
Status clear_shortcut(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    std::lock_guard lock(shortcut_change_lock);
    if (Status released = control.value()->unregister_key_chords(); !released) return released;
    (void)control.value()->set_mouse_shortcut_button(0);
    return drop_value(clear_stored_shortcut());
}

}  // namespace pellora
