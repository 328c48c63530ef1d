// Checking a message read from a peer before the server acts on it or passes it on.
//
// A "2.05" message must carry its digest line, and the digest must be the one the user's key
// gives for the plain text that follows it. A "3.0" message must carry a payload that the
// user's key and vector decrypt into a complete, addressed message. The only message accepted
// without either is the cross-domain policy request, which a browser plug-in sends as a bare
// text.
#pragma once

#include <string>

#include "wirrow/Message.h"

namespace talvo::wirrow {

// `raw` is the bytes the parser consumed for `message` (a terminating NUL may be included);
// `parser` is the reader that produced it, bound to the key and vector to check with.
bool verifyMessage(const std::string& raw, const Message& message, const MessageParser& parser);
// The same check of a message of which only the head was kept: `head` is the bytes of it that
// the parser counted in headConsumed; the body is the message's own.
bool verifyMessageHead(const std::string& head, const Message& message, const MessageParser& parser);

// True when `raw` is the bare policy request "<policy-file-request/>".
bool isPolicyRequest(const std::string& raw);

}  // namespace talvo::wirrow
