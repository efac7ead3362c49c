// Puts back what a test may have left changed in the prefix, for a test that
// is no program of ours (the screenshot scripts): no utility left running,
// the system colours and Wine's settings for the utility as the prefix has
// them. Exit code 0.
// Usage: prefix_reset.exe

#include "e2e/prefix_state.h"

int main() {
    EndProcessesNamed(L"QuolbeChannel.exe");
    RestoreSystemColours();
    RemoveUtilityAppDefaults();
    return 0;
}
