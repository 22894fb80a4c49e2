/*
 * Ties a window object's life to its handle in the calling thread's message loop, and forwards the
 * profile helpers with the profile file's name added.
 */
#include "platform/framework.h"

#include "platform/profile.h"

CWnd::~CWnd() {
    // OnDestroy is not run here; only DestroyWindow calls it.
    if (hwnd) msgloop::UnregisterWindow(hwnd);
}

bool CWnd::Create() {
    if (!hwnd) hwnd = msgloop::RegisterWindow(this);
    // The handle is registered first, so OnCreate can already set timers on it; a result of -1
    // takes it back without running OnDestroy.
    if (OnCreate() == -1) {
        msgloop::UnregisterWindow(hwnd);
        hwnd = 0;
        return false;
    }
    return true;
}

void CWnd::DestroyWindow() {
    if (!hwnd) return;
    OnDestroy();
    msgloop::UnregisterWindow(hwnd);
    hwnd = 0;
}

int CWinApp::GetProfileInt(const char* section, const char* key, int def) {
    return GetPrivateProfileInt(section, key, def, ProfileFileName());
}

bool CWinApp::WriteProfileInt(const char* section, const char* key, int value) {
    return WritePrivateProfileInt(section, key, value, ProfileFileName());
}

unsigned CWinApp::GetProfileString(const char* section, const char* key, const char* def,
                                   char* buffer, unsigned size) {
    return GetPrivateProfileString(section, key, def, buffer, size, ProfileFileName());
}

bool CWinApp::WriteProfileString(const char* section, const char* key, const char* value) {
    return WritePrivateProfileString(section, key, value, ProfileFileName());
}
