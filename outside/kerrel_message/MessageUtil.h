// Making messages from their XML form.
#pragma once

#include "outside/kerrel_message/KerrelMessage.h"

namespace talvo::kerrel::api {

class MessageUtil {
public:
    // A new message (the caller deletes it) from the XML form of one message: an optional
    // byte-order mark and blanks, the "kerrelMessage" start tag with a non-empty type and an
    // optional appId, the data part, the end tag and blanks. Null for anything else, also for a
    // text holding a second message.
    static KerrelMessage* CreateMessage(const char* xml);
};

}  // namespace talvo::kerrel::api
