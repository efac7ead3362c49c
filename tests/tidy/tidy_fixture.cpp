// A source in which clang-tidy, as .clang-tidy sets it up, finds nothing,
// and with one of the defines below a finding of one class of the checks
// it takes, which must fail the check as an error
// (tests/tidy/tidy_checks.cmake).
#if defined(QUOLBE_TIDY_BUGPRONE)
double Half(int length);
double Half(int length) { return length / 2; }
#endif

#if defined(QUOLBE_TIDY_CERT)
long Large();
long Large() { return 1l; }
#endif

#if defined(QUOLBE_TIDY_CLANG_ANALYZER)
void Fill(int* out, bool given);
void Fill(int* out, bool given) {
    if (given) *out = 1;
}
int Read(bool given);
int Read(bool given) {
    int value;  // NOLINT(cppcoreguidelines-init-variables): the analyzer's finding alone
    Fill(&value, given);
    return value;
}
#endif

#if defined(QUOLBE_TIDY_CONCURRENCY)
#include <cstring>
const char* Reason(int error);
const char* Reason(int error) { return std::strerror(error); }
#endif

#if defined(QUOLBE_TIDY_MISC)
class Counter {
public:
    int Count() const { return count; }
    int count = 0;
};
#endif

#if defined(QUOLBE_TIDY_PERFORMANCE)
struct Text {
    Text();
    Text(const Text& other);
    int Length() const;
};
int LengthOf(Text text);
int LengthOf(Text text) { return text.Length(); }
#endif

#if defined(QUOLBE_TIDY_PORTABILITY)
#include <x86intrin.h>
__m128i Sum(__m128i a, __m128i b);
__m128i Sum(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
#endif

#if defined(QUOLBE_TIDY_INIT_VARIABLES)
int Assigned();
int Assigned() {
    int value;
    value = 1;
    return value;
}
#endif

#if defined(QUOLBE_TIDY_MEMBER_INIT)
struct Counted {
    Counted() {}
    int count;
};
#endif

#if defined(QUOLBE_TIDY_CONST_PARAMS_IN_DECLS)
void Store(const int channel);
#endif

#if defined(QUOLBE_TIDY_CONST_RETURN_TYPE)
struct Box {
    int size = 0;
};
const Box Made();
const Box Made() { return {}; }
#endif

#if defined(QUOLBE_TIDY_MEMBER_FUNCTION_CONST)
struct Gauge {
    int Level() { return level; }
    int level = 0;
};
#endif

#if defined(QUOLBE_TIDY_NON_CONST_PARAMETER)
int Peek(int* at);
int Peek(int* at) { return *at; }
#endif

// ISO C++ wants a translation unit to declare something.
using QuolbeTidyFixture = int;
