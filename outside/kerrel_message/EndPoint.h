// An end point of the service manager's message exchange: one application identifier served by
// one dispatcher of one process. Its XML form is an element "endPoint":
//   <endPoint appId="photo" processId="4711" instance="0"/>   or, when empty,   <endPoint/>
#pragma once

#include <cstdint>
#include <string>

namespace talvo::kerrel::api {

class EndPoint {
public:
    EndPoint() = default;
    EndPoint(std::string appId, int32_t processId, uint32_t instance);

    // The end point of an "endPoint" element (attribute values in double or single quotes, the
    // five predefined entities decoded, other attributes ignored). The empty end point when the
    // text is not such an element or lacks a valid appId or processId.
    static EndPoint Create(const char* xml);

    // Size of the XML form with its terminating zero, and the form itself written into a
    // buffer of that size.
    uint32_t GetXmlSize() const;
    void ToXml(char* buffer) const;

    bool IsEmpty() const { return appId_.empty(); }
    const std::string& GetAppId() const { return appId_; }
    int32_t GetProcessId() const { return processId_; }
    uint32_t GetInstance() const { return instance_; }

    bool operator==(const EndPoint&) const = default;

private:
    std::string Xml() const;

    std::string appId_;
    int32_t processId_ = 0;
    uint32_t instance_ = 0;
};

}  // namespace talvo::kerrel::api
