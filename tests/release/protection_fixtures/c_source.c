/* A C source of a protections' fixture (protections_fixture.cpp), whose one
 * function holds a stack buffer and has its canary taken away. */
#include <stdio.h>

int FormatLengthInC(int value);

#pragma GCC push_options
#pragma GCC optimize("no-stack-protector")
int FormatLengthInC(int value) {
    char text[32];
    return snprintf(text, sizeof text, "%d", value);
}
#pragma GCC pop_options
