// Feeds any text to MessageUtil::CreateMessage and EndPoint::Create. Besides never failing,
// what they accept, written out again, reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/kerrel_message/EndPoint.h"
#include "outside/kerrel_message/MessageUtil.h"

using namespace talvo::kerrel::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::unique_ptr<KerrelMessage> message{MessageUtil::CreateMessage(text.c_str())}) {
        std::vector<char> xml(message->GetXmlSize());
        message->ToXml(xml.data());
        std::unique_ptr<KerrelMessage> again{MessageUtil::CreateMessage(xml.data())};
        if (!again) __builtin_trap();
        std::vector<char> xml2(again->GetXmlSize());
        again->ToXml(xml2.data());
        if (xml != xml2) __builtin_trap();
    }
    const EndPoint endPoint = EndPoint::Create(text.c_str());
    std::vector<char> xml(endPoint.GetXmlSize());
    endPoint.ToXml(xml.data());
    if (!(EndPoint::Create(xml.data()) == endPoint)) __builtin_trap();
    return 0;
}
