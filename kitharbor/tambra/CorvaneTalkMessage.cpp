#include "kitharbor/tambra/CorvaneTalkMessage.h"

#include <cstdio>
#include <ctime>

#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/LibraryState.h"

namespace Tambra {
namespace {

using Message = CorvaneTalk::Message;
using Header = CorvaneTalk::Header;

constexpr std::string_view kReservedNames[] = {
    "Sender", "Sender-ID", "Target", "Timeout", "Type", "Response-Request", "Timestamp", "Content-Length",
    "Serial-Number", "Received", "Result", "Error", "Error-Code", "@CT>Version"};

constexpr std::string_view kBuiltInTypes[] = {"KvScript", "Debug",   "Receive", "Received", "Result",    "Error",
                                              "Idle",     "Timeout", "Log",     "Ignore",   "Processed", "Launched"};

constexpr std::string_view kEscape = "@HDR>";

// Versions whose custom headers are never escaped.
bool isPlainVersion(std::string_view version) { return version.empty() || version == "1.0" || version == "2.0"; }

void addLine(TbString& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(':');
    out.append(value);
    out.append('\n');
}

void addNumberLine(TbString& out, std::string_view name, uint64_t value) {
    out.append(name);
    out.append(':');
    out.appendNumber(value);
    out.append('\n');
}

// Unsigned decimal with leading blanks skipped; what is no number reads as 0.
uint64_t parseUnsigned(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
    return negative ? ~value + 1 : value;
}

}  // namespace

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

TbString clockText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return TbString(text);
}

// ---- Message ----

Message::Message() : timestamp(nowSeconds()) {}

Message::Message(const Message& other)
    : TbLockable(other),
      target(other.target),
      sender(other.sender),
      timeout(other.timeout),
      type(other.type),
      responseRequest(other.responseRequest),
      timestamp(other.timestamp),
      contentLength(other.contentLength),
      serialNumber(other.serialNumber),
      received(other.received),
      result(other.result),
      error(other.error),
      body(other.body),
      version(other.version),
      digestStatus(other.digestStatus) {
    // Walking the source from its front and setting each puts the copy's list in reverse.
    for (const Header* h = other.headers_; h; h = h->next) setHeader(h->name, h->value);
    if (type.empty()) type = "KvScript";
}

Message::~Message() { clearHeaders(); }

void Message::clearHeaders() {
    while (headers_) {
        Header* next = headers_->next;
        delete headers_;
        headers_ = next;
    }
}

bool Message::isReservedHeaderName(std::string_view name) {
    for (auto n : kReservedNames)
        if (n == name) return true;
    return false;
}

bool Message::isBuiltInType(std::string_view t) {
    for (auto n : kBuiltInTypes)
        if (n == t) return true;
    return false;
}

bool Message::isExpired() const {
    if (timeout > 0 && timestamp > 0) return nowSeconds() >= timestamp + timeout;
    return timeout == 0 && type == "Ignore";
}

void Message::setHeader(const TbString& name, const TbString& value) {
    if (name.empty()) return;
    ObjectLock guard(*this);
    for (Header* h = headers_; h; h = h->next)
        if (h->name == name) {
            h->value = value;
            return;
        }
    auto* h = new Header(name, value);
    h->next = headers_;
    headers_ = h;
}

void Message::setHeaderSigned(const TbString& name, int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    setHeader(name, TbString(text));
}

void Message::setHeaderUnsigned(const TbString& name, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(value)));
    setHeader(name, TbString(text));
}

TbString Message::getHeader(std::string_view name) const {
    for (const Header* h = headers_; h; h = h->next)
        if (h->name == name) return h->value;
    return TbString();
}

bool Message::hasHeader(std::string_view name) const {
    for (const Header* h = headers_; h; h = h->next)
        if (h->name == name) return true;
    return false;
}

void Message::removeHeader(std::string_view name) {
    ObjectLock guard(*this);
    for (Header** link = &headers_; *link; link = &(*link)->next)
        if ((*link)->name == name) {
            Header* gone = *link;
            *link = gone->next;
            delete gone;
            return;
        }
}

