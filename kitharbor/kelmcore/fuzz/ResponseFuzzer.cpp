// Feeds arbitrary bytes to the client side of a request as the daemon's part of a connection
// (after a valid stream start): the hello, then progress, error and result answers. Every input
// ends in a result or a kelmcore exception, never a crash or hang.
#include "kitharbor/kelmcore/NCService.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace kelmcore;

class MemoryFactory final : public ncomm::INCChannelFactory {
public:
    MemoryFactory(const uint8_t* data, size_t size) : input_({'K', 'C', 'N', 'C', 0, 0, 0x01, 0x2C}) {
        for (size_t i = 0; i < size; ++i)
            input_.push_back(data[i]);
    }
    io::IKCChannel* CreateChannel() override { return AutoReleaseT(new io::MemoryChannel(input_)); }
    const char* ClassName() const override { return "MemoryFactory"; }

private:
    std::vector<uint8_t> input_;
};

struct Listener final : ncomm::INCListener {
    void OnProgress(ncomm::INCRequest*, data::IKCString*, double) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::PoolScope pool;
    auto* factory = AutoReleaseT(new MemoryFactory(data, size));
    ncomm::NCService* service = ncomm::NCService::Create(factory, 1, 0);
    Listener listener;
    for (int i = 0; i < 4; ++i) {
        try {
            service->Execute(ncomm::NCRequest::Create(data::Literal("Call")), &listener);
        } catch (const base::KCException&) {
        }
    }
    service->Shutdown(false);
    return 0;
}
