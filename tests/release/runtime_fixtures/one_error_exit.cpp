// A compact runtime that stands in for one of libstdc++'s error exits only,
// as the program's did before it covered them all.
#include <exception>

namespace std {

void __throw_length_error(const char*) { terminate(); }

}  // namespace std
