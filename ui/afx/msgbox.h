// Message boxes of the window: the real box behind MessageBox() of the
// server library, and the framework's own prompts (data exchange limits,
// file dialog checks), captioned with the application's title.
#pragma once
#include <QString>

#include "platform/framework.h"

constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;

// Modal box with an OK button and the icon of style; no owner window, so it
// stays up whatever else opens or closes.  Returns 1 (OK).  Suitable for
// SetMessageBoxHandler.
int ShowMessageBox(const char* text, const char* caption, unsigned style);

// A framework prompt over the active window, captioned with the title below.
int AfxMessageBox(const QString& text, unsigned style);
void SetApplicationTitle(const QString& title);
const QString& ApplicationTitle();
