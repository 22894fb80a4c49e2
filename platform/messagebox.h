// The operator's message boxes.  Headless (the default), caption and text go
// to standard error; the operator window installs a real box.
#pragma once

// Message box styles used by the program.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONHAND = 0x10;

// Shows a modal message box; the style's button is the answer.
using MessageBoxHandler = int (*)(const char* text, const char* caption, unsigned style);
int MessageBox(const char* text, const char* caption, unsigned style);
void SetMessageBoxHandler(MessageBoxHandler handler);
