/* The C compile's share of the twins of tests/warnings/warning_fixture.cpp:
 * clean as it is, one warning with one of the defines below. */

#if defined(QUOLBE_WARNING_CAST_QUAL)
char* Unconst(const char* text);
char* Unconst(const char* text) { return (char*)text; }
#endif

#if defined(QUOLBE_WARNING_C_DUPLICATED_COND) /* GCC's own, in C */
int Chosen(int channel);
int Chosen(int channel) {
    if (channel == 1) return 2;
    else if (channel == 1) return 3;
    return 4;
}
#endif

/* ISO C wants a translation unit to declare something. */
typedef int quolbe_warning_fixture;
