// The inter-application message: a block of header lines, a blank line and a body, followed by
// one NUL byte. Every program of the suite speaks it; the server reads it over TCP, mailslots
// and its launch queue and writes replies and forwarded messages in the same form.
//
// Plain form (the inner text of both versions):
//   @CT>Version:<version>\n Target:<t>\n Sender:<s>\n [Timeout:<n>\n] [Type:<x>\n]
//   [Response-Request:<x>\n] [@HDR><name>:<value>\n ...] Timestamp:<now>\n
//   Serial-Number:<n>\n Content-Length:<body bytes>\n \n <body>
// Version "2.05": "@CT>MD5:" md5Hex(K "+" plain "+" K) "\n" (left out with an empty key K),
//   the plain form, NUL.
// Version "3.0": @CT>Version, Target, Sender and Serial-Number lines, then
//   "@CT>AES-Length:<n>\n@CT>AES:<hex payload>\n" (the plain form encrypted), NUL.
#pragma once

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace talvo::wirrow {

class Settings;
class MessageParser;

// The most bytes one message may take on the wire, headers and body together. A length header
// ("Content-Length", "@CT>AES-Length") is therefore read only as a decimal number no larger
// than this.
constexpr size_t kMaxMessageBytes = 16u << 20;

// Blocks from this size up are mapped on their own (the server sets malloc's threshold to
// it): only the pages written are resident, and the whole block goes back to the system when
// it is freed. Smaller blocks come from the heap, where what is freed stays with the process.
constexpr size_t kMappedBlockBytes = 256u << 10;

// Thrown for a message over kMaxMessageBytes, and for a length header whose value is not a
// decimal number within it ("", "1e3", "-1", " 5", 4294967295 ...): one rule, since neither
// gives a length the server would take. It is the reader's conversion error, so callers that
// treat a header that is no number as the end of a connection treat these alike.
class MessageTooLarge : public boost::bad_lexical_cast {
public:
    const char* what() const noexcept override;
};

// The value of a length header under the rule above; throws MessageTooLarge otherwise.
uint32_t readLength(const std::string& value);

class Message {
public:
    Message() { clear(); }
    virtual ~Message() = default;

    // Empties every text, the custom headers and the body; numbers 0, rejected false,
    // version "3.0".
    void clear();

    // The plain form into `out`; false (and `out` empty) when target or sender is empty.
    bool writePlain(std::string& out) const;
    // The wire text of the message's version, ending in one NUL byte. Assigns the next serial
    // number when the message has none. Key and vector: the given key when present and not
    // empty, else the settings' MD5 and WIRROW values (see the vector note in Message.cpp).
    // False, with `out` empty, when the plain form is needed and cannot be written, when the
    // payload cannot be encrypted, or when the version is neither "2.05" nor "3.0" (logged
    // through the settings' error log).
    bool write(Settings& settings, std::string& out, const std::string* key = nullptr,
               const std::string* vector = nullptr);
    // Clears the message and reads it from `text`; true when it is complete, addressed (target
    // and sender) and not rejected. Numeric headers that are no numbers throw
    // boost::bad_lexical_cast (MessageTooLarge for the length headers).
    bool read(const std::string& key, const std::string& vector, const std::string& text);
    // Refreshes the settings and reads with their MD5 and WIRROW values.
    bool read(Settings& settings, const std::string& text);

    // Stores one header line read (known names by prefix, others as custom headers).
    void applyHeader(const std::string& name, const std::string& value, MessageParser& parser);
    // Handles an "@CT>AES" line: decrypts and reads the inner text when the parser has keys,
    // keeps the payload as a custom header otherwise; false when the message was rejected.
    bool applyEncryptedPayload(MessageParser& parser, const std::string& payload);

    static bool isKnownVersion(const std::string& version) { return version == "2.05" || version == "3.0"; }

    std::string target;
    std::string sender;
    int32_t timeout = 0;
    std::string type;
    std::string responseRequest;
    std::string digest;
    std::string version;
    int32_t timestamp = 0;
    uint32_t serialNumber = 0;
    std::map<std::string, std::string> customHeaders;  // emplace: the first value of a name stays
    std::string body;
    uint32_t contentLength = 0;
    bool rejected = false;
};

// The byte-at-a-time reader of messages. A connection keeps one per peer and feeds it what each
// read returns; a message may arrive in any number of pieces.
class MessageParser {
public:
    enum class State { Start, Name, Value, EncryptedValue, Body, EndOfLine, End };
    enum class Result { Complete, NeedMore };

    // Keeps references to the two texts; they must outlive the parser.
    MessageParser(const std::string& key, const std::string& vector)
        : hasKeys(!key.empty() && !vector.empty()), key(key), vector(vector) {}

    Result consume(Message& message, unsigned char byte);
    // Reads [first, last) as feeding it byte by byte to consume would (runs of bytes that only
    // extend the text being read are appended at once) and stops after the first complete
    // message; answers the result and where it stopped, and counts the bytes in `consumed`. An
    // empty range resets the reader and answers Complete.
    std::pair<Result, const char*> parse(Message& message, const char* first, const char* last);

    State state = State::Start;
    std::string name;
    std::string value;
    bool custom = false;
    std::string decrypted;
    bool hasKeys;
    const std::string& key;
    const std::string& vector;
    const std::string mark = "@HDR>";
    size_t consumed = 0;
    // Of the bytes the last parse consumed, those of the message's head: all of them, but for
    // the body or the encrypted payload of a "3.0" message and whatever follows it. The body
    // and the payload are kept by the message and the reader, so a reader that keeps a
    // message's bytes for its check keeps only these besides.
    size_t headConsumed = 0;

private:
    void finish(Message& message);
    // Appends the run of bytes from `first` on that consume would only append one at a time to
    // the text being read (a header's name or value, the payload, all but the last byte of the
    // body) and answers its length; 0 when the next byte must go through consume.
    size_t appendRun(Message& message, const char* first, const char* last);
    // True while the body or the payload of a "3.0" message is read.
    bool inBulk(const Message& message) const;

    bool bulkBegun_ = false;  // the message being read has reached its body or payload
};

}  // namespace talvo::wirrow
