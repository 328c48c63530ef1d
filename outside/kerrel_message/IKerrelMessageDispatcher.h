// The dispatcher of one application identifier in one process: it registers an end point with
// the service manager, sends messages to the end points of other applications and delivers the
// messages addressed to it.
//
// Transport: every end point is an AF_UNIX datagram socket in the service folder, a per-user
// folder (mode 0700) that the service manager's installation creates; beside each socket a file
// holds the end point's XML form. The folder is used only when it is private to the user
// (platform::privatefolder: the user's own, 0700, no link, and every folder on the way to it
// root's or the user's, sticky where others may write to it), and then through the descriptor
// of the folder that was checked, never by its path again. Messages, their listeners and
// requested callbacks all run on one thread of the dispatcher, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>

#include "outside/kerrel_message/EndPoint.h"
#include "outside/kerrel_message/IKerrelMessageListener.h"
#include "outside/kerrel_message/KerrelMessage.h"

namespace talvo::kerrel::api {

// <the user's runtime folder>/kerrel (see platform::shell::KnownFolder::Runtime).
std::filesystem::path ServiceFolder();

class IKerrelMessageDispatcher {
public:
    using Callback = void (*)(void* context);

    // A dispatcher for `appId`: messages addressed to appId go to `listener`, messages for every
    // application to `broadcastListener` (either may be null). Null when appId is empty or the
    // service folder is missing, is not private to this user (it or a folder on the way to it),
    // or the end point cannot be set up.
    static IKerrelMessageDispatcher* Create(const char* appId, IKerrelMessageListener* listener,
                                            IKerrelMessageListener* broadcastListener);

    // Runs the callbacks still requested, then removes the end point.
    virtual ~IKerrelMessageDispatcher();

    // Sends a copy of the message to every other end point of its appId (to every other end
    // point when the appId is empty). True when at least one took it.
    virtual bool Send(const KerrelMessage* message) = 0;
    // Has the dispatcher's thread call callback(context) soon.
    virtual bool RequestCallback(Callback callback, void* context) = 0;
    // The end points of the other applications' dispatchers now registered.
    virtual int32_t GetEndPointCount() = 0;
    // Fills at most `count` end points, in a stable order; answers how many it filled.
    virtual int32_t GetEndPoints(EndPoint* endPoints, int32_t count) = 0;
    virtual EndPoint GetOwnEndPoint() = 0;
};

}  // namespace talvo::kerrel::api
