#include "wirrow/Message.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "wirrow/Crypto.h"
#include "wirrow/Settings.h"

namespace talvo::wirrow {
namespace {

void addLine(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

const char* MessageTooLarge::what() const noexcept {
    static const std::string text = "message longer than " + std::to_string(kMaxMessageBytes) +
                                    " bytes, or a length that is not a decimal number up to that";
    return text.c_str();
}

uint32_t readLength(const std::string& value) {
    if (value.empty()) throw MessageTooLarge();
    uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') throw MessageTooLarge();
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > kMaxMessageBytes) throw MessageTooLarge();
    }
    return static_cast<uint32_t>(n);
}

void Message::clear() {
    target.clear();
    sender.clear();
    timeout = 0;
    type.clear();
    responseRequest.clear();
    digest.clear();
    version = "3.0";
    timestamp = 0;
    serialNumber = 0;
    customHeaders.clear();
    body.clear();
    contentLength = 0;
    rejected = false;
}

bool Message::writePlain(std::string& out) const {
    out.clear();
    if (target.empty() || sender.empty()) return false;
    // One allocation for the whole text: the fixed header lines take less than 160 bytes with
    // their numbers, and a digest line the writer may put before it less than 48.
    size_t size = 208 + version.size() + target.size() + sender.size() + type.size() + responseRequest.size() + body.size();
    for (const auto& [name, value] : customHeaders) size += 7 + name.size() + value.size();
    out.reserve(size);
    addLine(out, "@CT>Version", version);
    addLine(out, "Target", target);
    addLine(out, "Sender", sender);
    if (timeout != 0) addLine(out, "Timeout", std::to_string(static_cast<uint32_t>(timeout)));
    if (!type.empty()) addLine(out, "Type", type);
    if (!responseRequest.empty()) addLine(out, "Response-Request", responseRequest);
    for (const auto& [name, value] : customHeaders) {
        out += "@HDR>";
        out += name;
        out += ':';
        out += value;
        out += '\n';
    }
    addLine(out, "Timestamp", std::to_string(static_cast<int32_t>(std::time(nullptr))));
    addLine(out, "Serial-Number", std::to_string(serialNumber));
    addLine(out, "Content-Length", std::to_string(body.size()));
    out += '\n';
    out += body;
    return true;
}

bool Message::write(Settings& settings, std::string& out, const std::string* givenKey,
                    const std::string* givenVector) {
    out.clear();
    // A version no peer understands is refused rather than sent as a lone NUL byte, which a
    // peer would take for an empty message.
    if (!isKnownVersion(version)) {
        if (settings.errorLog)
            settings.errorLog("MESSAGE", "cannot write a message of the unknown protocol version \"" + version + "\"");
        return false;
    }
    if (serialNumber == 0) serialNumber = settings.nextSerialNumber();

    const bool keyGiven = givenKey && !givenKey->empty();
    const bool vectorGiven = givenVector && !givenVector->empty();
    if (!keyGiven || !vectorGiven) settings.refresh();
    const std::string keyText = keyGiven ? *givenKey : settings.keyText();

    if (version == "2.05") {
        // The plain form is written in place and the digest line put before it.
        if (!writePlain(out)) return false;
        if (!keyText.empty()) {
            std::string digestLine;
            addLine(digestLine, "@CT>MD5", md5HexText({keyText, "+", out, "+", keyText}));
            out.insert(0, digestLine);
        }
        out += '\0';
        return true;
    }

    // With a vector given, the given key serves as the vector too: the readers of such messages
    // are bound to one text for both, and peers expect exactly that pairing.
    const std::string vectorText = vectorGiven ? keyText : settings.vectorText();

    // Version "3.0".
    std::string payload;
    if (auto it = customHeaders.find("@CT>AES"); it != customHeaders.end()) {
        payload = it->second;  // read without keys: forwarded unchanged
    } else {
        std::string plain;
        if (!writePlain(plain)) return false;
        const std::string fallback = settings.fallbackKeyText();
        payload = aesEncryptHex(plain, keyText.empty() ? fallback : keyText, vectorText.empty() ? fallback : vectorText);
        if (payload.empty()) {
            // A key or vector that is not hexadecimal: sending the headers without the payload
            // would lose the message while reporting success.
            if (settings.errorLog)
                settings.errorLog("MESSAGE", "cannot encrypt the message: the key or vector is not hexadecimal");
            return false;
        }
    }
    addLine(out, "@CT>Version", version);
    addLine(out, "Target", target);
    addLine(out, "Sender", sender);
    addLine(out, "Serial-Number", std::to_string(serialNumber));
    if (!payload.empty()) {
        addLine(out, "@CT>AES-Length", std::to_string(payload.size()));
        addLine(out, "@CT>AES", payload);
    }
    out += '\0';
    return true;
}

bool Message::read(const std::string& keyText, const std::string& vectorText, const std::string& text) {
    clear();
    MessageParser parser(keyText, vectorText);
    parser.parse(*this, text.data(), text.data() + text.size());
    rejected = rejected || parser.state != MessageParser::State::Start || target.empty() || sender.empty();
    return !rejected;
}

bool Message::read(Settings& settings, const std::string& text) {
    settings.refresh();
    const std::string keyText = settings.keyText();
    const std::string vectorText = settings.vectorText();
    return read(keyText, vectorText, text);
}

void Message::applyHeader(const std::string& name, const std::string& value, MessageParser& parser) {
    using boost::lexical_cast;
    if (startsWith(name, "@CT>Version")) {
        version = value;
    } else if (startsWith(name, "Sender-ID")) {
        // not used
    } else if (startsWith(name, "Sender")) {
        sender = value;
    } else if (startsWith(name, "Target")) {
        target = value;
    } else if (startsWith(name, "@CT>AES-Length")) {
        contentLength = readLength(value);
    } else if (startsWith(name, "@CT>AES")) {
        applyEncryptedPayload(parser, value);
        parser.state = MessageParser::State::End;
    } else if (startsWith(name, "Timeout")) {
        timeout = lexical_cast<int32_t>(value);
    } else if (startsWith(name, "Type")) {
        type = value;
    } else if (startsWith(name, "Response-Request")) {
        responseRequest = value;
    } else if (startsWith(name, "Timestamp")) {
        timestamp = lexical_cast<int32_t>(startsWith(value, " ") ? value.substr(1) : value);
    } else if (startsWith(name, "Content-Length")) {
        contentLength = readLength(value);
    } else if (startsWith(name, "Serial-Number")) {
        serialNumber = static_cast<uint32_t>(lexical_cast<int32_t>(value));
    } else if (startsWith(name, "@CT>Digest") || startsWith(name, "@CT>MD5")) {
        digest = value;
    } else {
        customHeaders.emplace(name, value);
    }
}

bool Message::applyEncryptedPayload(MessageParser& parser, const std::string& payload) {
    if (version != "3.0") return !rejected;
    if (payload.size() != contentLength) {
        customHeaders.emplace("@CT>AES", "INCOMPLETE");
        digest = "REJECTED";
        rejected = true;
    } else if (parser.hasKeys) {
        const std::string outerTarget = target;
        const std::string outerSender = sender;
        const uint32_t outerSerial = serialNumber;
        parser.decrypted = aesDecryptHex(payload, parser.key, parser.vector);
        const std::string inner = parser.decrypted;
        read(parser.key, parser.vector, inner);
        target = outerTarget;  // the outer target wins over the one inside
        // A payload that does not decrypt (another key) leaves no sender and no serial number
        // inside; the outer ones still say whom the rejection answers, and which message.
        if (rejected && sender.empty()) sender = outerSender;
        if (rejected && serialNumber == 0) serialNumber = outerSerial;
    } else {
        customHeaders.emplace("@CT>AES", payload);
    }
    return !rejected;
}

MessageParser::Result MessageParser::consume(Message& message, unsigned char c) {
    if (c == 0) {
        // A message is complete once its body (or its payload line) has been read, before the
        // NUL that follows it on the wire; a NUL with no message begun is that terminator, and
        // arrives at the start of the next read whenever the sender's bytes were split there.
        if (state == State::Start) return Result::NeedMore;
        state = State::End;
    }
    for (;;) {
        switch (state) {
            case State::Start:
                name.clear();
                value.clear();
                message.clear();
                custom = false;
                state = State::Name;
                continue;
            case State::Name:
                if (c == ':') {
                    state = name == "@CT>AES" ? State::EncryptedValue : State::Value;
                    return Result::NeedMore;
                }
                if (c == '\n') {
                    if (message.contentLength == 0) {
                        state = State::End;
                        continue;
                    }
                    state = State::Body;
                    return Result::NeedMore;
                }
                name.push_back(static_cast<char>(c));
                if (c == '>' && name == mark) {
                    name.clear();
                    custom = true;
                }
                return Result::NeedMore;
            case State::Value:
                if (c == '\n') {
                    state = State::EndOfLine;
                    continue;
                }
                value.push_back(static_cast<char>(c));
                return Result::NeedMore;
            case State::EncryptedValue:
                if (value.size() < message.contentLength && c != '\n') {
                    value.push_back(static_cast<char>(c));
                    return Result::NeedMore;
                }
                state = State::EndOfLine;
                continue;
            case State::Body:
                message.body.push_back(static_cast<char>(c));
                if (message.body.size() < message.contentLength) return Result::NeedMore;
                state = State::End;
                continue;
            case State::EndOfLine:
                if (custom)
                    message.customHeaders.emplace(name, value);
                else
                    message.applyHeader(name, value, *this);
                name.clear();
                value.clear();
                custom = false;
                if (state == State::End) continue;
                state = State::Name;
                return Result::NeedMore;
            case State::End:
                finish(message);
                state = State::Start;
                return Result::Complete;
        }
    }
}

void MessageParser::finish(Message& message) {
    if (name == "<policy-file-request/>") {
        message.target = "wirrow-2.0";
        message.sender = "html:anonymous-1.0";
        message.type = "Wirrow";
        message.responseRequest = "Result";
        message.body = "POLICYFILEREQUEST";
        return;
    }
    // A rejected payload (cut short) is not decrypted: the message keeps its outer target and
    // sender, so the rejection can be answered.
    if (!hasKeys || message.rejected) return;
    auto it = message.customHeaders.find("@CT>AES");
    if (it == message.customHeaders.end() || it->second.empty()) return;
    decrypted = aesDecryptHex(it->second, key, vector);
    const std::string inner = decrypted;
    message.read(key, vector, inner);
}

bool MessageParser::inBulk(const Message& message) const {
    return state == State::Body || (state == State::EncryptedValue && !custom && message.version == "3.0");
}

std::pair<MessageParser::Result, const char*> MessageParser::parse(Message& message, const char* first,
                                                                     const char* last) {
    consumed = 0;
    headConsumed = 0;
    if (first == last) {
        state = State::Start;
        bulkBegun_ = false;
        return {Result::Complete, first};
    }
    // The head ends where the body or payload begins, after the byte that leads into it;
    // nothing but the byte that completes the message follows those.
    bool headEnded = bulkBegun_;
    while (first != last) {
        if (const size_t run = appendRun(message, first, last)) {
            first += run;
            consumed += run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*first++);
        ++consumed;
        if (consume(message, c) == Result::Complete) {
            if (!headEnded) headConsumed = consumed;
            bulkBegun_ = false;
            return {Result::Complete, first};
        }
        if (!headEnded && (state == State::Body || state == State::EncryptedValue) && inBulk(message)) {
            headEnded = true;
            headConsumed = consumed;
        }
    }
    if (!headEnded) headConsumed = consumed;
    bulkBegun_ = headEnded;
    return {Result::NeedMore, first};
}

size_t MessageParser::appendRun(Message& message, const char* first, const char* last) {
    // A NUL always ends a run: it ends the message in every state but Start.
    const auto scan = [first, last](size_t most, auto stopsAt) {
        const size_t limit = std::min(most, static_cast<size_t>(last - first));
        size_t n = 0;
        while (n < limit && first[n] != 0 && !stopsAt(first[n])) ++n;
        return n;
    };
    // The same for the long runs, up to a NUL or a given byte (a NUL for none), with memchr.
    const auto scanTo = [first, last](size_t most, char stop) {
        size_t limit = std::min(most, static_cast<size_t>(last - first));
        if (stop != 0)
            if (const void* at = std::memchr(first, stop, limit)) limit = static_cast<const char*>(at) - first;
        const void* nul = std::memchr(first, 0, limit);
        return nul ? static_cast<size_t>(static_cast<const char*>(nul) - first) : limit;
    };
    // The body and the payload grow by doubling up to the length their header gave and never
    // past it, so they take about the memory their bytes so far need. Once doubling again would
    // pass that length they take all of it: what a growth copies (and holds twice meanwhile)
    // then never comes to more than the whole. One whose length reaches kMappedBlockBytes
    // starts at that size, a mapped block whose pages are taken only as they are written: the
    // smaller blocks that doubling up to it would leave freed in the heap are never made.
    const auto growWithin = [](std::string& text, size_t needed, size_t whole) {
        if (needed <= text.capacity()) return;
        size_t doubled = std::max(needed, 2 * text.capacity());
        if (whole >= kMappedBlockBytes) doubled = std::max(doubled, kMappedBlockBytes);
        text.reserve(doubled > whole / 2 ? whole : doubled);
    };
    size_t n = 0;
    switch (state) {
        case State::Name:
            // ':' ends the name, a line feed ends the header block, '>' may complete "@HDR>".
            n = scan(SIZE_MAX, [](char c) { return c == ':' || c == '\n' || c == '>'; });
            name.append(first, n);
            return n;
        case State::Value:
            n = scanTo(SIZE_MAX, '\n');
            value.append(first, n);
            return n;
        case State::EncryptedValue:
            if (value.size() >= message.contentLength) return 0;
            n = scanTo(message.contentLength - value.size(), '\n');
            growWithin(value, value.size() + n, message.contentLength);
            value.append(first, n);
            return n;
        case State::Body:
            // The last byte goes through consume, which completes the message with it; room
            // for it is made with the rest.
            if (message.body.size() + 1 >= message.contentLength) return 0;
            n = scanTo(message.contentLength - message.body.size() - 1, 0);
            growWithin(message.body, message.body.size() + n + 1, message.contentLength);
            message.body.append(first, n);
            return n;
        default:
            return 0;
    }
}

}  // namespace talvo::wirrow
