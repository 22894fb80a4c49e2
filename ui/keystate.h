// The Caps Lock, Num Lock and Scroll Lock states of the keyboard, for the
// status bar's indicators.  Read from the X server's keyboard indicators; off
// where the window system has no way to tell (Wayland, offscreen).
#pragma once

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

LockKeys QueryLockKeys();
