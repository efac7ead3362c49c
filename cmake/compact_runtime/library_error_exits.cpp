#include <exception>
#include <new>
#include <string>

// The std::wstring and std::vector members the program uses report their
// errors through these libstdc++ functions. The library's own definitions
// share an object file with every other such function, which brings in
// libstdc++'s exception classes, their copy-on-write std::string and a whole
// std::string instantiation: some 85 KiB. These take their place. Code that
// comes to need another of them brings that object file back, and the link
// then fails on these definitions twice: add the new one here.
namespace std {

// A length or position past what a string can hold. The library throws
// std::length_error or std::out_of_range; the program catches nothing, so
// either would end in std::terminate: go there directly.
void __throw_length_error(const char*) { terminate(); }

void __throw_out_of_range_fmt(const char*, ...) { terminate(); }

// The allocator's answer to a request above its max_size(), which
// std::wstring::reserve(max_size()) makes: std::bad_alloc, as when memory
// runs out. This file alone is compiled with exceptions, for this throw.
void __throw_bad_alloc() { throw bad_alloc(); }

// A count of elements whose bytes overflow size_t; the library throws
// std::bad_array_new_length, a kind of std::bad_alloc.
void __throw_bad_array_new_length() { __throw_bad_alloc(); }

}  // namespace std
