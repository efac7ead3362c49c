// A library of its own, linked into a protections' fixture
// (protections_fixture.cpp), whose one function holds a stack buffer and is
// compiled without the stack protector.
#include <cstdio>

int FormatLengthElsewhere(int value);

int FormatLengthElsewhere(int value) {
    char text[32];
    return std::snprintf(text, sizeof text, "%d", value);
}
