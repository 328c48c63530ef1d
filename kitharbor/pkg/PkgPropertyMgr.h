// The property store of a package: small texts keyed by a path and an integer key. Keys 0 to 2
// mirror an entry's record fields (DOS date, DOS time, the data of the library's own extra field,
// as hexadecimal text), key 1000 the archive comment. The document keys 2000 to 2002
// ("datetime", "mac_type", "mac_creator") live in the entry "META-INF/pkgproperties.xml", read
// and written only through the caller's XML parser (code 23 without one).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pkg {

class IPackage;
class IXMLParser;

class PkgPropertyMgr {
public:
    struct Value {
        bool setByCaller = true;
        std::string text;
    };
    using Store = std::map<std::string, std::map<int32_t, Value>>;

    static constexpr const char* kDocumentName = "META-INF/pkgproperties.xml";
    static constexpr const char* kNamespace = "http://ns.kitharbor.org/tcf/1.0/";

    void attach(IPackage* package, IXMLParser* parser) { m_package = package; m_parser = parser; }

    std::string getRecordProperty(const std::string& path, int key, bool* setByCaller = nullptr) const;
    // Stores with the flag "set by caller" = !fromPackage.
    void setRecordProperty(const std::string& path, int key, const std::string& text, bool fromPackage);
    std::string getDocumentProperty(const std::string& path, int key, bool* setByCaller = nullptr);
    void setDocumentProperty(const std::string& path, int key, const std::string& text, bool fromDocument);

    void beginUpdate();
    // Writes the document when an update runs, then ends the update.
    void commitUpdate();
    void abortUpdate();
    bool updating() const { return m_updating; }
    bool loaded() const { return m_loaded; }
    void erasePath(const std::string& path) { m_properties.erase(path); }
    int countPackageDocumentProperties() const { return 0; }
    int countEntryDocumentProperties(const std::string& path) const;
    int countAllDocumentProperties() const;

private:
    static void checkRecordKey(const std::string& path, int key);
    void checkDocumentKey(const std::string& path, int key, bool fromDocument) const;
    void load();
    void writeDocument();

    IPackage* m_package = nullptr;
    IXMLParser* m_parser = nullptr;
    bool m_loaded = false;
    bool m_updating = false;
    Store m_properties;
    Store m_snapshot;
};

}  // namespace pkg
