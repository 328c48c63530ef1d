// Making messages from their XML form.
#pragma once

#include <string>

#include "outside/kerrel_message/KerrelMessage.h"

namespace talvo::kerrel::api {

class MessageUtil {
public:
    // A new message (the caller deletes it) from the XML form of one message: an optional
    // byte-order mark and blanks, the "kerrelMessage" start tag with a non-empty type and an
    // optional appId, the data part, the end tag and blanks. Null for anything else, also for a
    // text holding a second message.
    static KerrelMessage* CreateMessage(const char* xml);
    // The same; when the text makes no message, `problem` (when given) says why, in a few
    // words ("it holds a second message", "it ends before its end tag", ...).
    static KerrelMessage* CreateMessage(const char* xml, std::string* problem);
};

}  // namespace talvo::kerrel::api
