// The reply to an end-point query ("kerrel.GetEndPoints"): the source end point and the end
// points known to it. Its data part, as WriteData writes it:
//   <data><result><source>SOURCE</source><endPoints>END POINTS...</endPoints></result></data>
#pragma once

#include <cstdint>
#include <memory>

#include "outside/kerrel_message/EndPoint.h"
#include "outside/kerrel_message/KerrelMessage.h"

namespace talvo::kerrel::impl {

inline constexpr const char* kGetEndPointsType = "kerrel.GetEndPoints";

class GetEndPointsMessage : public api::KerrelMessage {
public:
    // No end points, an empty source, the type "kerrel.GetEndPoints".
    GetEndPointsMessage();
    GetEndPointsMessage(const GetEndPointsMessage& other);
    GetEndPointsMessage& operator=(const GetEndPointsMessage&) = delete;
    ~GetEndPointsMessage() override;

    api::KerrelMessage* Clone() const override;
    // The data part's size with its terminating zero: the source's XML size, every end point's
    // XML size without its zero, and the 70 characters of the eight tags.
    uint32_t GetDataSize() const override;
    // Writes the data part with its zero into a buffer of GetDataSize bytes; nothing when null.
    void WriteData(char* buffer) const override;
    // Takes in a data part: the "data" element at the top, "result" in it, and in that
    // "endPoints" and "source" (the first of each name). Each "endPoint" element of "endPoints"
    // becomes an end point, in document order; the one "endPoint" of "source" becomes the source
    // (none or several: an empty source). Text that does not parse, nests deeper than 256
    // elements or lacks one of the four elements leaves the message unchanged.
    void ReadData(const char* data) override;

    const api::EndPoint& GetSource() const { return source_; }
    int32_t GetCount() const { return count_; }
    const api::EndPoint* GetEndPoints() const { return endPoints_.get(); }

private:
    std::unique_ptr<api::EndPoint[]> endPoints_;  // null when there are none
    api::EndPoint source_;
    int32_t count_ = 0;
};

}  // namespace talvo::kerrel::impl
