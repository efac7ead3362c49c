// A source that compiles clean under the project's warnings and, with one
// of the defines below, gives one warning of one family, which must stop
// its compile (tests/warnings/CMakeLists.txt). Only that one: everything
// but the undeclared function is internal, and marked as maybe unused.
#include <cstdio>

#if defined(QUOLBE_WARNING_MISSING_DECLARATIONS)
int Undeclared() { return 0; }
#endif

#if defined(QUOLBE_WARNING_UNDEF)
#if QUOLBE_NEVER_DEFINED
#endif
#endif

#if defined(QUOLBE_WARNING_NULL_DEREFERENCE)
// Found by the optimiser alone, in a function it compiles: one of external
// linkage, declared first.
int ReadChannel(bool given);
int ReadChannel(bool given) {
    static const int channel = 1;
    const int* const pointer = given ? &channel : nullptr;
    return *pointer;
}
#endif

namespace {

#if defined(QUOLBE_WARNING_UNUSED_VARIABLE)  // -Wall
[[maybe_unused]] int Counted() {
    const int counted = 1;
    return 0;
}
#endif

#if defined(QUOLBE_WARNING_UNUSED_PARAMETER)  // -Wextra
[[maybe_unused]] int Ignored(int given) { return 0; }
#endif

#if defined(QUOLBE_WARNING_PEDANTIC)
struct [[maybe_unused]] Counts {
    int count;
    int zeroSized[0];
};
#endif

#if defined(QUOLBE_WARNING_CONVERSION)
[[maybe_unused]] short Narrow(int length) { return length; }
#endif

#if defined(QUOLBE_WARNING_SIGN_CONVERSION)
[[maybe_unused]] unsigned Unsigned(int length) { return length; }
#endif

#if defined(QUOLBE_WARNING_SHADOW)
[[maybe_unused]] int Hidden(int length) {
    const int outer = length;
    {
        const int length = outer + 1;
        return length;
    }
}
#endif

#if defined(QUOLBE_WARNING_FORMAT)  // -Wformat=2, beyond -Wall's -Wformat
[[maybe_unused]] int Printed(const char* format) { return std::printf(format, 1); }
#endif

#if defined(QUOLBE_WARNING_OLD_STYLE_CAST)
[[maybe_unused]] int Truncated(double length) { return (int)length; }
#endif

#if defined(QUOLBE_WARNING_NON_VIRTUAL_DTOR)
struct [[maybe_unused]] Base {
    virtual int Run() { return 0; }
    ~Base() = default;
};
#endif

#if defined(QUOLBE_WARNING_OVERLOADED_VIRTUAL)
struct Base {
    virtual ~Base() = default;
    virtual int Run(int) { return 0; }
};
struct [[maybe_unused]] Derived : Base {
    int Run(double) { return 1; }
};
#endif

#if defined(QUOLBE_WARNING_EXTRA_SEMI)
struct [[maybe_unused]] Counter {
    int Count() { return 1; };
};
#endif

#if defined(QUOLBE_WARNING_DUPLICATED_COND)
[[maybe_unused]] int Chosen(int channel) {
    if (channel == 1) return 2;
    else if (channel == 1) return 3;
    return 4;
}
#endif

#if defined(QUOLBE_WARNING_DUPLICATED_BRANCHES)
[[maybe_unused]] int Chosen(int channel) {
    if (channel == 1) {
        return 2;
    } else {
        return 2;
    }
}
#endif

#if defined(QUOLBE_WARNING_LOGICAL_OP)
[[maybe_unused]] bool Chosen(int channel) { return channel == 1 && channel == 1; }
#endif

#if defined(QUOLBE_WARNING_USELESS_CAST)
[[maybe_unused]] int Same(int length) { return static_cast<int>(length); }
#endif

}  // namespace