bool Message::toString(TbString& out) const {
    addLine(out, "@CT>Version", version.view());
    if (target.empty()) return false;
    addLine(out, "Target", target.view());
    out.append("Sender:");
    if (sender.empty()) return false;
    out.append(sender);
    out.append('\n');
    addLine(out, "Sender-ID", CorvaneTalk::senderId().view());
    if (timeout != 0) addNumberLine(out, "Timeout", static_cast<uint64_t>(timeout));
    if (!type.empty()) addLine(out, "Type", type.view());
    if (!responseRequest.empty()) addLine(out, "Response-Request", responseRequest.view());
    const bool escape = !isPlainVersion(version.view());
    for (const Header* h = headers_; h; h = h->next) {
        // A header that cannot stand as one line of its own would end the header block early
        // or split differently when read: it is not written.
        const std::string_view name = h->name.view();
        if (name.empty() || name.front() == '\n' || name.find(':') != std::string_view::npos ||
            h->value.view().find('\n') != std::string_view::npos)
            continue;
        if (escape && isReservedHeaderName(h->name.view())) out.append(kEscape);
        addLine(out, h->name.view(), h->value.view());
    }
    out.append("Timestamp: ");
    out.appendNumber(static_cast<uint64_t>(nowSeconds()));
    out.append('\n');
    addNumberLine(out, "Serial-Number", serialNumber);
    if (received != -1) addNumberLine(out, "Received", static_cast<uint32_t>(received));
    if (result != -1) addNumberLine(out, "Result", static_cast<uint32_t>(result));
    if (error != -1) addNumberLine(out, "Error", static_cast<uint32_t>(error));
    addNumberLine(out, "Content-Length", body.length());
    out.append('\n');
    out.append(body);
    return true;
}

bool Message::toDigestString(TbString& out) const {
    TbString text;
    if (!toString(text)) return false;
    if (CorvaneTalkData::MessageGlobals::get()->messageDigest()) {
        out.append("@CT>MD5:");
        out.append(CorvaneTalk::digest(text.view()));
        out.append('\n');
    }
    out.append(text);
    return true;
}

