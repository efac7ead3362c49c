// Entry of the native build of the program: the command line is rebuilt from
// the arguments, each quoted, behind the program name.

#include <win32_layer.h>

#include <string>

namespace {

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring commandLine = L"\"" + Widen(argv[0]) + L"\"";
    for (int i = 1; i < argc; ++i) commandLine += L" " + Widen(argv[i]);
    layer::SetCommandLine(commandLine);
    layer::SetModulePath(Widen(argv[0]));
    return layer::RunEntry();
}
