#include "platform/messagebox.h"

#include <cstdio>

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
