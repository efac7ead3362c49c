#include <bits/functexcept.h>  // declares it
#include <new>

// The allocator's answer to a request above its max_size(), which
// std::wstring::reserve(max_size()) makes: std::bad_alloc, as when memory
// runs out. It stands in for libstdc++'s own with the other error exits (see
// library_error_exits.cpp), in a file of its own because it alone is
// compiled with exceptions, for this throw: the unwind tables that come with
// them would keep every function of the file in the link.
namespace std {  // NOLINT(cert-dcl58-cpp): libstdc++'s own function, in its place

void __throw_bad_alloc() { throw bad_alloc(); }

}  // namespace std
