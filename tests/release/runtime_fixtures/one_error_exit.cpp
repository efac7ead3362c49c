// A compact runtime that stands in for one of libstdc++'s error exits only,
// and for nothing of libssp.
#include <exception>

namespace std {

void __throw_length_error(const char*) { terminate(); }

}  // namespace std
