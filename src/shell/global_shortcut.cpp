#include "shell/global_shortcut.h"

#include <atomic>
#include <mutex>

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "platform/shortcut_text.h"
#include "platform/worker_pool.h"
#include "shell/event_names.h"
#include "shell/main_window_access.h"
#include "shell/window_visibility.h"

namespace pellora {
namespace {

// Set while a key chord is held down; a held chord repeats its press, and only the first one toggles.
std::atomic<bool> shortcut_pressed{false};

// Serialises every change of the global shortcut from the unregistering to the store, so two overlapping
// changes cannot leave config.json naming another shortcut than the one that is live.
std::mutex shortcut_change_lock;

// One toggle at a time: each one decides from the state the one before it left.
std::mutex toggle_lock;

// Called on the main thread. The toggle reads config.json and may save it, so it runs on a worker; the window
// controls it uses carry their own work to the main thread.
void handle_shortcut_trigger(AppHandle& app) {
    (void)worker_pool().submit([&app] {
        std::lock_guard lock(toggle_lock);
        auto shown = toggle_main_window(app);
        if (shown.ok() && shown.value()) app.emit(focus_current_ai_event, nullptr);
    });
}

void global_shortcut_handler(AppHandle& app, ShortcutState state) {
    if (state == ShortcutState::Released) {
        shortcut_pressed.store(false);
        return;
    }
    if (shortcut_pressed.exchange(true)) return;
    handle_shortcut_trigger(app);
}

}  // namespace

Status restore_global_shortcut(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    control.value()->set_shortcut_handlers([&app](ShortcutState state) { global_shortcut_handler(app, state); },
                                           [&app] { handle_shortcut_trigger(app); });
    const AppConfig config = load_config();
    if (!config.shortcut) return {};
    const std::string shortcut = trim_shortcut_text(*config.shortcut);
    if (!is_valid_shortcut(shortcut)) return {};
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
    if (Status released = control.value()->unregister_key_chords(); !released) return released;
    std::string stored = trimmed;
    if (kind == ShortcutKind::Keyboard) {
        if (Status registered = control.value()->register_key_chord(*chord); !registered) return registered;
        (void)control.value()->set_mouse_shortcut_button(0);
    } else {
        const bool first = kind == ShortcutKind::Mouse4;
        if (Status chosen = control.value()->set_mouse_shortcut_button(first ? 4 : 5); !chosen) return chosen;
        stored = first ? "Mouse4" : "Mouse5";
    }
    return discard_value(store_shortcut(std::move(stored)));
}

Status clear_shortcut(AppHandle& app) {
    auto control = main_window(app);
    if (!control) return std::move(control).take_error();
    std::lock_guard lock(shortcut_change_lock);
    if (Status released = control.value()->unregister_key_chords(); !released) return released;
    (void)control.value()->set_mouse_shortcut_button(0);
    return discard_value(clear_stored_shortcut());
}

}  // namespace pellora
