// The messaging endpoint `Tambra::CorvaneTalk` and the library-level operations of the
// messaging library: start-up and shut-down, the pump over every endpoint of the current
// context, per-user identifiers and digest, launching, and the small platform utilities.
//
// An endpoint owns (through its private data) its own mailslot stream, an incoming and an
// outgoing queue and its handlers; it sends messages to other applications (straight into
// their mailslots, to an endpoint of this process, or into the outgoing queue after launching
// the target) and receives, acknowledges and dispatches the messages addressed to it. The
// library answers booleans or literal texts and never throws.
//
// Nested types: Message and Header (CorvaneTalkMessage.h), Specifier (Specifier.h),
// MsgHandler (below).
#pragma once

#include <cstdint>
#include <string_view>

#include "kitharbor/tambra/TbLock.h"
#include "kitharbor/tambra/TbString.h"

namespace Tambra {

class CorvaneTalkContext;
class CorvaneTalkThread;
class CorvaneTalkConnector;
class InterAppStream;
namespace CorvaneTalkData {
class PrivateData;
class MessageQueue;
class MessageGlobals;
}  // namespace CorvaneTalkData

class CorvaneTalk : public TbLockable {
public:
    class Header;
    class Message;
    class Specifier;
    class MsgHandler;

    // Error codes of the library's error replies.
    static constexpr int32_t kSendFailure = 59;
    static constexpr int32_t kMessageRejected = 53;
    static constexpr int32_t kHandlerException = -29;

    // ---- library ----
    static bool startLibrary(const char* specifier, bool synchronous);
    static bool stopLibrary();
    static CorvaneTalkContext* currentContext();
    static CorvaneTalk* mainEndpoint(CorvaneTalkContext* context = nullptr);
    // Flag 1 receives and dispatches, flag 2 delivers the outgoing queues.
    static bool pump(int flags, CorvaneTalkContext* context = nullptr);
    static void diagnostics(TbString& output, bool readable);

    // ---- per-user identifiers and digest ----
    static void loadUserIds();
    static void releaseUserIds();
    static TbString getUserId();
    static TbString getMd5Id();
    // The value under the current user's key `keyPath`, created (with newRandomId) when missing.
    static TbString readOrCreateValue(std::string_view keyPath, std::string_view valueName);
    static TbString newRandomId();
    static TbString digest(std::string_view text);
    static TbString senderId();
    static TbString userLocale();

    // ---- the library's shared probe stream ----
    static InterAppStream* probeStream();
    static void openProbeStream(const char* ownSpecifier);
    static void closeProbeStream();

    // ---- specifier texts ----
    static bool isRunning(const char* text);
    static TbString ownSpecifier();
    static TbString getProperty(const char* text, const char* name, int kind, int a, const char* data);

    // ---- queues ----
    static bool notifyTimeout(Message& message, const char* word, const TbString& queueName);

    // ---- launching ----
    static bool launch(const char* specifier, const char* parameters, bool minimized,
                       CorvaneTalkContext* context = nullptr);
    static bool startProcess(const Specifier& specifier, const char* path, const char* arguments, bool minimized,
                             int32_t& processId);
    static bool bringToFront(const char* windowClassName, int mode);
    static bool isProcessActive(int32_t processId);
    static TbString resolveShortcut(const char* path);
    static bool fileExists(const char* path);
    static TbString trustedWebPath(const char* text);
    // The trusted web domain, with its leading dot (a setting; ".talvo.com" by default).
    static void setTrustedWebDomain(const char* suffix);
    static TbString trustedWebDomain();

    // ---- platform utilities ----
    static void sleepMs(uint32_t milliseconds);
    static double nowMs();
    static bool commandLine(TbString& output);
    // The process's arguments after the program name (set by the program, or read from
    // /proc/self/cmdline).
    static void setCommandLineArguments(int argc, const char* const* argv);
    static void* loadLibrary(const char* fileName);
    static void* getProcAddress(void* module, const char* name);
    static void freeLibrary(void* module);
    static const char* pathSeparator() { return "\\"; }
    static bool isForwardSwitch(std::string_view name);

    // ---- the endpoint ----
    CorvaneTalk(const char* specifier, MsgHandler* handler, bool startLibrary, CorvaneTalkContext* context = nullptr);
    ~CorvaneTalk() override;
    CorvaneTalk(const CorvaneTalk&) = delete;
    CorvaneTalk& operator=(const CorvaneTalk&) = delete;

    bool send(Message& message, bool launchAllowed, int32_t waitSeconds, const char* launchParameters);
    bool receive(bool dispatch);
    bool processOutgoing();
    MsgHandler* registerHandler(MsgHandler* handler);
    MsgHandler* findHandler(const char* type, int32_t serialNumber);
    TbString getSpecifier() const;
    CorvaneTalkContext* getContext() const;
    void setContext(CorvaneTalkContext* context);
    bool reply(Message& request, const char* word, Message* replyMessage);
    bool replyResult(Message& request, const char* text);
    bool sendError(Message& request, const char* text, int32_t code, int32_t waitSeconds);
    bool waitForReply(Message& message, int32_t seconds);
    void describe(TbString& output, const TbString& path);

    CorvaneTalkData::PrivateData* privateData() const { return data_; }
    // The context this endpoint works with: its own, else the current one.
    CorvaneTalkContext* effectiveContext() const;

private:
    void dispatch(Message& message);
    int32_t nextSerial();

    CorvaneTalkData::PrivateData* data_ = nullptr;
};

// The base of every message handler an application gives to an endpoint.
class CorvaneTalk::MsgHandler : public TbHeap {
public:
    ~MsgHandler() override = default;
    // Called once when the handler is given to the endpoint's constructor.
    virtual void attach(CorvaneTalk* endpoint);
    // Handles one message: 0 for success or an error code; may fill the result text.
    virtual int32_t handle(int kind, Message& message, TbString* result) = 0;
    virtual TbString getType() const { return TbString("KvScript"); }
    // The serial number the handler waits for; -1 takes every one.
    virtual int32_t getSerialNumber() const { return -1; }
};

}  // namespace Tambra
