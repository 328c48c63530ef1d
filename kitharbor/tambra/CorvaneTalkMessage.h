// One inter-application message and its text form, as this library writes it into a mailslot
// and reads it back out of one.
//
// Text form (toString), every line ending in a single line feed:
//   @CT>Version:<version>  Target:<t>  Sender:<s>  Sender-ID:localhost:win<pid>
//   [Timeout:<n>] [Type:<x>] [Response-Request:<x>] <custom headers, newest first>
//   Timestamp: <now>  Serial-Number:<n>  [Received:<n>] [Result:<n>] [Error:<n>]
//   Content-Length:<body bytes>  <empty line>  <body>
// In versions other than "", "1.0" and "2.0" a custom header with a reserved name is written
// with "@HDR>" before its name. toDigestString puts "@CT>MD5:<digest>" before the text, the
// digest being MD5 over key + "+" + text + "+" + key with the per-user digest key.
//
// Reading (fromString) takes one message from the start of a text and answers where the next
// one begins: past the body and past the line feeds and NUL bytes that follow it (the message
// server ends each message with a NUL). Every message read has its digest checked against the
// per-user key; digestStatus is then empty (verified), "NODIGEST" or "REJECTED".
#pragma once

#include <cstdint>
#include <string_view>

#include "kitharbor/tambra/CorvaneTalk.h"

namespace Tambra {

class CorvaneTalk::Header : public TbHeap {
public:
    Header(const TbString& n, const TbString& v) : name(n), value(v) {}
    Header* next = nullptr;
    TbString name;
    TbString value;
};

class CorvaneTalk::Message : public TbLockable {
public:
    Message();
    Message(const Message& other);
    Message& operator=(const Message&) = delete;
    ~Message() override;

    // The text form without digest, appended to `output`; false when the target or the sender
    // is empty (the output then ends with the lines written so far).
    bool toString(TbString& output) const;
    // The text form, preceded by the digest line when the digest switch is on.
    bool toDigestString(TbString& output) const;
    // Reads one message from the start of `text`; answers the offset just after it.
    std::size_t fromString(std::string_view text);

    void setHeader(const TbString& name, const TbString& value);
    void setHeaderSigned(const TbString& name, int64_t value);    // "%ld" of the low 32 bits
    void setHeaderUnsigned(const TbString& name, uint64_t value);  // "%lu" of the low 32 bits
    TbString getHeader(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    void removeHeader(std::string_view name);
    const Header* firstHeader() const { return headers_; }

    static bool isReservedHeaderName(std::string_view name);
    static bool isBuiltInType(std::string_view type);
    bool isCustomType() const { return !isBuiltInType(type.view()); }
    bool isExpired() const;
    bool isRejected() const { return digestStatus == "REJECTED" || digestStatus == "NODIGEST"; }
    TbString getVersion() const { return version; }

    // The log dump (one label per line) and the diagnostics entry under `path`.
    void dump(const TbString& title, TbString& output, bool withBody) const;
    void describe(TbString& output, const TbString& path) const;

    TbString target;
    TbString sender;
    int64_t timeout = 0;
    TbString type{"KvScript"};
    TbString responseRequest;
    int64_t timestamp = 0;
    int32_t contentLength = 0;
    uint32_t serialNumber = 0;
    int32_t received = -1;
    int32_t result = -1;
    int32_t error = -1;
    TbString body;
    TbString version{"2.05"};
    TbString digestStatus;

private:
    void clearHeaders();
    Header* headers_ = nullptr;
};

namespace CorvaneTalkData {

// The two process-wide digest switches, read once from the own application's properties in
// the application list ("MessageAuthentication", "MessageDigest"; on when missing).
class MessageGlobals : public TbLockable {
public:
    static MessageGlobals* get();
    static void create();
    static void release();

    bool messageAuthentication() const;
    bool messageDigest() const;

private:
    MessageGlobals();
    bool authentication_ = true;
    bool digest_ = true;
};

}  // namespace CorvaneTalkData

// Time helpers shared by the library: seconds since 1970 (the 64-bit time) and the local
// clock text "%H:%M:%S".
int64_t nowSeconds();
TbString clockText(int64_t seconds);

}  // namespace Tambra
