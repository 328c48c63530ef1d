// Feeds arbitrary answers of the interface content to the readers of the content's values: the
// XML proxy's answer (key/value pairs after a status), the usage-logging call's arguments
// (operation and event numbers), the character references of a chosen folder, and the user id
// of the identity library's account data. The input is the list of values, separated by NUL
// bytes. Any bytes, valid UTF-8 or not, give a result and never a crash.
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/Control/KyrConnectCommand.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/TextConversions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> values(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            values.emplace_back();
        else
            values.back() += char(data[i]);
    }
    CDorvStringMap results;
    const bool ok = CGetXMLProxy_Impl::DecodeAnswer(values, results);
    if (!ok && !results.empty())
        std::abort();  // a failed answer keeps no values
    if (results.size() > values.size() / 2)
        std::abort();  // at most one value per pair
    // The usage call: operation 0 and 1 would open a session; only events are fed.
    if (values.size() >= 2 && std::atoi(values[1].c_str()) == 2) {
        MurmelMgr& murmel = MurmelMgr::GetInstance();
        murmel.HandleFyrMsg(values);
        murmel.ClearAdminOperation();
    }
    // Decoding references only ever shortens a text; a user id is a piece of its text.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    const std::u16string wide(whole.begin(), whole.end());
    if (DecodeXmlEntities(wide).size() > wide.size())
        std::abort();
    if (whole.find(KyrConnectCommand::ExtractUserId(whole)) == std::string::npos)
        std::abort();
    return 0;
}
