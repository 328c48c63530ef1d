// Fuzz target of the check that runs on every message a client sends: the bytes are framed
// as a connection frames them, and each complete message is verified against the bytes it was
// read from. A check answers yes or no; it never crashes or hangs.
#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wirrow/Message.h"
#include "wirrow/Verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string key = "00112233445566778899AABBCCDDEEFF";
    static const std::string vector = "FFEEDDCCBBAA99887766554433221100";
    const char* first = reinterpret_cast<const char*>(data);
    const char* const last = first + size;
    using namespace talvo::wirrow;
    try {
        Message m;
        MessageParser parser(key, vector);
        std::string raw;
        while (first != last) {
            auto [result, stop] = parser.parse(m, first, last);
            raw.append(first, stop);
            first = stop;
            if (result == MessageParser::Result::Complete) {
                verifyMessage(raw, m, parser);
                raw.clear();
            }
        }
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
