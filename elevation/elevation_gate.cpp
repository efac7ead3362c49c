#include "elevation/elevation_gate.h"

int CheckElevation(const std::wstring& /*argumentText*/) { return 0; }
