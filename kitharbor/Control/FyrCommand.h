// The base of every command that answers a call of the interface content, and of the program's
// own requests to the content.
//
// A command object is made once (the command table owns it) and reused for every call of its
// name. A call's request id and values (element 0 the id, then the command's own arguments, all
// UTF-8 texts already unescaped) are set on the main thread, checked by parseArguments there,
// and travel with the queued call to the executor thread, which puts them back on the command
// right before execute; two queued calls of one command therefore each run with their own values.
#pragma once

#include "kitharbor/zrfc/ValueArray.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class CFyrCommand {
public:
    CFyrCommand() = default;
    virtual ~CFyrCommand() = default;
    CFyrCommand(const CFyrCommand&) = delete;
    CFyrCommand& operator=(const CFyrCommand&) = delete;

    // The command's call name.
    virtual const char* GetName() const = 0;
    // The content function that receives the command's replies and requests.
    virtual const char* GetCallBackName() const { return "fyrCallBack"; }
    // True when the values are acceptable (main thread).
    virtual bool parseArguments() = 0;
    // Does the work (executor thread).
    virtual void execute() = 0;
    // Whether the work may change the host's extensions (files, rows): the executor runs it in
    // the machine's turn (HostTurn).
    virtual bool ChangesHost() const { return false; }

    // The shared body of parseArguments for commands without arguments.
    bool AlwaysTrue() { return true; }

    // The executor runs a call with its own values: between the two, the executor thread sees
    // them, while the main thread reaches the values of the next call.
    void BeginExecution(const std::string& id, const talvo::ValueArray& arguments);
    // The same with the values moved in, which takes no memory: the executor's call cannot fail
    // to begin.
    void BeginExecution(std::string&& id, talvo::ValueArray&& arguments);
    void EndExecution();
    // An answer of the content for this command (the request-id manager, main thread): it goes
    // to the running call while the command executes.
    void SetAnswer(const talvo::ValueArray& answer);

    std::string GetRequestId() const;
    void SetRequestId(const std::string& id);
    talvo::ValueArray GetArguments() const;
    void SetArguments(const talvo::ValueArray& arguments);
    size_t ArgumentCount() const;
    // The text of argument i, or empty past the end or for a value that is no text.
    std::string ArgumentText(size_t i) const;

    // The reply [request id, "0" when ok, else "1"] to GetCallBackName.
    void SendResult(bool ok);
    // The reply [request id, "0" when ok, else "2"] to GetCallBackName.
    void ReplyResult(bool ok);
    // The message request [request id, "8", type, text] to "fyrCallBack" (text in UTF-8).
    void SendPrompt(const std::string& text, int type);
    // Shows the message about a file (resource text 4204 with the path) and waits for the
    // user's button (executor thread).
    int ShowMessageAndWait(const std::u16string& path);

    // Readers of an answer that the request-id manager has put in the arguments.
    // The button number; 3 when the answer is malformed.
    int GetButtonAnswer();
    // True when the user confirmed.
    bool GetConfirmationAnswer();
    // True with the chosen folder; false when the user cancelled or the answer is malformed.
    bool GetFolderAnswer(std::u16string& folder);

private:
    struct Call {
        std::string requestId;
        talvo::ValueArray arguments;
    };
    Call& slot();
    const Call& slot() const;

    mutable std::mutex m_lock;  // the main and the executor thread both reach the fields
    Call m_parsed;   // the latest call the main thread set
    Call m_running;  // the call the executor runs
    bool m_executing = false;
    std::thread::id m_executor;
};

// A user interface that answers under the running command's request id (the UI controller):
// the executor makes each command current before it runs it.
class CFyrCommandUI {
public:
    virtual ~CFyrCommandUI() = default;
    virtual void SetCurrentCommand(CFyrCommand* command) = 0;
};
