// Feeds arbitrary bytes to the deserializer: every input ends in a value or a kelmcore
// exception, never a crash, hang or unbounded allocation.
#include "kitharbor/kelmcore/Serializer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmcore;
    base::PoolScope pool;
    auto* channel = AutoReleaseT(new io::MemoryChannel(std::vector<uint8_t>(data, data + size)));
    io::Serializer* serializer = io::Serializer::Create(AutoReleaseT(new io::BufferedReader(channel, 512)),
                                                        AutoReleaseT(new io::BufferedWriter(channel, 512)));
    try {
        for (int i = 0; i < 8; ++i) {
            IKCType* value = serializer->Deserialize();
            serializer->Serialize(value);  // whatever was read can be written back
        }
    } catch (const base::KCException&) {
    }
    return 0;
}
