// Fuzz target of a client connection as the server runs it: the bytes after the first are the
// stream a client sends, cut into reads of the first byte's length (0: whole 4096-byte reads),
// and each read goes through the connection's framing (`handleRead`) with verification on into
// the router (`ServerHandler::receive`): rejections, server commands, forwarding to targets
// that do not run and launches the directory does not allow. The key is a fixed one, so kept
// inputs can carry messages that verify. Reading ends with a reply, a stop or the thrown
// error of a message too long or a number that is no number; it never crashes or hangs.
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "wirrow/Connection.h"
#include "wirrow/ServerHandler.h"
#include "wirrow/fuzz/FuzzFolders.h"

using namespace talvo::wirrow;

namespace {

// The key and vector of the kept inputs' signed and encrypted messages.
const char* const kKey = "00112233445566778899AABBCCDDEEFF";
const char* const kVector = "FFEEDDCCBBAA99887766554433221100";

Settings& fuzzSettings() {
    static Settings* settings = [] {
        wirrow_fuzz::fuzzFolder();
        auto* s = new Settings;
        s->useSettingsFile = false;
        s->key = kKey;
        s->vector = kVector;
        s->userId = "FUZZUSER";
        s->port = "3705";
        s->fallbackKey = Settings::kDefaultFallbackKey;
        return s;
    }();
    return *settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto handler = std::make_shared<ServerHandler>(fuzzSettings());
    if (size == 0) return 0;
    using Queued = Connection<Transport<MessageQueue>>;
    const size_t readSize = data[0] == 0 ? Queued::kBufferSize : data[0];
    auto c = boost::make_shared<Queued>(
        fuzzSettings(), true, [](Message& m, std::string& reply) { return handler->receive(m, reply); },
        Queued::ClosedHandler(), Queued::ErrorHandler());
    c->verify = true;
    c->transport.open("fuzz-client", "FUZZUSER", nullptr);
    c->transport.stopKeepingFront();
    try {
        for (size_t at = 1; at < size;) {
            const size_t n = std::min(readSize, size - at);
            std::memcpy(c->buffer, data + at, n);
            at += n;
            if (c->handleRead(n)) break;
            c->transport.clear();  // the replies written so far
        }
    } catch (const boost::bad_lexical_cast&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
