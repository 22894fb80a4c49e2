/*
 * Asks the X server by name for the lock indicators; where that is not built in or there is no X11
 * display, the result keeps its defaults, all off.
 */
#include "ui/keystate.h"

#include <QGuiApplication>

#if LODAN_X11_INDICATORS
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

LockKeys QueryLockKeys() {
    LockKeys keys;
#if LODAN_X11_INDICATORS
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return keys;
    struct Named {
        const char* name;
        bool LockKeys::*state;
    };
    const Named named[] = {
        {"Caps Lock", &LockKeys::caps}, {"Num Lock", &LockKeys::num}, {"Scroll Lock", &LockKeys::scroll}};
    static Display* atomsOf = nullptr;
    static Atom atoms[3];
    // Atoms belong to one X server, so they are looked up again only when the display changes.
    if (atomsOf != display) {
        for (int i = 0; i < 3; ++i) atoms[i] = XInternAtom(display, named[i].name, True);
        atomsOf = display;
    }
    for (int i = 0; i < 3; ++i) {
        Bool on = False;
        // The True passed to XInternAtom makes it return None for a name the server does not know;
        // such an indicator stays off.
        if (atoms[i] != None && XkbGetNamedIndicator(display, atoms[i], nullptr, &on, nullptr, nullptr))
            keys.*named[i].state = on;
    }
#endif
    return keys;
}
