#include "kitharbor/Control/GetXMLProxy.h"

#include "kitharbor/Control/ContentCalls.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/Unicode.h"

CDorvGetXMLProxy* g_xmlProxy = nullptr;

CDorvGetXMLProxy* CDorvGetXMLProxy::GetInstance() { return g_xmlProxy; }

void CDorvGetXMLProxy::SetInstance(CDorvGetXMLProxy* proxy) { g_xmlProxy = proxy; }

std::u16string CDorvGetXMLProxy::GetValue(const std::u16string& key) const {
    const auto found = m_results.find(key);
    return found == m_results.end() ? std::u16string() : found->second;
}

namespace {

// Ill-formed UTF-8 from the content becomes U+FFFD rather than ending the query.
std::u16string wide(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (...) {
        std::u16string out;
        for (unsigned char c : text)
            out += c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
        return out;
    }
}

// UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(const std::u16string& text) {
    std::u16string repaired = text;
    for (size_t i = 0; i < repaired.size(); ++i) {
        const char16_t c = repaired[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            repaired[i] = 0xFFFD;
    }
    return talvo::utf16_to_utf8(repaired);
}

}  // namespace

bool CGetXMLProxy_Impl::ParseXML(const std::u16string& file, const std::u16string& query) {
    m_results.clear();
    const std::string id = NewRequestId();
    const std::vector<std::string> list = {id, narrow(file), narrow(query)};
    DORV_LOG_DEBUG(std::string("Sending XML contents to Fyr"));
    std::vector<std::string> answer;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_requestId = id;
        m_waiting = true;
        m_hasAnswer = false;
        m_arguments.clear();
    }
    if (m_caller)
        m_caller(GetName(), list);
    else
        CallContentQuietly(GetName(), list);
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_answered.wait(guard, [this] { return m_hasAnswer; });
        m_waiting = false;
        answer = m_arguments;
    }
    return DecodeAnswer(answer, m_results);
}

bool CGetXMLProxy_Impl::DecodeAnswer(const std::vector<std::string>& answer, CDorvStringMap& results) {
    results.clear();
    if (answer.size() < 2)
        return false;
    if (answer[1] == "1")
        return true;
    if (answer[1] == "2")
        return false;
    for (size_t i = 2; i + 1 < answer.size(); i += 2)
        results[wide(answer[i])] = wide(answer[i + 1]);
    DORV_LOG_DEBUG(std::string("XML contents parse completed"));
    return true;
}

std::string CGetXMLProxy_Impl::GetRequestId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requestId;
}

bool CGetXMLProxy_Impl::Deliver(const std::vector<std::string>& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_waiting || m_hasAnswer || answer.empty() || answer[0] != m_requestId)
        return false;
    m_arguments = answer;
    m_hasAnswer = true;
    m_answered.notify_all();
    return true;
}
