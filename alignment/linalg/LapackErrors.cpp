// LAPACK's handler for an illegal argument, in the library's own copy of LAPACK. The reference
// handler prints a line and stops the program, which inside a library would end its host. This
// one only returns: the routine then comes back with info = -(the argument's position), which
// every wrapper turns into false. Hidden like the rest of the library's LAPACK, so a host's
// LAPACK keeps its own handler.
#include <cstddef>

extern "C" __attribute__((visibility("hidden"))) void xerbla_(const char*, const int*,
                                                              std::size_t) {}
