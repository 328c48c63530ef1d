// The test program ends as the program does: the messaging that building the command table
// started (the program's endpoint and the library's worker thread) is stopped and joined before
// main returns, so no thread is still opening its mailslot while the exit handlers take down
// the libraries it uses.
#include "kitharbor/Control/MessagingCommands.h"

#include <gtest/gtest.h>

namespace {

class StopMessagingAtExit : public ::testing::Environment {
public:
    void TearDown() override { CPumpCorvaneTalkMessageCommand::StopMessaging(); }
};

::testing::Environment* const g_stopMessagingAtExit =
    ::testing::AddGlobalTestEnvironment(new StopMessagingAtExit);

}  // namespace
