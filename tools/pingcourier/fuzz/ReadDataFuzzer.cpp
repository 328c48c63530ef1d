// Feeds any text to GetEndPointsMessage::ReadData. Besides never failing, the message it leaves
// writes a data part of exactly GetDataSize bytes, and reading that data part back gives the
// same data part again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pingcourier/GetEndPointsMessage.h"

namespace {

std::string DataOf(const talvo::kerrel::impl::GetEndPointsMessage& message) {
    std::vector<char> buffer(message.GetDataSize() + 1, '\x7f');
    message.WriteData(buffer.data());
    if (std::strlen(buffer.data()) + 1 != message.GetDataSize() || buffer.back() != '\x7f') __builtin_trap();
    return buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    talvo::kerrel::impl::GetEndPointsMessage message;
    message.ReadData(text.c_str());
    const std::string written = DataOf(message);

    talvo::kerrel::impl::GetEndPointsMessage again;
    again.ReadData(written.c_str());
    if (DataOf(again) != written) __builtin_trap();
    return 0;
}
