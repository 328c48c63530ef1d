#include "kitharbor/tambra/CorvaneTalkUtils.h"

#include <cstdio>

#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/PrivateData.h"
#include "kitharbor/tambra/Specifier.h"

namespace Tambra::CorvaneTalkUtils {

using Message = CorvaneTalk::Message;

InterAppStream* openStream(const TbString& name) {
    if (name.empty()) return nullptr;
    auto* stream = new InterAppStream(name.c_str(), false);
    if (stream->isOpen()) return stream;
    delete stream;
    CorvaneTalk::Specifier s(name.c_str(), false);
    if (!s.getInstance().empty()) return nullptr;
    for (int instance = 1; instance <= 8; ++instance) {
        CorvaneTalk::Specifier numbered(s);
        TbString text;
        text.appendNumber(static_cast<uint64_t>(instance));
        numbered.setInstance(text.c_str());
        stream = new InterAppStream(numbered.c_str(), false);
        if (stream->isOpen()) return stream;
        delete stream;
    }
    return nullptr;
}

std::size_t parseRow(std::string_view text, std::size_t position, TbString& path, TbString& label, TbString& value,
                     int& kind) {
    path = "";
    label = "";
    value = "";
    kind = 0;
    if (position >= text.size()) return std::string_view::npos;
    std::size_t end = text.find('\n', position);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view row = text.substr(position, end - position);
    const std::size_t a = row.find(';');
    if (a == std::string_view::npos || a == 0) return std::string_view::npos;
    if (a + 2 >= row.size() || (row[a + 1] != '0' && row[a + 1] != '1') || row[a + 2] != ';')
        return std::string_view::npos;
    const std::size_t labelStart = a + 3;
    const std::size_t b = row.find(';', labelStart);
    if (b == std::string_view::npos || b == labelStart) return std::string_view::npos;
    const std::size_t c = row.find(';', b + 1);
    path = row.substr(0, a);
    kind = row[a + 1] - '0';
    label = row.substr(labelStart, b - labelStart);
    value = row.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1);
    return next;
}

std::size_t splitTokens(std::string_view text, std::vector<TbString>& out) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find_first_of(" =;\"':", i);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > i) {
            out.emplace_back(text.substr(i, stop - i));
            ++count;
        }
        i = stop + 1;
    }
    return count;
}

TbString formatClock(int64_t seconds) { return clockText(seconds < 0 ? nowSeconds() : seconds); }

void setIntHeader(Message& message, const TbString& name, int64_t value) {
    if (name.empty()) return;
    message.setHeaderSigned(name, value);
}

void logText(const char* reason, const Message& message, int mode) {
    (void)mode;
    if ((message.type == "KvScript" && message.body.empty()) || message.type == "Log") return;
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    if (!context || !context->getLogging()) return;
    TbString text;
    if (message.type == "CorvaneTalkUtils::logText")
        text = message.body;
    else
        message.dump(TbString(reason ? reason : ""), text, true);
    CorvaneTalk* main = context->getMainEndpoint();
    if (!main) return;
    Message log;
    log.target = main->getSpecifier();
    log.sender = main->getSpecifier();
    log.type = "Log";
    log.timeout = 0;
    log.body = text;
    std::vector<std::pair<TbString, TbString>> headers;
    if (reason) headers.emplace_back(TbString("Reason"), TbString(reason));
    headers.emplace_back(TbString("Target"), message.target);
    headers.emplace_back(TbString("Sender"), message.sender);
    headers.emplace_back(TbString("Type"), message.type);
    TbString serial;
    serial.appendNumber(static_cast<uint64_t>(message.serialNumber));
    headers.emplace_back(TbString("Serial Number"), serial);
    for (const auto& [n, v] : headers) log.setHeader(n, v);
    setIntHeader(log, TbString("Timestamp"), message.timestamp);
    setIntHeader(log, TbString("Timeout"), message.timeout);
    auto optional = [&log](const char* name, int32_t value) {
        if (value == -1) return;
        TbString v;
        v.appendNumber(static_cast<uint64_t>(static_cast<uint32_t>(value)));
        log.setHeader(TbString(name), v);
    };
    optional("Received", message.received);
    optional("Result", message.result);
    optional("Error", message.error);
    for (const CorvaneTalk::Header* h = message.firstHeader(); h; h = h->next) {
        TbString name("Header_");
        name.append(h->name);
        log.setHeader(name, h->value);
    }
    log.serialNumber = static_cast<uint32_t>(context->nextSerialNumber());
    context->setLogging(false);
    TbString wire;
    if (log.toDigestString(wire))
        if (InterAppStream* stream = CorvaneTalk::probeStream()) stream->write(log.target, wire);
    TbString root("/log/");
    root.append(main->getSpecifier());
    forwardLog(message, "FWDLOGS", root, reason);
    context->setLogging(true);
}

void logLine(const char* text) {
    Message m;
    m.type = "CorvaneTalkUtils::logText";
    m.body = "CT LOG ------------------\n";
    m.body.append(text ? text : "");
    m.serialNumber = 0;
    logText("LOG", m, 1);
}

bool forwardLog(const Message& message, const char* forwardType, const TbString& root, const char* reason) {
    if (message.type == "Debug" || message.type == "Log" || (message.type == "KvScript" && message.body.empty()))
        return false;
    CorvaneTalkContext* context = CorvaneTalkContext::getCurrent();
    if (!context) return false;
    CorvaneTalk* main = context->getMainEndpoint();
    if (!main) return false;
    CorvaneTalk::MsgHandler* handler = main->privateData()->findHandler(forwardType, -1);
    if (!handler || handler->getSerialNumber() != -1) return false;
    Message note;
    note.setHeader(TbString("MsgRoot"), root);
    message.describe(note.body, root);
    if (reason && *reason) {
        note.body.append(root);
        note.body.append("/msg");
        note.body.appendNumber(static_cast<uint64_t>(message.serialNumber));
        note.body.append(";1;msg[");
        note.body.append(formatClock(message.timestamp));
        note.body.append("];");
        note.body.append(reason);
        note.body.append(";\n");
    }
    return handler->handle(0, note, nullptr) == 0;
}

TbString readableDiagnostics(std::string_view rows) {
    TbString out("CorvaneTalk Diagnostics\n----------------------\n");
    std::size_t position = 0;
    TbString path, label, value;
    int kind = 0;
    while (position < rows.size()) {
        const std::size_t next = parseRow(rows, position, path, label, value, kind);
        if (next == std::string_view::npos) break;
        TbString indent;
        for (std::size_t i = 1; i < path.length(); ++i)
            if (path[i] == '/') indent.append('\t');
        if (kind == 0) {
            out.append(indent);
            out.append(label);
            if (!value.empty()) out.append(" = ");
        } else {
            out.append('\n');
            out.append(indent);
            out.append(label);
            out.append(": ");
        }
        out.append(value);
        out.append('\n');
        position = next;
    }
    out.append("----------------------\n");
    return out;
}

}  // namespace Tambra::CorvaneTalkUtils
