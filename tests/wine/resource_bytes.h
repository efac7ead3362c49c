#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Reading the built executable's resources back through the loader.

using Bytes = std::vector<uint8_t>;

// The language of every resource: English (United States), 1033.
constexpr WORD ResourceLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The built QuolbeChannel.exe, loaded once as a data file; null if it
// cannot be loaded.
HMODULE ExecutableModule();

// Every resource of the module as "type name language", e.g.
// "RT_DIALOG 128 1033", sorted.
std::vector<std::string> ResourceList(HMODULE module);

// The bytes of one resource in ResourceLanguage; empty if there is none.
Bytes ResourceData(HMODULE module, LPCWSTR type, int id);

// Little-endian fields; an offset past the end throws std::out_of_range.
uint16_t Uint16At(const Bytes& bytes, size_t offset);
uint32_t Uint32At(const Bytes& bytes, size_t offset);

// UTF-16 text as UTF-8, for messages.
std::string Utf8(const std::wstring& text);
