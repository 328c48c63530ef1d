#include "kitharbor/pkg/PkgPropertyMgr.h"

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/PkgInterfaces.h"

namespace pkg {

namespace {

const char* const kKeyNames[] = {"datetime", "mac_type", "mac_creator"};

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The reader's state while one document is parsed.
class MyEventHandler : public IXMLParser_EventHandler {
public:
    explicit MyEventHandler(PkgPropertyMgr& manager) : m_manager(manager) {}
    bool ok() const { return m_ok; }

    int startElement(const std::string& name, const Attributes& attributes) override {
        if (!m_ok)
            return -1;
        ++m_depth;
        auto attribute = [&](const char* wanted) -> std::string {
            for (const auto& [key, value] : attributes)
                if (key == wanted)
                    return value;
            return std::string();
        };
        if (name == "pkgProperties" && m_depth == 1 && m_rootCount++ == 0) {
            m_inRoot = true;
        } else if (name == "package" && m_depth == 2 && m_inRoot && m_packageCount++ == 0) {
            m_inPackage = true;
            m_path = "/";
        } else if (name == "entries" && m_depth == 2 && m_inRoot && m_entriesCount++ == 0) {
            m_inEntries = true;
        } else if (name == "entry" && m_depth == 3 && m_inEntries) {
            m_path = attribute("path");
            if (m_path.empty())
                return fail();
            m_inEntry = true;
        } else if (name == "prop" && !m_inProp &&
                   ((m_depth == 3 && m_inPackage) || (m_depth == 4 && m_inEntry))) {
            m_key = attribute("key");
            if (m_key.empty())
                return fail();
            m_inProp = true;
            m_text.clear();
        } else {
            return fail();
        }
        return 0;
    }

    int endElement(const std::string& name) override {
        if (!m_ok)
            return -1;
        if (name == "pkgProperties" && m_depth == 1 && m_inRoot) {
            m_inRoot = false;
        } else if (name == "package" && m_depth == 2 && m_inPackage) {
            m_inPackage = false;
            m_path.clear();
        } else if (name == "entries" && m_depth == 2 && m_inEntries) {
            m_inEntries = false;
        } else if (name == "entry" && m_depth == 3 && m_inEntry) {
            m_inEntry = false;
            m_path.clear();
        } else if (name == "prop" && m_inProp &&
                   ((m_depth == 3 && m_inPackage) || (m_depth == 4 && m_inEntry))) {
            m_inProp = false;
            m_key.clear();
        } else {
            return fail();
        }
        --m_depth;
        return 0;
    }

    int characterData(const char* bytes, int length) override {
        if (!m_ok)
            return -1;
        if (!m_inProp)
            return 0;
        for (int i = 0; i < 3; ++i) {
            if (m_key == kKeyNames[i]) {
                // The parser may deliver a value in several pieces: they are joined.
                std::string piece(bytes, size_t(length));
                m_text += piece.substr(0, piece.find('\0'));
                try {
                    m_manager.setDocumentProperty(m_path, 2000 + i, m_text, true);
                } catch (const PackageException&) {
                    return fail();
                }
            }
        }
        return 0;
    }

    int parseError(const std::string&) override { return fail(); }

private:
    int fail() {
        m_ok = false;
        return -1;
    }

