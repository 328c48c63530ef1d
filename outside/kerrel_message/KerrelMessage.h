// A message of the service manager's exchange: a type text, the application identifier it is
// addressed to (empty: every application) and a data part. Its XML form is
//   <kerrelMessage type="..." appId="...">data part</kerrelMessage>
// The base keeps the data part as text; derived messages supply their own through
// GetDataSize, WriteData and ReadData, and the base's GetXmlSize and ToXml wrap it.
#pragma once

#include <cstdint>
#include <string>

namespace talvo::kerrel::api {

class KerrelMessage {
public:
    KerrelMessage() = default;
    KerrelMessage(const KerrelMessage&) = default;
    KerrelMessage& operator=(const KerrelMessage&) = default;
    virtual ~KerrelMessage();

    virtual KerrelMessage* Clone() const;
    // The application identifier the message is addressed to; never null.
    virtual const char* GetAppId() const;
    // Size of the data part with its terminating zero, and the data part written into a buffer
    // of that size (nothing with a null buffer).
    virtual uint32_t GetDataSize() const;
    virtual void WriteData(char* buffer) const;
    // Takes a data part in (null is taken as empty).
    virtual void ReadData(const char* data);
    // Size of the whole XML form with its terminating zero, and the form itself.
    virtual uint32_t GetXmlSize() const;
    virtual void ToXml(char* buffer) const;

    // Size of the type text with its terminating zero, and the text itself.
    uint32_t GetTypeSize() const;
    void GetType(char* buffer) const;

    void SetAppId(const char* appId);

protected:
    // Replaces the type text (a copy is kept).
    void SetType(const char* type);

private:
    std::string Header() const;

    std::string type_;
    std::string appId_;
    std::string data_;
};

}  // namespace talvo::kerrel::api
