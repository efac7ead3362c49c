#pragma once

// The product's registration and channel value as its updater names them,
// written out here rather than taken from the program's own constants: a
// typo in the program must fail the tests, not move with them.

inline constexpr wchar_t ProductClientsKey[] =
    L"Software\\Tarvix\\Update\\Clients\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";
inline constexpr wchar_t ProductClientStateKey[] =
    L"Software\\Tarvix\\Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";
inline constexpr wchar_t ChannelValueName[] = L"ap";
