// Any bytes as an interface content: the reader refuses them with a reason or accepts them, and
// every handler of an accepted content runs against a host that answers everything.
#include "outside/tlvokov/ContentScript.h"

#include <cstddef>
#include <cstdint>

namespace {

struct NullHost : tlvokov::ContentHost {
    Outcome callHost(const std::string&, const std::string&, const std::vector<std::string>&) override { return {}; }
    Outcome getHost(const std::string&, const std::string&, bool) override { return {}; }
    Outcome putHost(const std::string&, const std::string&, bool, const std::string&) override { return {}; }
    std::vector<std::string> membersOf(const std::string&) override { return {"a", "b"}; }
    void trace(const std::string&) override {}
    void raiseForHost(const std::string&, int32_t, const std::string&) override {}
    bool readXmlPairs(const std::string&, const std::string&, std::vector<std::string>& pairs) override {
        pairs = {"k", "v"};
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlvokov::ContentProgram program;
    std::string error;
    if (!tlvokov::parseContent(std::string_view(reinterpret_cast<const char*>(data), size), program, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    NullHost host;
    tlvokov::ContentRunner runner(program, host);
    for (const auto& [name, body] : program.handlers)
        runner.run(name, {"-1", "a b \"c d\"", "1", "0"});
    return 0;
}