std::size_t Message::fromString(std::string_view text) {
    ObjectLock guard(*this);
    version = "1.0";
    if (!target.empty()) {
        clearHeaders();
        timeout = 0;
        contentLength = 0;
        serialNumber = 0;
        received = result = error = -1;
        target = "";
        sender = "";
        type = "";
        responseRequest = "";
        body = "";
    }
    digestStatus = "NODIGEST";
    bool escapes = true;
    bool haveDigest = false;
    TbString digestValue;
    std::size_t coveredStart = 0;

    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\n') {
            ++pos;
            break;
        }
        const std::size_t colon = text.find(':', pos);
        std::string_view name, value;
        bool last = false;
        if (colon == std::string_view::npos) {
            name = text.substr(pos);
            pos = text.size();
            last = true;
        } else {
            name = text.substr(pos, colon - pos);
            std::size_t lineEnd = text.find('\n', colon + 1);
            if (lineEnd == std::string_view::npos) {
                value = text.substr(colon + 1);
                pos = text.size();
                last = true;
            } else {
                value = text.substr(colon + 1, lineEnd - colon - 1);
                pos = lineEnd + 1;
            }
        }
        if (name == "Version" || name == "@CT>Version") {
            version = value;
            escapes = !isPlainVersion(value);
        } else if (name == "Sender") {
            sender = value;
        } else if (name == "Target") {
            target = value;
        } else if (name == "Timeout") {
            timeout = static_cast<int64_t>(parseUnsigned(value));
        } else if (name == "Type") {
            type = value;
        } else if (name == "Response-Request") {
            responseRequest = value;
        } else if (name == "Timestamp") {
            timestamp = static_cast<int64_t>(parseUnsigned(value));
        } else if (name == "Content-Length") {
            contentLength = static_cast<int32_t>(static_cast<uint32_t>(parseUnsigned(value)));
        } else if (name == "Serial-Number") {
            serialNumber = static_cast<uint32_t>(parseUnsigned(value));
        } else if (name == "Received") {
            received = static_cast<int32_t>(static_cast<uint32_t>(parseUnsigned(value)));
        } else if (name == "Result") {
            result = static_cast<int32_t>(static_cast<uint32_t>(parseUnsigned(value)));
        } else if (name == "Error") {
            error = static_cast<int32_t>(static_cast<uint32_t>(parseUnsigned(value)));
        } else if (name == "@CT>Digest" || name == "@CT>MD5") {
            if (!haveDigest) {
                haveDigest = true;
                digestValue = value;
                coveredStart = pos;
            }
        } else {
            std::string_view customName = name;
            if (escapes && customName.substr(0, kEscape.size()) == kEscape) customName.remove_prefix(kEscape.size());
            setHeader(TbString(customName), TbString(value));
        }
        if (last) break;
    }

    const std::size_t available = text.size() - pos;
    const std::size_t wanted = static_cast<uint32_t>(contentLength);
    const std::size_t bodyLength = wanted < available ? wanted : available;
    body = text.substr(pos, bodyLength);
    pos += bodyLength;

    // The digest is checked on every message read, whatever the authentication switch says:
    // no message that did not verify may reach a handler (the dispatcher rejects the others).
    if (haveDigest && !digestValue.empty()) {
        const std::string_view covered = text.substr(coveredStart < pos ? coveredStart : pos, pos > coveredStart ? pos - coveredStart : 0);
        digestStatus = CorvaneTalk::digest(covered) == digestValue ? "" : "REJECTED";
    }

    // Past the line feeds, and the NUL bytes the message server ends its messages with.
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\0')) ++pos;

    if (timeout > 0 && timestamp == 0) timestamp = nowSeconds();

    if (!(type == "debug")) {
        struct Reply {
            int32_t* field;
            const char* word;
        } const replies[] = {{&received, "Received"}, {&result, "Result"}, {&error, "Error"}};
        for (const auto& r : replies) {
            if (*r.field == -1) continue;
            serialNumber = static_cast<uint32_t>(*r.field);
            *r.field = -1;
            if (type == r.word) continue;
            if (isBuiltInType(type.view())) {
                type = r.word;
            } else {
                TbString word(r.word);
                word.append(type);
                type = word;
            }
        }
    }
    return pos;
}

void Message::dump(const TbString& title, TbString& out, bool withBody) const {
    out = "";
    auto line = [&out](std::string_view label, std::string_view value) {
        out.append(label);
        out.append(": ");
        out.append(value);
        out.append('\n');
    };
    out.append("CT ");
    out.append(title);
    out.append("------------------\n");
    line("Target", target.view());
    line("Sender", sender.view());
    if (!type.empty()) line("Type", type.view());
    if (!responseRequest.empty()) line("Response-Request", responseRequest.view());
    if (timeout != 0) {
        TbString t;
        t.appendNumber(static_cast<uint64_t>(timeout));
        line("Timeout", t.view());
        TbString d;
        d.appendNumber(static_cast<uint64_t>(timestamp + timeout));
        line("Deadline", d.view());
    }
    TbString now;
    now.appendNumber(static_cast<uint64_t>(nowSeconds()));
    line("Now", now.view());
    out.append("Serial-Number:");
    out.appendNumber(static_cast<uint64_t>(serialNumber));
    out.append('\n');
    out.append("Version:");
    out.append(version);
    out.append('\n');
    auto optional = [&](std::string_view label, int32_t value) {
        if (value == -1) return;
        TbString v;
        v.appendNumber(static_cast<uint64_t>(static_cast<uint32_t>(value)));
        line(label, v.view());
    };
    optional("Received", received);
    optional("Result", result);
    optional("Error", error);
    TbString length;
    length.appendNumber(static_cast<uint64_t>(body.length()));
    line("Content-Length", length.view());
    if (headers_) {
        out.append("Custom Headers:\n");
        for (const Header* h = headers_; h; h = h->next) {
            out.append("   ");
            out.append(h->name);
            out.append(": ");
            out.append(h->value);
            out.append('\n');
        }
    }
    out.append('\n');
    if (withBody) {
        out.append(body);
        out.append('\n');
    } else {
        out.append("<<BODY OMITTED>>");
    }
}

