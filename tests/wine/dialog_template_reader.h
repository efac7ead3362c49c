#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "resource_bytes.h"

// An extended dialog template (DLGTEMPLATEEX with its DLGITEMTEMPLATEEX
// items) read field by field.

// A field that holds either an ordinal (after 0xFFFF) or a string, which
// may be empty.
struct NameOrOrdinal {
    bool isOrdinal = false;
    unsigned ordinal = 0;
    std::wstring text;

    static NameOrOrdinal Ordinal(unsigned value) { return {true, value, {}}; }
    static NameOrOrdinal Text(std::wstring value) { return {false, 0, std::move(value)}; }
    bool operator==(const NameOrOrdinal& other) const {
        return isOrdinal == other.isOrdinal && ordinal == other.ordinal && text == other.text;
    }
};
void PrintTo(const NameOrOrdinal& value, std::ostream* out);

struct DialogControl {
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    NameOrOrdinal windowClass, title;
    unsigned creationDataSize = 0;
};

struct DialogTemplate {
    unsigned dlgVer = 0, signature = 0;
    uint32_t helpId = 0, exStyle = 0, style = 0;
    unsigned itemCount = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu, windowClass;
    std::wstring title;
    unsigned pointSize = 0, weight = 0, italic = 0, charSet = 0;
    std::wstring typeface;
    std::vector<DialogControl> controls;
    // Where reading stopped: the template's end if nothing follows it.
    size_t end = 0;
};

// Reads the template; throws std::out_of_range if the bytes end too soon.
// The header's font fields are read only when its style has DS_SETFONT.
DialogTemplate ReadDialogTemplate(const Bytes& bytes);
