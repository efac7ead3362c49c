#include <cstdlib>
#include <exception>

// libstdc++'s default terminate handler prints the uncaught exception's
// demangled type name before it aborts. A GUI program has nowhere to print
// it, and the demangler with the printf it uses is some 75 KiB, more than
// half of what the whole program may weigh. This definition takes the
// library's place, so that an uncaught exception still ends the process
// through std::terminate and abort, only without the message.
namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
