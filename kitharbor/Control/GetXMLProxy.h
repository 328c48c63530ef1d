// The process's XML proxy: reads a key-to-text table (such as "Resources.Data") from a folder,
// or the variables of a file (a host's product-configuration file, under
// "Configuration.VariableForKhb.Data"), into a map. The front end supplies the object; the extension model reaches it through
// CGetXMLProxy_Impl::GetInstance.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

class CGetXMLProxy_Impl {
public:
    virtual ~CGetXMLProxy_Impl() = default;
    // Reads the table `tableName` of `folder` (a folder or a file) into the result map, which it
    // empties first; false when it cannot.
    virtual bool ReadTable(const std::u16string& folder, const std::u16string& tableName) = 0;
    const CDorvStringMap& GetResultMap() const { return m_result; }

    // The process's proxy (null until the front end sets one; the caller keeps ownership).
    static CGetXMLProxy_Impl* GetInstance() { return Instance(); }
    static void SetInstance(CGetXMLProxy_Impl* proxy) { Instance() = proxy; }

protected:
    CDorvStringMap m_result;

private:
    static CGetXMLProxy_Impl*& Instance() {
        static CGetXMLProxy_Impl* proxy = nullptr;
        return proxy;
    }
};
