// The process's block-list query: has the interface content read a blocked-extension list
// ("BlockExtensions.xml") and hands back its entries. The front end supplies the object; the
// host products reach it through CGetBlockExtensions_Impl::GetInstance (null when absent).
#pragma once

#include <string>
#include <vector>

// One blocked extension: its name, and the version and author it is blocked for (each may be
// empty).
struct CDorvBlockedExtension {
    std::u16string name, version, author;
};

class CGetBlockExtensions_Impl {
public:
    virtual ~CGetBlockExtensions_Impl() = default;
    // Appends the entries of the file at `path` under the query `queryName`, in the order the
    // content returns them.
    virtual void Query(const std::u16string& path, const std::u16string& queryName,
                       std::vector<CDorvBlockedExtension>& entries) = 0;

    // The process's query object (null until the front end sets one; the caller keeps ownership).
    static CGetBlockExtensions_Impl* GetInstance() { return Instance(); }
    static void SetInstance(CGetBlockExtensions_Impl* query) { Instance() = query; }

private:
    static CGetBlockExtensions_Impl*& Instance() {
        static CGetBlockExtensions_Impl* query = nullptr;
        return query;
    }
};
