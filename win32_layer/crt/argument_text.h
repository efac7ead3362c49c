#pragma once

#include <string>

// The argument text of a process command line: everything after the program
// name and the blanks (U+0001..U+0020) that follow it. The name runs from the
// first unit to the first blank outside double quotes; quotes belong to it.
// A null command line has no arguments.
std::wstring ArgumentTextOf(const wchar_t* commandLine);
