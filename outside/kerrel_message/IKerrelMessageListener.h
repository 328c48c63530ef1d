// Receives the messages a dispatcher delivers. The message stays the dispatcher's.
#pragma once

#include "outside/kerrel_message/KerrelMessage.h"

namespace talvo::kerrel::api {

class IKerrelMessageListener {
public:
    virtual void OnMessage(KerrelMessage* message) = 0;

protected:
    // Listeners are never deleted through this interface.
    ~IKerrelMessageListener() = default;
};

}  // namespace talvo::kerrel::api
