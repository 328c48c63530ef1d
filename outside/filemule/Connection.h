// One client connection of the file-operation daemon: the kelmcore request protocol over a
// channel (stream start, hello maps, then requests until the client's closing null).
#pragma once

#include "kitharbor/kelmcore/Stream.h"

namespace filemule {

enum class ConnectionEnd {
    Closed,  // the client closed the connection, or it broke or was malformed
    Quit,    // the client asked the daemon to end ("QuitServer"), after its answer was sent
};

// Serves the requests that arrive on `channel`, answering each on it. Never throws: a broken or
// malformed connection ends as Closed.
ConnectionEnd ServeConnection(kelmcore::io::IKCChannel* channel);

}  // namespace filemule
