// The XML query service: the program hands a file and a query name to the interface content,
// which reads the file and answers with key/value pairs. Host products read the variables of
// their "KhbxConfig.xml" ("Configuration.VariableForKhb.Data"), the extension model an
// extension's resource table ("Resources.Data"), the installer core a framework manifest
// ("Tmvr.Version", "Tmvr.Data").
//
// `CDorvGetXMLProxy` is the interface the callers use through the process's one proxy
// (`g_xmlProxy`, null until the start-up sets it); `CGetXMLProxy_Impl` asks the content.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <mutex>
#include <string>
#include <vector>

class CDorvGetXMLProxy {
public:
    virtual ~CDorvGetXMLProxy() = default;
    // Slot 0: reads `query` of `file` into the result map, which it empties first; false when
    // the content could not answer.
    virtual bool ParseXML(const std::u16string& file, const std::u16string& query) = 0;
    // The value of `key` in the latest answer, or an empty text.
    std::u16string GetValue(const std::u16string& key) const;
    // The latest answer's pairs, in key order.
    const CDorvStringMap& GetResultMap() const { return m_results; }

    // The process's proxy (null until the front end sets one; the caller keeps ownership).
    static CDorvGetXMLProxy* GetInstance();
    static void SetInstance(CDorvGetXMLProxy* proxy);

protected:
    CDorvStringMap m_results;
};

// The process's proxy; the same as CDorvGetXMLProxy::GetInstance.
extern CDorvGetXMLProxy* g_xmlProxy;

// Asks the interface content: calls "fyrParseXML" with [request id, file, query] (UTF-8, kept
// out of the log) through the front end's request-id manager and waits until the front end
// hands over the content's answer under the same id (`RequestIdManager::Deliver`, main thread).
// The answer is [id, status, key, value, key, value, ...]: status "1" is a success without
// values, "2" a failure; anything else is followed by pairs (a last key without value is
// dropped). There is no time-out: ParseXML runs on the command-executor thread, never on the
// thread that delivers.
class CGetXMLProxy_Impl : public CDorvGetXMLProxy {
public:
    bool ParseXML(const std::u16string& file, const std::u16string& query) override;

    // The outgoing call as a request object: its content function and the reply's call name.
    static const char* GetName() { return "fyrParseXML"; }
    static const char* GetCallBackName() { return "externalCallBack"; }
    bool parseArguments() { return true; }
    void execute() {}
    // The id of the running (or latest) query.
    std::string GetRequestId() const;

    // Reads an answer into `results` (emptied first): ParseXML's result for it.
    static bool DecodeAnswer(const std::vector<std::string>& answer, CDorvStringMap& results);

private:
    mutable std::mutex m_lock;
    std::string m_requestId;
};