    PkgPropertyMgr& m_manager;
    int m_depth = 0;
    int m_rootCount = 0, m_packageCount = 0, m_entriesCount = 0;
    bool m_inRoot = false, m_inPackage = false, m_inEntries = false, m_inEntry = false, m_inProp = false;
    bool m_ok = true;
    std::string m_path;
    std::string m_key;
    std::string m_text;
};

}  // namespace

void PkgPropertyMgr::checkRecordKey(const std::string& path, int key) {
    if (key == 1000)
        return;
    if (key < 0 || key > 2 || path == "/")
        throw PackageException(22);
}

std::string PkgPropertyMgr::getRecordProperty(const std::string& path, int key,
                                              bool* setByCaller) const {
    checkRecordKey(path, key);
    const auto p = m_properties.find(path);
    if (p != m_properties.end()) {
        const auto v = p->second.find(key);
        if (v != p->second.end()) {
            if (setByCaller)
                *setByCaller = v->second.setByCaller;
            return v->second.text;
        }
    }
    if (setByCaller)
        *setByCaller = false;
    return std::string();
}

void PkgPropertyMgr::setRecordProperty(const std::string& path, int key, const std::string& text,
                                       bool fromPackage) {
    checkRecordKey(path, key);
    m_properties[path][key] = Value{!fromPackage, text};
}

void PkgPropertyMgr::checkDocumentKey(const std::string& path, int key, bool fromDocument) const {
    if (!m_parser)
        throw PackageException(23);
    if (key < 2000 || key > 2002)
        throw PackageException(22);
    if (!fromDocument && !m_updating)
        throw PackageException(28);
    if (path == "/")
        throw PackageException(22);
}

std::string PkgPropertyMgr::getDocumentProperty(const std::string& path, int key, bool* setByCaller) {
    if (!m_parser)
        throw PackageException(23);
    if (key < 2000 || key > 2002 || path == "/")
        throw PackageException(22);
    if (!m_loaded)
        load();
    const auto p = m_properties.find(path);
    if (p != m_properties.end()) {
        const auto v = p->second.find(key);
        if (v != p->second.end()) {
            if (setByCaller)
                *setByCaller = v->second.setByCaller;
            return v->second.text;
        }
    }
    if (setByCaller)
        *setByCaller = false;
    return std::string();
}

void PkgPropertyMgr::setDocumentProperty(const std::string& path, int key, const std::string& text,
                                         bool fromDocument) {
    checkDocumentKey(path, key, fromDocument);
    if (!fromDocument && !m_loaded)
        load();
    m_properties[path][key] = Value{true, text};
}

int PkgPropertyMgr::countEntryDocumentProperties(const std::string& path) const {
    if (path == "/")
        return 0;
    const auto p = m_properties.find(path);
    if (p == m_properties.end())
        return 0;
    int n = 0;
    for (const auto& [key, value] : p->second)
        if (key >= 2000 && key <= 2002)
            ++n;
    return n;
}

int PkgPropertyMgr::countAllDocumentProperties() const {
    int n = 0;
    for (const auto& [path, values] : m_properties)
        n += countEntryDocumentProperties(path);
    return n;
}

void PkgPropertyMgr::load() {
    if (!m_parser || !m_package || m_package->getEntryType(kDocumentName) != kFileEntry)
        return;
    auto stream = m_package->getFile(kDocumentName, true)->openStream(1, false);
    MyEventHandler handler(*this);
    const Store saved = m_properties;
    m_parser->setEventHandler(&handler);
    try {
        m_parser->parse(*stream);
    } catch (...) {
        m_parser->reset();
        m_properties = saved;
        throw;
    }
    m_parser->reset();
    stream->close();
    if (handler.ok())
        m_loaded = true;
    else
        m_properties = saved;
}

void PkgPropertyMgr::writeDocument() {
    if (!m_parser || !m_package)
        return;
    if (countAllDocumentProperties() == 0) {
        if (m_package->getEntryType(kDocumentName) == kFileEntry)
            m_package->getFile(kDocumentName, true)->remove();
        return;
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += std::string("<pkgProperties xmlns=\"") + kNamespace + "\">\n";
    text += "<package/>\n";
    text += "<entries>\n";
    for (const auto& [path, values] : m_properties) {
        if (countEntryDocumentProperties(path) == 0)
            continue;
        text += "<entry path=\"" + escape(path) + "\">\n";
        for (const auto& [key, value] : values)
            if (key >= 2000 && key <= 2002)
                text += std::string("<prop key=\"") + kKeyNames[key - 2000] + "\">" + escape(value.text) +
                        "</prop>\n";
        text += "</entry>\n";
    }
    text += "</entries>\n";
    text += "</pkgProperties>\n";
    auto stream = m_package->getFile(kDocumentName, false)->openStream(2, false);
    stream->write(text.data(), std::streamsize(text.size()));
    stream->close();
}

void PkgPropertyMgr::beginUpdate() {
    m_snapshot = m_properties;
    m_updating = true;
}

void PkgPropertyMgr::commitUpdate() {
    if (!m_updating)
        return;
    writeDocument();
    m_snapshot.clear();
    m_updating = false;
}

void PkgPropertyMgr::abortUpdate() {
    if (m_updating)
        m_properties = m_snapshot;
    m_snapshot.clear();
    m_updating = false;
}

}  // namespace pkg
