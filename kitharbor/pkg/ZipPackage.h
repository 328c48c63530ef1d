// The zip package: one zip archive on disk seen as a table of named entries, read without
// change and changed in updates that write a new central directory at commit; and the factory
// through which packages are opened and created.
#pragma once

#include "kitharbor/pkg/PkgInterfaces.h"
#include "kitharbor/pkg/PkgPropertyMgr.h"
#include "kitharbor/pkg/ZipCentralDir.h"
#include "kitharbor/pkg/ZipPkgEntry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pkg::zip {

// Normalises an entry name: "." and empty segments dropped, ".." drops the previous segment, the
// part from a "#" on kept verbatim; "/" when nothing is left. keepLeading puts one "/" in front
// when the input began with one.
std::string normalizeName(const std::string& name, bool keepLeading = false);

class ZipPackage : public IPackage {
public:
    ZipPackage(IPkgFileSystem* fs, IPkgOptions* options, IXMLParser* parser = nullptr);
    ~ZipPackage() override;

    // Opening (the factory calls these).
    void openFile(const std::shared_ptr<IPkgFSFile>& file);
    void openName(const std::shared_ptr<IPkgFSFileName>& name, int mode);

    int getOpenMode(bool current) const override;
    void setDefaultCompression(int method) override;
    int getDefaultCompression() const override;
    bool isModified() const override;
    void beginUpdateTo(const std::shared_ptr<IPkgFSFileName>& target, int mode) override;
    void beginUpdateTo(const std::string& targetPath, int mode) override;
    void beginUpdate() override;
    void appendChanges() override;
    void commitUpdate() override;
    void abortUpdate() override;
    void saveAs(const std::shared_ptr<IPkgFSFileName>& target, int mode) override;
    void saveAs(const std::string& targetPath, int mode) override;
    void close() override;
    void closeImpl();
    int getEntryType(const std::shared_ptr<IPkgDirectory>& dir, const std::string& name) override;
    int getEntryType(const std::string& name) override;
    std::shared_ptr<IPkgFile> getFile(const std::shared_ptr<IPkgDirectory>& dir,
                                      const std::string& name, bool mustExist) override;
    std::shared_ptr<IPkgFile> getFile(const std::string& name, bool mustExist) override;
    std::shared_ptr<IPkgDirectory> getDirectory(const std::shared_ptr<IPkgDirectory>& dir,
                                                const std::string& name, bool mustExist) override;
    std::shared_ptr<IPkgDirectory> getDirectory(const std::string& name, bool mustExist) override;
    std::shared_ptr<IPkgDirectory> getRootDirectory() override;
    std::string getPackageFileName() const override;
    std::shared_ptr<IPkgFSFile> getPackageFile() const override;
    void setMimetype(const std::string& text) override;
    std::string getMimetype() override;
    std::string getProperty(int key) const override;
    void setProperty(int key, const std::string& value) override;
    IPkgOptions* getOptions() const override { return m_options; }
    int getConformanceStatus() const override { return m_conformance; }
    int getOption(int id) const override { return m_options ? m_options->getOption(id) : 0; }
    PkgEntryIterator getEntries(const std::shared_ptr<IPkgDirectory>& dir,
                                const std::string& pattern) override;

    // ---- state shared with entries and streams ----
    void requireOpen() const;
    // The table's entry for a record, made on first use.
    ZipPkgEntry* materialise(const std::shared_ptr<ZpCentralDirEntry>& record);
    ZipPkgEntry* findEntry(const std::string& name) const;
    void addToList(std::vector<ZipPkgEntry*>& list, ZipPkgEntry* entry);
    void removeFromList(std::vector<ZipPkgEntry*>& list, ZipPkgEntry* entry);
    static bool onList(const std::vector<ZipPkgEntry*>& list, const ZipPkgEntry* entry);
    void clearList(std::vector<ZipPkgEntry*>& list);
    static std::string joinName(const std::shared_ptr<IPkgDirectory>& dir, const std::string& name);

    int m_openMode = 0;
    int m_updateMode = 0;
    int m_defaultCompression = 8;
    std::shared_ptr<IPkgFSFile> m_file;
    std::shared_ptr<IPkgFSFileName> m_fileName;
    IPkgFileSystem* m_fs;
    bool m_modified = false;
    bool m_open = false;
    mutable PkgPropertyMgr m_properties;
    IPkgOptions* m_options;
    IXMLParser* m_xmlParser = nullptr;

    std::unique_ptr<ZpCentralDir> m_currentDir;
    std::shared_ptr<IPkgDirectory> m_root;
    bool m_updating = false;
    bool m_separateOutput = false;
    ZipPkgFile* m_directWriter = nullptr;
    bool m_written = false;
    std::map<std::string, ZipPkgEntry*> m_table;
    std::vector<ZipPkgEntry*> m_pending;
    std::vector<ZipPkgEntry*> m_updateList;
    std::shared_ptr<IPkgFSFile> m_output;
    std::unique_ptr<ZpCentralDir> m_newDir;
    int m_conformance = 0;
    bool m_mimetypePlaced = false;
    bool m_mimetypeFirst = false;

private:
    void applyMimetypeRuleAtOpen();
    void checkMimetypeRuleForFile(const std::string& name, bool mustExist);
};

class ZipPackageFactory {
public:
    // The process's factory, made on first use and destroyed when the process exits.
    static ZipPackageFactory* getInstance();
    ~ZipPackageFactory();

    std::shared_ptr<ZipPackage> openPackage(const std::shared_ptr<IPkgFSFile>& file,
                                            IPkgOptions* options = nullptr,
                                            IXMLParser* parser = nullptr);
    std::shared_ptr<ZipPackage> openPackage(const std::shared_ptr<IPkgFSFileName>& name, int mode,
                                            IPkgOptions* options = nullptr,
                                            IXMLParser* parser = nullptr);
    std::shared_ptr<ZipPackage> openPackage(const std::string& path, int mode,
                                            IPkgFileSystem* fs = nullptr,
                                            IPkgOptions* options = nullptr,
                                            IXMLParser* parser = nullptr);
    std::shared_ptr<ZipPackage> createPackage(const std::string& path, const std::string& mimetype,
                                              bool beginUpdateNow, IPkgFileSystem* fs = nullptr,
                                              IPkgOptions* options = nullptr,
                                              IXMLParser* parser = nullptr);
    // True when the file's next four bytes are a local header signature; code 16 for the
    // split-archive marker.
    bool isPackageFile(IPkgFSFile& file);
    bool isPackageFile(const std::shared_ptr<IPkgFSFileName>& name);
    bool isPackageFile(const std::string& path, IPkgFileSystem* fs = nullptr);
    void setDefaultFileSystem(IPkgFileSystem* fs) { m_fs = fs; }
    // The XML parser of packages opened without one; initially none.
    void setDefaultXmlParser(IXMLParser* parser) { m_parser = parser; }

    // The four characters of the name rules.
    static constexpr char kSeparator = '/', kDot = '.', kColon = ':', kFragment = '#';

private:
    ZipPackageFactory();
    IPkgFileSystem* m_fs;
    IXMLParser* m_parser = nullptr;
};

}  // namespace pkg::zip
