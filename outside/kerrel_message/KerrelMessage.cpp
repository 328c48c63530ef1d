/*
 * Renders a message as text: a start tag with the type and appId escaped, the data part as it
 * stands, then a fixed end tag. The size and the writing both go through the virtual GetDataSize
 * and WriteData, so a derived class changes only the body. A caller has to ask for the size first,
 * because ToXml is given no buffer length.
 */
#include "outside/kerrel_message/KerrelMessage.h"

#include <cstring>

#include "outside/kerrel_message/XmlText.h"

namespace talvo::kerrel::api {
namespace {

constexpr std::string_view kFooter = "</kerrelMessage>";

}  // namespace

KerrelMessage::~KerrelMessage() = default;

KerrelMessage* KerrelMessage::Clone() const { return new KerrelMessage(*this); }

const char* KerrelMessage::GetAppId() const { return appId_.c_str(); }

uint32_t KerrelMessage::GetDataSize() const { return uint32_t(data_.size() + 1); }

void KerrelMessage::WriteData(char* buffer) const {
    if (buffer != nullptr) std::memcpy(buffer, data_.c_str(), data_.size() + 1);
}

void KerrelMessage::ReadData(const char* data) { data_ = data != nullptr ? data : ""; }

std::string KerrelMessage::Header() const {
    return "<kerrelMessage type=\"" + detail::Escape(type_) + "\" appId=\"" + detail::Escape(appId_) + "\">";
}

uint32_t KerrelMessage::GetXmlSize() const {
    return uint32_t(Header().size() + (GetDataSize() - 1) + kFooter.size() + 1);
}

void KerrelMessage::ToXml(char* buffer) const {
    if (buffer == nullptr) return;
    const std::string header = Header();
    std::memcpy(buffer, header.data(), header.size());
    char* data = buffer + header.size();
    WriteData(data);
    // GetDataSize counts the terminating zero, so the end tag starts on top of the zero that
    // WriteData left. For the data "1" the size is 2 and the end tag begins one byte in.
    char* footer = data + (GetDataSize() - 1);
    std::memcpy(footer, kFooter.data(), kFooter.size());
    footer[kFooter.size()] = '\0';
}

uint32_t KerrelMessage::GetTypeSize() const { return uint32_t(type_.size() + 1); }

void KerrelMessage::GetType(char* buffer) const {
    if (buffer != nullptr) std::memcpy(buffer, type_.c_str(), type_.size() + 1);
}

void KerrelMessage::SetAppId(const char* appId) { appId_ = appId != nullptr ? appId : ""; }

void KerrelMessage::SetType(const char* type) { type_ = type != nullptr ? type : ""; }

}  // namespace talvo::kerrel::api
