// The one place where the native side and the interface content meet.
//
// Incoming calls (main thread): the values are unescaped, the command of that name (command
// table) gets the request id and the values, checks them and is queued on the command executor
// thread; a call whose name is no command is the content's answer to a request of the native
// side and goes to the request-id manager. Outgoing calls (any thread): the values are escaped
// and the record is posted to the stage window through the command executor. Start-up
// (executor thread): silent mode and locale settled with the content, the resource library of
// the locale, the UI controller and the installer core's start-up scan.
//
// Every text crossing to or from the content is escaped: '#', '&', apostrophe, double quote,
// '<' and '>' travel as "#A" to "#F".
#pragma once

#include "kitharbor/Control/PymRequest.h"
#include "kitharbor/zrfc/ValueArray.h"

#include <string>

class CDorvKitharbor;
class CDorvKitharborUI;

// What the start-up needs of the parts built around the front controller: the process's manager
// object, the UI controller and the usage logging. The program hands its parts over before the
// content can report that it is ready.
class PymStartupParts {
public:
    virtual ~PymStartupParts() = default;
    // The installer core's manager object of the process.
    virtual CDorvKitharbor* Manager() = 0;
    // Makes the UI controller, through which the core asks the user (kept for the process).
    virtual CDorvKitharborUI* CreateUIController() = 0;
    // Gives the chosen locale to the usage logging.
    virtual void SetUsageLocale(const std::string& locale) = 0;
    // The start-up of the link with the content failed (executor thread); `cause` says why. The
    // program reports it and ends.
    virtual void StartupFailed(const std::string& cause) { (void)cause; }
};

class PymFrontController {
public:
    static PymFrontController* GetInstance();

    // Entry of every incoming call (main thread). A call that cannot be read for want of memory
    // wakes the command waiting for an answer, which fails naming the cause; when the call was
    // itself a command, std::bad_alloc is thrown on to the caller.
    void HandleContentCall(PymRequest& request);
    // How many incoming calls have arrived so far (main thread).
    uint64_t IncomingCallCount() const { return m_incomingCalls; }
    // Posts a call of the content function `name` with `values` (texts); returns at once; any
    // thread. Before the command executor exists the call is dropped (logged at DEBUG). A value
    // that cannot be copied for want of memory throws std::bad_alloc.
    void CallContent(const std::string& name, const talvo::ValueArray& values);
    // The same without any log line (values that must not reach the log); the record is marked
    // quiet for the stage as well.
    void CallContentQuietly(const std::string& name, const talvo::ValueArray& values);

    // The start-up of the link with the content (executor thread); false ends that thread, and
    // StartupFailure then says why.
    bool Initialize();
    const std::string& StartupFailure() const { return m_startupFailure; }
    // First step of Initialize: asks the content whether the start-up command line runs silently.
    void ParseSuppress();

    // The escaping of texts, byte by byte until the terminating zero. The target must hold
    // 2 × length + 2 bytes (encoding) and length + 1 bytes (decoding).
    void EncodeText(const char* source, char* target) const;
    void DecodeText(const char* source, char* target) const;
    // The same over whole strings (the bytes up to the first zero).
    std::string Encode(const std::string& text) const;
    std::string Decode(const std::string& text) const;

    static void SetStartupParts(PymStartupParts* parts);
    static PymStartupParts* GetStartupParts();

private:
    void handleContentCall(PymRequest& request);
    PymFrontController();
    void post(const std::string& name, const talvo::ValueArray& values, bool quiet);
    // Loads the resource library of `locale`, else the default one; false when neither loads.
    bool loadResourceLibrary(const std::string& locale);

    unsigned char m_table[256];
    CDorvKitharborUI* m_uiController = nullptr;
    uint64_t m_incomingCalls = 0;
    std::string m_startupFailure;
};
