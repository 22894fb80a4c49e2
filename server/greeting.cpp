#include "server/greeting.h"

char greetingLines[kGreetingLines][kGreetingLineLength + 1];
int16_t greetingCount = 0;
