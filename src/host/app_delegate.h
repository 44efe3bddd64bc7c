#pragma once

// The application delegate: the two questions the desktop asks of the program.
class AppDelegate {
public:
    AppDelegate() = default;

    // The host ends when its last window has closed.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // Asked by the desktop about restorable state; it has no effect on Linux.
    static bool applicationSupportsSecureRestorableState() { return true; }
};
