#include "platform/framework.h"

#include <cstdio>

#include "platform/profile.h"

CWnd::~CWnd() {
    if (m_hWnd) msgloop::UnregisterWindow(m_hWnd);
}

bool CWnd::Create() {
    if (!m_hWnd) m_hWnd = msgloop::RegisterWindow(this);
    if (OnCreate() == -1) {
        msgloop::UnregisterWindow(m_hWnd);
        m_hWnd = 0;
        return false;
    }
    return true;
}

void CWnd::DestroyWindow() {
    if (!m_hWnd) return;
    OnDestroy();
    msgloop::UnregisterWindow(m_hWnd);
    m_hWnd = 0;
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

namespace {

int StandardErrorBox(const char* text, const char* caption, unsigned) {
    fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
    fflush(stderr);
    return 1;
}

MessageBoxHandler boxHandler = StandardErrorBox;

} // namespace

int MessageBox(const char* text, const char* caption, unsigned style) {
    return boxHandler(text, caption, style);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    boxHandler = handler ? handler : StandardErrorBox;
}
