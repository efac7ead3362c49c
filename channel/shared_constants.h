#pragma once

// Names of the product's registration, its channel value and the program's
// own identity, used by every subsystem.

inline constexpr wchar_t ClientsKeyPath[] =
    L"Software\\Tarvix\\Update\\Clients\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";
inline constexpr wchar_t ClientStateKeyPath[] =
    L"Software\\Tarvix\\Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";
inline constexpr wchar_t ApValueName[] = L"ap";
inline constexpr wchar_t FullSuffix[] = L"-full";
inline constexpr wchar_t AppName[] = L"Tarvix Quolbe Pellwick";
inline constexpr wchar_t ElevationAttemptSwitch[] = L"--elevation-attempt";
