// Whether the window can be shown: an X or Wayland display is named, or Qt is
// told to use a platform that needs none (offscreen, minimal, VNC, frame
// buffer, EGL full screen).
#pragma once

bool DisplayAvailable();
