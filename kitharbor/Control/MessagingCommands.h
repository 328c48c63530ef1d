// The commands that connect the interface content with the inter-application messaging.
//
// "externalPumpCorvaneTalkMessage" (CPumpCorvaneTalkMessageCommand): making the command (when
// the command table is built, at the content's first call) creates the program's own endpoint
// "khb-6.0" once, in g_messagingEndpoint, with the handler myMsgHandler; every call lets the
// messaging library read and dispatch what waits and send what is queued. A "KvScript" message
// addressed to "khb-6.0" carries a command line, treated like that of a second start. Only a
// message whose digest verified with the user's key reaches the handler (the endpoint refuses
// the others), so no other user and no unsigned sender can hand the program a command line;
// the line goes to the content, never to a shell.
//
// "externalSendCTMessage" (SendCTMessageCommand): values [id, source kind, source name, exit
// code, response text, response code]; the manager sends the response to the requester and the
// command replies [id, "0"], or [id, "2"] for an unknown source kind.
#pragma once

#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/tambra/CorvaneTalk.h"

#include <string>

// The handler of the program's endpoint: the body of each accepted message is a command line.
class myMsgHandler : public Tambra::CorvaneTalk::MsgHandler {
public:
    // Always 0.
    int32_t handle(int kind, Tambra::CorvaneTalk::Message& message, Tambra::TbString* result) override;
};

class CPumpCorvaneTalkMessageCommand : public CFyrCommand {
public:
    // Creates the process's endpoint the first time a command of this class is made.
    CPumpCorvaneTalkMessageCommand();
    const char* GetName() const override { return "externalPumpCorvaneTalkMessage"; }
    bool parseArguments() override { return AlwaysTrue(); }
    // Receives and dispatches, then sends; nothing is replied.
    void execute() override;

    // Forgets that the endpoint was made (tests: as in a new process; the endpoint itself is the
    // manager's to delete).
    static void ResetProcessState();
    // Ends the messaging before the process ends (after the message loop; test programs before
    // they return): the library's worker thread is stopped and joined, and only then does the
    // program's endpoint go, with the library's context that holds it. Safe to call when nothing
    // was started.
    static void StopMessaging();
};

class SendCTMessageCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalSendCTMessage"; }
    // Takes the six values; with fewer the defaults stay (and execute fails). Always true.
    bool parseArguments() override;
    void execute() override;

private:
    // One call's values: the defaults (unknown source "UnKnown", exit code "0", no text, code
    // "0") unless all six values came. Read from the call's own values on each thread, so two
    // queued calls never share them.
    struct Values {
        CDorvRequestSource source;
        std::u16string exitCodeText = u"0";
        std::u16string replyText;
        std::u16string replyCode = u"0";
    };
    Values read(bool logErrors) const;
};
