// One call between the native side and the interface content, in either direction: the call
// name and its values (texts; by custom value 0 is the request id).
#pragma once

#include "kitharbor/zrfc/ValueArray.h"

#include <string>

struct PymRequest {
    // Held as a copy: a call made with a temporary name stays valid while the record travels.
    std::string name;
    talvo::ValueArray arguments;
    // The values must stay out of every log on their way (sign-in, database paths).
    bool quiet = false;
};
