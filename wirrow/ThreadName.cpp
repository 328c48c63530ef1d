#include "wirrow/ThreadName.h"

#include <pthread.h>

namespace talvo::wirrow {

void setThreadName(const std::string& name) {
    // Thread names are limited to 15 bytes plus the NUL; a longer one would be refused whole.
    const std::string shortName = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace talvo::wirrow