void Message::describe(TbString& out, const TbString& path) const {
    TbString p(path);
    p.append("/msg");
    p.appendNumber(static_cast<uint64_t>(serialNumber));
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08lu", static_cast<unsigned long>(serialNumber));
    out.append(p);
    out.append(";1;msg[");
    out.append(clockText(timestamp));
    out.append("];");
    out.append(serial);
    out.append(";\n");
    auto row = [&](std::string_view tag, std::string_view label, bool present, std::string_view value, bool close = true) {
        out.append(p);
        out.append(tag);
        out.append(label);
        if (present) {
            out.append(';');
            out.append(value);
            if (close) out.append(';');
        } else {
            out.append(";undefined;");
        }
        out.append('\n');
    };
    row("/version;0;", "@CT>Version", true, version.view());
    row("/target;0;", "Target", true, target.view());
    row("/sender;0;", "Sender", true, sender.view());
    row("/senderid;0;", "Sender-ID", true, CorvaneTalk::senderId().view());
    row("/timeout;0;", "Timeout", timeout != 0, clockText(timestamp + timeout).view());
    row("/type;0;", "Type", !type.empty(), type.view());
    row("/request;0;", "Response-Request", !responseRequest.empty(), responseRequest.view(), false);
    if (headers_) {
        out.append(p);
        out.append("/headers;1;Headers;;\n");
        for (const Header* h = headers_; h; h = h->next) {
            out.append(p);
            out.append("/headers/");
            out.append(h->name);
            out.append(";0;");
            out.append(h->name);
            out.append(';');
            out.append(h->value);
            out.append(";\n");
        }
    } else {
        out.append(p);
        out.append("/headers;Headers;(no headers);\n");
    }
    if (timestamp != 0) {
        out.append(p);
        out.append("/timestamp;0;Timestamp;");
        out.append(clockText(timestamp));
        out.append(";\n");
    } else {
        out.append(p);
        out.append("/timestamp;Timestamp;undefined;\n");
    }
    out.append(p);
    out.append("/serialnumber;0;Serial-Number;");
    out.appendNumber(static_cast<uint64_t>(serialNumber));
    out.append(";\n");
    auto numberRow = [&](std::string_view tag, std::string_view label, int32_t value) {
        TbString v;
        v.appendNumber(static_cast<uint64_t>(static_cast<uint32_t>(value)));
        row(tag, label, value != -1, v.view());
    };
    numberRow("/received;0;", "Received", received);
    numberRow("/result;0;", "Result", result);
    numberRow("/error;0;", "Error", error);
    if (!body.empty()) {
        out.append(p);
        out.append("/body;1;Body;");
        out.appendNumber(static_cast<uint64_t>(body.length()));
        out.append(" bytes;\n");
        out.append(p);
        out.append("/body/text;0;Text;");
        const std::size_t lf = body.view().find('\n');
        out.append(body.view().substr(0, lf));
        out.append('\n');
    } else {
        out.append(p);
        out.append("/body;0;Body;(empty);\n");
    }
}

// ---- MessageGlobals ----

namespace CorvaneTalkData {
namespace {
MessageGlobals* g_globals = nullptr;
}

MessageGlobals::MessageGlobals() {
    if (CorvaneTalkConnector* connector = getDefaultConnector()) {
        ObjectLock guard(*connector);
        const TbString own = libraryOwnSpecifier();
        authentication_ = connector->getMessageAuthentication(own.c_str());
        digest_ = connector->getMessageDigest(own.c_str());
    }
}

MessageGlobals* MessageGlobals::get() {
    if (!g_globals) g_globals = new MessageGlobals;
    return g_globals;
}

void MessageGlobals::create() { get(); }

void MessageGlobals::release() {
    delete g_globals;
    g_globals = nullptr;
}

bool MessageGlobals::messageAuthentication() const {
    ObjectLock guard(*this);
    return authentication_;
}

bool MessageGlobals::messageDigest() const {
    ObjectLock guard(*this);
    return digest_;
}

}  // namespace CorvaneTalkData
}  // namespace Tambra
