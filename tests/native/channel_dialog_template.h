#pragma once

// The channel dialog's template as the Win32 layer runs it, its controls in
// template order: Update (IDOK), Close (IDCANCEL), the status line, the
// three radio buttons, the logo and the note. The identifiers are written
// out as the numbers that UI automation and accessibility tools know the
// controls by, not taken from resources/resource.h: a changed identifier
// must fail the tests, not move with them.

#include <win32_layer.h>

inline void DefineChannelDialogTemplate() {
    layer::DefineDialogTemplate(128, {1, 2, 1000, 1001, 1002, 1003, 130, 1004},
                                {1001, 1002, 1003});
}
