/*
 * Asks the interface content to read a file and turns its answer into a key/value map, blocking
 * the calling thread meanwhile. ParseXML sends a fresh id with the two texts and waits in the
 * request-id manager; the answer arrives in the arguments of a request object on its stack, and
 * DecodeAnswer fills the map that GetValue reads. The lock covers the request id but not the map,
 * so values are read after ParseXML has returned, and the next query replaces them.
 */
#include "kitharbor/Control/GetXMLProxy.h"

#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/Unicode.h"

CDorvGetXMLProxy* g_xmlProxy = nullptr;

CDorvGetXMLProxy* CDorvGetXMLProxy::GetInstance() { return g_xmlProxy; }

void CDorvGetXMLProxy::SetInstance(CDorvGetXMLProxy* proxy) { g_xmlProxy = proxy; }

std::u16string CDorvGetXMLProxy::GetValue(const std::u16string& key) const {
    // A lookup with find adds no entry for a missing key. The caller cannot tell such a key from
    // one whose value is empty.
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
        // Works on single bytes, so one bad byte costs the text all its non-ASCII characters: 41
        // C3 A9 FF becomes "A" and three U+FFFD.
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
        // A proper pair is stepped over whole, or its low half would be judged alone in the next
        // round: D83D DE00 stays, while D83D 0041 becomes FFFD 0041.
        if (high && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            repaired[i] = 0xFFFD;
    }
    return talvo::utf16_to_utf8(repaired);
}

// The query as the request-id manager carries it: its id, and the content's answer afterwards.
class XmlQuery : public CFyrCommand {
public:
    const char* GetName() const override { return CGetXMLProxy_Impl::GetName(); }
    const char* GetCallBackName() const override { return CGetXMLProxy_Impl::GetCallBackName(); }
    bool parseArguments() override { return true; }
    void execute() override {}
};

}  // namespace

bool CGetXMLProxy_Impl::ParseXML(const std::u16string& file, const std::u16string& query) {
    m_results.clear();
    XmlQuery request;
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    request.SetRequestId(id);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requestId = id;
    }
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText(narrow(file));
    values.AppendText(narrow(query));
    DORV_LOG_DEBUG(std::string("Sending XML contents to Fyr"));
    // Posted quietly (paths stay out of the log); the answer replaces the request's values.
    RequestIdManager::GetInstance()->CallNamedAndWait(&request, GetName(), values, true);
    const talvo::ValueArray reply = request.GetArguments();
    std::vector<std::string> answer;
    // A value that is no text still takes its place as an empty string; leaving it out would shift
    // the keys and values after it.
    for (size_t i = 0; i < reply.Count(); ++i)
        answer.push_back(reply.IsText(i) ? reply.Text(i) : std::string());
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
    // With [id, "0", "a", "1", "b"] the round at 2 stores a = "1", and at 4 the test 5 < 5 ends
    // the loop. A repeated key keeps its last value.
    for (size_t i = 2; i + 1 < answer.size(); i += 2)
        results[wide(answer[i])] = wide(answer[i + 1]);
    DORV_LOG_DEBUG(std::string("XML contents parse completed"));
    return true;
}

std::string CGetXMLProxy_Impl::GetRequestId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requestId;
}
