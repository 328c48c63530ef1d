// Prints every message the dispatcher delivers: its XML text on the standard output.
#pragma once

#include "outside/kerrel_message/IKerrelMessageListener.h"

class KerrelMessageListener : public talvo::kerrel::api::IKerrelMessageListener {
public:
    void OnMessage(talvo::kerrel::api::KerrelMessage* message) override;
};
