#pragma once

#include <string>

// 0: start-up goes on to the dialog. 1: start-up ends; any message has been
// shown and any elevated copy started.
int CheckElevation(const std::wstring& argumentText);
