/*
 * Decides from environment variables alone whether a window can be opened; no connection to a
 * display is tried. DisplayAvailable walks the entries of QT_QPA_PLATFORM until one is usable, or
 * looks for a display variable when that list is unset or empty.
 */
#include "ui/display.h"

#include <cstdlib>
#include <string>

namespace {

bool Named(const char* variable) {
    const char* value = getenv(variable);
    return value && *value;
}

const char* const kNeedNoDisplay[] = {"offscreen", "minimal", "minimalegl", "vnc",
                                      "linuxfb", "eglfs", "vkkhrdisplay"};

// One entry of QT_QPA_PLATFORM ("name" or "name:options").
bool PlatformAvailable(const std::string& entry) {
    std::string name = entry.substr(0, entry.find(':'));
    for (const char* p : kNeedNoDisplay)
        if (name == p) return true;
    if (name == "xcb") return Named("DISPLAY");
    // A prefix match, so "wayland-egl" counts too.
    if (name.rfind("wayland", 0) == 0) return Named("WAYLAND_DISPLAY");
    return false;
}

} // namespace

bool DisplayAvailable() {
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
    // A list separated by ';' is tried in order.
    std::string list = platform;
    size_t start = 0;
    // With no DISPLAY set, "xcb;offscreen" fails on xcb and succeeds on offscreen. After the last
    // entry start is size + 1, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (PlatformAvailable(list.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}
