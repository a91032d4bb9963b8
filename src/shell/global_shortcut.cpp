/*
 * Turns presses of the global shortcut into show-or-hide toggles of the main window, and keeps the
 * window service's live registration in step with the stored shortcut. Chord presses pass through
 * handle_chord, which lets one toggle through per hold, while side-button presses go straight to
 * handle_trigger. restore installs both handlers and registers the stored shortcut.
 * register_shortcut, clear and set_recording change the live registration under change_lock_
 * before the stored setting is touched.
 */
#include "shell/global_shortcut.h"

#include "config/settings_store.h"
#include "platform/main_window_control.h"
#include "platform/native_events.h"
#include "platform/worker_pool.h"
#include "shell/main_window_access.h"
#include "shell/shortcut_text.h"
#include "shell/window_visibility.h"

namespace pellora {

void GlobalShortcut::handle_trigger(AppHandle& app) {
    // Checked on the calling thread, so a press during a recording never reaches the worker pool.
    if (recording_) return;
    (void)workers_.submit([this, &app] {
        std::lock_guard lock(toggle_lock_);
        auto shown = toggle_main_window(app, settings_);
        // Focus goes to the current AI view only when the toggle succeeded and left the window
        // shown; a hide or a failed toggle emits nothing.
        if (shown.ok() && shown.value()) app.emit(focus_current_ai_event, nullptr);
    });
}

void GlobalShortcut::handle_chord(AppHandle& app, ShortcutState state) {
    if (state == ShortcutState::Released) {
        pressed_.store(false);
        return;
    }
    // exchange returns the old value, so only the first press event of a hold gets past here,
    // until Released clears the flag.
    if (pressed_.exchange(true)) return;
    handle_trigger(app);
}

Status GlobalShortcut::restore(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    control.value()->set_shortcut_handlers([this, &app](ShortcutState state) { handle_chord(app, state); },
                                           [this, &app] { handle_trigger(app); });
    return register_stored(*control.value());
}

Status GlobalShortcut::register_stored(MainWindowControl& control) {
    const AppConfig config = settings_.load();
    // No stored shortcut, or one that no longer validates, registers nothing and still succeeds.
    if (!config.shortcut) return {};
    const std::string shortcut = trim_shortcut_text(*config.shortcut);
    if (!is_valid_shortcut(shortcut)) return {};
    switch (classify_shortcut(shortcut)) {
        case ShortcutKind::Mouse4: return control.set_mouse_shortcut_button(4);
        case ShortcutKind::Mouse5: return control.set_mouse_shortcut_button(5);
        case ShortcutKind::Keyboard: break;
    }
    auto chord = parse_key_chord(shortcut);
    RETURN_IF_ERROR(chord);
    RETURN_IF_ERROR(control.set_mouse_shortcut_button(0));
    return control.register_key_chord(chord.value());
}

Status GlobalShortcut::register_shortcut(AppHandle& app, std::string_view shortcut) {
    const std::string trimmed = trim_shortcut_text(shortcut);
    // Validation and parsing run before the lock and before any unregistering, so bad input leaves
    // the live shortcut as it was.
    if (!is_valid_shortcut(trimmed)) return Error{"快捷键需要至少一个修饰键和一个按键"};
    const ShortcutKind kind = classify_shortcut(trimmed);
    std::optional<KeyChord> chord;
    if (kind == ShortcutKind::Keyboard) {
        auto parsed = parse_key_chord(trimmed);
        RETURN_IF_ERROR(parsed);
        chord = std::move(parsed).value();
    }
    auto control = main_window(app);
    RETURN_IF_ERROR(control);

    std::lock_guard lock(change_lock_);
    // Every chord is let go first, whatever kind the new shortcut is, so an old chord never stays
    // live beside a new side button.
    RETURN_IF_ERROR(control.value()->unregister_key_chords());
    std::string stored = trimmed;
    if (kind == ShortcutKind::Keyboard) {
        RETURN_IF_ERROR(control.value()->register_key_chord(*chord));
        (void)control.value()->set_mouse_shortcut_button(0);
    } else {
        const bool first = kind == ShortcutKind::Mouse4;
        RETURN_IF_ERROR(control.value()->set_mouse_shortcut_button(first ? 4 : 5));
        // A side button is stored under its canonical name, whatever spelling the user typed.
        stored = first ? "Mouse4" : "Mouse5";
    }
    return discard_value(store_shortcut(settings_, std::move(stored)));
}

Status GlobalShortcut::clear(AppHandle& app) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    std::lock_guard lock(change_lock_);
    RETURN_IF_ERROR(control.value()->unregister_key_chords());
    (void)control.value()->set_mouse_shortcut_button(0);
    // Both kinds are turned off before the stored setting is removed; the button call's result is
    // ignored.
    return discard_value(clear_stored_shortcut(settings_));
}

Status GlobalShortcut::set_recording(AppHandle& app, bool recording) {
    auto control = main_window(app);
    RETURN_IF_ERROR(control);
    std::lock_guard lock(change_lock_);
    recording_ = recording;
    if (recording) {
        // The grab would take the chord's keys from the page before the recorder sees them.
        RETURN_IF_ERROR(control.value()->unregister_key_chords());
        return control.value()->set_mouse_shortcut_button(0);
    }
    // Ending a recording registers again from the stored setting, not from anything pressed while
    // recording.
    RETURN_IF_ERROR(control.value()->unregister_key_chords());
    return register_stored(*control.value());
}

}  // namespace pellora
