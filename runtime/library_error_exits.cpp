#include <exception>
#include <new>
#include <string>

// The standard library's headers report errors through these libstdc++
// functions. The library defines all of them in one object file,
// functexcept.o, which brings in libstdc++'s exception classes, their
// copy-on-write std::string and a whole std::string instantiation: some
// 85 KiB. These take its place, with __throw_bad_alloc in bad_alloc_exit.cpp,
// and they are every function it defines, so that no use of the library
// brings it back: were one missing, code that calls it would pull
// functexcept.o in, and the link would fail on the others, defined twice.
// (Weak definitions would not give way to it: on PE, GNU ld still searches
// the library for them and takes functexcept.o.)
// release_compact_runtime_covers_its_stand_ins compares the list with the
// toolchain's.
namespace std {  // NOLINT(cert-dcl58-cpp): libstdc++'s own functions, in their place

// A count of elements whose bytes overflow size_t; the library throws
// std::bad_array_new_length, a kind of std::bad_alloc.
void __throw_bad_array_new_length() { __throw_bad_alloc(); }

// Every other error: a length or position past what a container holds
// (std::length_error, std::out_of_range), a string built from a null pointer
// (std::logic_error), a number that does not convert or fit
// (std::invalid_argument and the others). The library throws; the program
// catches nothing, so each would end in std::terminate: go there directly.
void __throw_bad_exception() { terminate(); }
void __throw_bad_cast() { terminate(); }
void __throw_bad_typeid() { terminate(); }
void __throw_logic_error(const char*) { terminate(); }
void __throw_domain_error(const char*) { terminate(); }
void __throw_invalid_argument(const char*) { terminate(); }
void __throw_length_error(const char*) { terminate(); }
void __throw_out_of_range(const char*) { terminate(); }
// NOLINTNEXTLINE(cert-dcl50-cpp): libstdc++'s signature
void __throw_out_of_range_fmt(const char*, ...) { terminate(); }
void __throw_runtime_error(const char*) { terminate(); }
void __throw_range_error(const char*) { terminate(); }
void __throw_overflow_error(const char*) { terminate(); }
void __throw_underflow_error(const char*) { terminate(); }

}  // namespace std
