#pragma once

namespace pellora {

// Placement, docking, pinning, visibility, resize zones, global shortcut and tray of the main window.
// Every member is safe from any thread (work is carried to the main thread inside).
class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;
};

}  // namespace pellora
