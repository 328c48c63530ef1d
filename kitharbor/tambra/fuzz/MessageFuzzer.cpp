// Fuzz target of the message reader: the bytes are a mailslot text read message after message
// as the endpoint reads it (each read stays inside the text), and what was read is written
// again and read back with the same target and body and a digest that verifies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/MessageQueue.h"
#include "kitharbor/tambra/fuzz/FuzzFolders.h"

using Message = Tambra::CorvaneTalk::Message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tambra_fuzz::useFuzzFolder();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    Tambra::CorvaneTalkData::MessageQueue queue;
    while (at < text.size()) {
        auto* m = new Message;
        const std::size_t used = m->fromString(text.substr(at));
        if (used > text.size() - at) std::abort();
        at += used ? used : text.size() - at;
        // Versions "", "1.0" and "2.0" write custom headers with reserved names unescaped, so
        // such a header comes back as the field of its name: no round trip to check there.
        const bool plain = m->version.empty() || m->version == "1.0" || m->version == "2.0";
        bool reserved = false;
        for (const Tambra::CorvaneTalk::Header* h = m->firstHeader(); h; h = h->next)
            reserved = reserved || Message::isReservedHeaderName(h->name.view());
        Tambra::TbString written;
        if (!(plain && reserved) && m->toDigestString(written)) {
            Message back;
            back.fromString(written.view());
            if (!(back.target == m->target) || !(back.body == m->body) || !back.digestStatus.empty()) std::abort();
        }
        Tambra::TbString rows;
        m->describe(rows, Tambra::TbString("/fuzz"));
        if (!queue.push(m)) delete m;
    }
    while (Message* m = queue.pick()) delete m;
    return 0;
}
