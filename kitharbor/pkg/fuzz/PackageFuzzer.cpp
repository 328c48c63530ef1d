// Feeds arbitrary bytes to the package reader as a whole archive held in memory: open, walk the
// entries, read every file and its document properties. Every failure must be a package exception.
#include "kitharbor/pkg/ExpatXMLParser.h"
#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"

#include <algorithm>
#include <cstring>

namespace {

// Serves a private copy of the input as a read-only file. The position may lie past the end, and
// reads there return nothing.
class MemoryFile : public pkg::IPkgFSFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}
    int getOpenMode() const override { return 1; }
    int close() override { return 0; }
    uint32_t read(void* buffer, uint32_t count) override {
        // The size test comes first because the subtraction is unsigned: with 10 bytes and
        // position 12 it would wrap to a huge count. At position 8, a request for 4 bytes yields
        // 2.
        const size_t n = m_position < m_bytes.size() ? std::min<size_t>(count, m_bytes.size() - m_position) : 0;
        if (n)
            std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return uint32_t(n);
    }
    uint32_t write(const void*, uint32_t) override { throw pkg::PackageIOException(29); }
    // Origin 1 counts from the position, 2 from the end, anything else from the start. With 10
    // bytes, seek(-4, 2) lands on 6; only a negative target is refused.
    int seek(int64_t offset, int origin) override {
        const int64_t base = origin == 1 ? int64_t(m_position) : origin == 2 ? int64_t(m_bytes.size()) : 0;
        if (base + offset < 0)
            throw pkg::PackageIOException(std::string("Invalid argument"));
        m_position = size_t(base + offset);
        return 0;
    }
    int64_t tell() override { return int64_t(m_position); }
    int flush() override { return 0; }
    int setSize(uint64_t) override { throw pkg::PackageIOException(44); }
    int getCapabilities() const override { return 31; }
    pkg::IPkgFileSystem* getFileSystem() const override { return nullptr; }
    std::shared_ptr<pkg::IPkgFSFileName> getFileName() const override { return nullptr; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Other exception types are not caught, so they escape to the fuzzer and count as a crash.
    try {
        auto file = std::make_shared<MemoryFile>(data, size);
        // Declared before the package that receives its address, so it is destroyed after it.
        pkg::ExpatXMLParser parser;
        auto package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(file, nullptr, &parser);
        char buffer[4096];
        for (auto it = package->getEntries(nullptr, ""); it.hasMore(); it.next()) {
            auto entry = it.current();
            if (entry->getType() != pkg::kFileEntry)
                continue;
            // Has its own try so that a failing property lookup does not skip the content read
            // below.
            try {
                entry->asFile()->getProperty(pkg::kPropMacType);
            } catch (const pkg::PackageException&) {
            }
            try {
                auto stream = entry->asFile()->openStream(1, false);
                size_t total = 0;
                // The comma discards the stream state and lets gcount decide, because a short last
                // read sets the fail bit yet still delivers bytes. The 64 MiB cap bounds how much
                // one entry may inflate to.
                while (stream->read(buffer, sizeof buffer), stream->gcount() > 0 && total < (64u << 20))
                    total += size_t(stream->gcount());
                stream->close();
            } catch (const pkg::PackageException&) {
            }
        }
        package->close();
    } catch (const pkg::PackageException&) {
    }
    return 0;
}
