// An object that a command of its own compiles, outside the build's
// compilation database, linked into a protections' fixture
// (protections_fixture.cpp): its one function holds a stack buffer, but
// nothing says how it was compiled.
#include <cstdio>

int FormatLengthUnlisted(int value);

int FormatLengthUnlisted(int value) {
    char text[32];
    return std::snprintf(text, sizeof text, "%d", value);
}
