/*
 * Decides from the raw bytes and the parsed fields together whether a message is accepted. Both
 * entry points share one check: a whole message brings an empty body, a head brings the parsed
 * body, so the digest covers the same sequence of bytes either way.
 */
#include "wirrow/Verify.h"

#include <openssl/crypto.h>

#include <string_view>

#include "wirrow/Crypto.h"

namespace talvo::wirrow {
namespace {

// Strips every NUL at the end, as the terminator is no part of the digested text.
std::string_view withoutTrailingNul(std::string_view text) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
}

// The time taken does not tell where the first difference lies; only a difference in length
// returns early.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// `body` is what follows `raw` on the wire of a "2.05" message (empty when `raw` holds it).
bool verify(const std::string& raw, std::string_view body, const Message& message, const MessageParser& parser) {
    if (message.rejected) return false;
    const std::string_view text = withoutTrailingNul(raw);
    // Accepted before the key check, so it passes without keys too.
    if (text == "<policy-file-request/>") return true;
    if (!parser.hasKeys) return false;

    if (message.version == "3.0") {
        // The payload was decrypted while parsing; what it held must be a whole message.
        if (message.customHeaders.count("@CT>AES") != 0) return false;
        if (text.find("\n@CT>AES:") == std::string::npos) return false;
        if (parser.decrypted.empty()) return false;
        Message inner;
        // The sender outside the payload is not covered by the encryption, so it must equal the
        // one inside.
        return inner.read(parser.key, parser.vector, parser.decrypted) && inner.sender == message.sender;
    }

    constexpr std::string_view digestMark = "@CT>MD5:";
    if (message.version != "2.05" || text.substr(0, digestMark.size()) != digestMark) return false;
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    const std::string_view digest = text.substr(digestMark.size(), lineEnd - digestMark.size());
    const std::string_view plain = text.substr(lineEnd + 1);
    const std::string expected = md5HexText({parser.key, "+", plain, body, "+", parser.key});
    // An empty result means that hashing failed; without this test an empty digest field would
    // equal it.
    return !expected.empty() && equalInConstantTime(digest, expected);
}

}  // namespace

bool isPolicyRequest(const std::string& raw) { return withoutTrailingNul(raw) == "<policy-file-request/>"; }

bool verifyMessage(const std::string& raw, const Message& message, const MessageParser& parser) {
    return verify(raw, {}, message, parser);
}

bool verifyMessageHead(const std::string& head, const Message& message, const MessageParser& parser) {
    return verify(head, message.body, message, parser);
}

}  // namespace talvo::wirrow
