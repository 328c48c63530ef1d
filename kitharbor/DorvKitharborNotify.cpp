// Messages to running hosts: the notification that one of their extensions changed, and the
// reply owed to the host or script that asked the program to do something.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/zrfc/Unicode.h"

#include <cstdio>

namespace {

// Messaging specifiers are 8-bit texts: each UTF-16 unit keeps its low byte.
std::string narrowTarget(const std::u16string& target) {
    std::string narrow;
    narrow.reserve(target.size());
    for (char16_t c : target)
        narrow += static_cast<char>(c & 0xFF);
    return narrow;
}

// The longest specifier the messaging layer takes.
constexpr size_t kMaxTargetLength = 255;

}  // namespace

void CDorvKitharbor::GetOperationName(int32_t code, std::u16string& name) {
    static const char16_t* const kNames[] = {u"Enable", u"Disable", u"Update", u"Install", u"Remove"};
    if (code >= 0 && code <= 4)
        name = kNames[code];
}

void CDorvKitharbor::BuildNotification(const CDorvExtension* extension, int32_t code, std::u16string& text) {
    if (extension == nullptr) {
        PRODUCT_ERROR(std::u16string(u"Unexpected error when populate notification message, pExtension or is NULL."));
        return;
    }
    std::u16string word;
    GetOperationName(code, word);
    std::u16string name;
    extension->GetDisplayName(name);
    text = u"Notification Operation=\"" + word + u"\" Name=\"" + name + u"\" Type=\"" + extension->m_type + u"\"";
}

void CDorvKitharbor::NotifyProduct(CDorvProduct* product, const std::u16string& text) {
    if (product == nullptr) {
        PRODUCT_ERROR(std::u16string(u"Unexpected error, pProduct is NULL."));
        return;
    }
    std::u16string target;
    if (CheckProductTarget(product, target))
        SendMessage(target, text);
}

bool CDorvKitharbor::CheckProductTarget(CDorvProduct* product, std::u16string& target) {
    target = product->GetTargetName();
    return CheckMessagingTarget(target);
}

bool CDorvKitharbor::IsTargetRunning(const std::u16string& target) {
    if (target.size() > kMaxTargetLength)
        return false;  // no specifier can name it
    const std::string narrow = narrowTarget(target);
    std::string lower;
    for (char c : narrow)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const Tambra::CorvaneTalk::Specifier specifier(lower.c_str(), false);
    return specifier.isRunning();
}

bool CDorvKitharbor::CheckMessagingTarget(const std::u16string& target) {
    if (target.empty()) {
        if (m_pUI)
            m_pUI->ShowMessage(LoadResourceText(4209), 0, false);
        return false;
    }
    if (!IsTargetRunning(target)) {
        PRODUCT_DEBUG(FormatResourceText(4208, {target}));
        return false;
    }
    if (Tambra::CorvaneTalk::mainEndpoint() == nullptr) {
        PRODUCT_ERROR(std::u16string(u"Kitharbor Nv6's CT instance failed to initialize."));
        if (m_pUI)
            m_pUI->ShowMessage(LoadResourceText(4210), 0, false);
        return false;
    }
    return true;
}

void CDorvKitharbor::SendMessage(const std::u16string& target, const std::u16string& body) {
    Tambra::CorvaneTalk* endpoint = Tambra::CorvaneTalk::mainEndpoint();
    bool sent = false;
    // A target longer than any specifier cannot be sent to; it fails like an unreachable one.
    if (endpoint != nullptr && target.size() <= kMaxTargetLength) {
        Tambra::CorvaneTalk::Message message;
        message.target = Tambra::TbString(narrowTarget(target).c_str());
        std::u16string repaired = body;  // an unpaired surrogate becomes U+FFFD
        for (size_t i = 0; i < repaired.size(); ++i) {
            const char16_t c = repaired[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 &&
                repaired[i + 1] <= 0xDFFF)
                ++i;
            else if (c >= 0xD800 && c <= 0xDFFF)
                repaired[i] = 0xFFFD;
        }
        message.body = Tambra::TbString(talvo::utf16_to_utf8(repaired).c_str());
        sent = endpoint->send(message, true, 0, nullptr);
    }
    if (!sent && m_pUI)
        m_pUI->ShowMessage(FormatResourceText(4205, {target}), 0, false);
}

void CDorvKitharbor::SendResponse() {
    if (m_requestSource.kind == 2) {
        PRODUCT_ERROR(std::u16string(u"Unexpected error, the source type is not a valid type."));
        ResetResponse();
        return;
    }
    std::u16string target = m_requestSource.name;
    if (m_requestSource.kind == 1) {
        FindProductTarget(m_requestSource.name, target);
        if (target.empty())
            FindErrorProductTarget(m_requestSource.name, target);
        if (target.empty()) {
            if (m_pUI)
                m_pUI->ShowMessage(FormatResourceText(4198, {m_requestSource.name}), 0, false);
            ResetResponse();
            return;
        }
    }
    if (CheckMessagingTarget(target))
        SendResponseTo(target);
}

void CDorvKitharbor::SendResponseTo(const std::u16string& target) {
    char head[32];
    std::snprintf(head, sizeof head, "Response %d ", static_cast<int>(m_resultCode));
    std::u16string body;
    for (const char* c = head; *c; ++c)
        body += static_cast<char16_t>(*c);
    body += m_responseCode + u" " + m_responseText;
    SendMessage(target, body);
    ResetResponse();
}

static void findTarget(const std::vector<CDorvProduct*>& products, const std::u16string& name,
                       std::u16string& target) {
    target.clear();
    for (CDorvProduct* product : products) {
        if (product->IsAvailable() && product->IsInstalled() && product->GetName() == name) {
            target = product->GetTargetName();
            return;
        }
    }
}

void CDorvKitharbor::FindProductTarget(const std::u16string& name, std::u16string& target) const {
    findTarget(m_products, name, target);
}

void CDorvKitharbor::FindErrorProductTarget(const std::u16string& name, std::u16string& target) const {
    findTarget(m_productsWithErrors, name, target);
}
