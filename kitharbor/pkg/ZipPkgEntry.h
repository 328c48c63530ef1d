// The entries of a zip package: files and directories over a common entry with its records,
// reference counted by themselves, and the steps that write an entry's records during an update.
// The package (ZipPackage.h) and the entry streams (ZipPkgStream.h) work on the state below.
#pragma once

#include "kitharbor/pkg/PkgInterfaces.h"
#include "kitharbor/pkg/ZipCentralDir.h"

#include <memory>
#include <string>
#include <vector>

namespace pkg::zip {

class ZipPackage;
class ZipPkgStreamBuf;

class ZipPkgEntry : public virtual IPkgEntry {
public:
    ZipPkgEntry(ZipPackage* package, const std::string& name, int type,
                std::shared_ptr<ZpCentralDirEntry> record);
    ~ZipPkgEntry() override;

    void remove() override;
    bool isRemoved() const override { return m_removed; }
    bool isModified() const override { return m_modified; }
    void setCompressionMethod(int method) override;
    int getCompressionMethod() const override { return m_method; }
    std::string getName() const override { return m_name; }
    IPkgEntry* getParent() const override { return nullptr; }
    IPackage* getPackage() const override;
    void addRef() override { ++m_refCount; }
    void release() override {
        if (--m_refCount == 0)
            delete this;
    }
    int getType() const override { return m_type; }

    // Update steps, used by the package and the streams.
    virtual void write() = 0;
    virtual void adoptNewRecords();
    void dropNewRecords();
    void beginWrite(bool raw);
    void setSizes(uint64_t uncompressedSize, uint64_t compressedSize);
    void finishWrite();

    // Offset of the data in the package file (current records) or in the output (new records).
    uint64_t dataOffset(bool newRecords) const;

    ZipPackage* m_package;
    std::string m_name;
    int m_type;
    int m_method = 8;
    bool m_modified = false;
    bool m_onUpdateList = false;
    bool m_removed = false;
    int32_t m_refCount = 1;
    std::unique_ptr<ZpLocalFileEntry> m_currentLocal;
    std::unique_ptr<ZpLocalFileEntry> m_newLocal;
    std::shared_ptr<ZpCentralDirEntry> m_currentRecord;
    std::shared_ptr<ZpCentralDirEntry> m_newRecord;
    uint64_t m_announcedSize = 0;
    uint32_t m_announcedCrc = 0;
};

class ZipPkgFile : public ZipPkgEntry, public IPkgFile {
public:
    ZipPkgFile(ZipPackage* package, const std::string& name,
               std::shared_ptr<ZpCentralDirEntry> record);
    ~ZipPkgFile() override;

    std::shared_ptr<IPkgFile> asFile() override;
    std::shared_ptr<IPkgDirectory> asDirectory() override;

    std::shared_ptr<IPkgStream> openStream(int mode, bool raw) override;
    uint32_t getSize() const override;
    uint32_t getCompressedSize() const override;
    uint64_t getSize64() const override;
    uint64_t getCompressedSize64() const override;
    void setSize64(uint64_t size) override { m_announcedSize = size; }
    uint32_t getCrc32() const override;
    void setCrc32(uint32_t crc) override { m_announcedCrc = crc; }
    std::string resolveReference(const std::string& reference) const override;
    std::string getProperty(int key) const override;
    void setProperty(int key, const std::string& value) override;

    void write() override;
    void adoptNewRecords() override;
    // Closes every open stream (close of the package).
    void closeStreams();
    // Releases the temporary data source and deletes its file.
    void releaseTempSource();
    // The temporary file, reopened by name when it was closed.
    std::shared_ptr<IPkgFSFile> tempFile();

    bool m_streamOpened = false;
    std::vector<ZipPkgStreamBuf*> m_openStreams;
    std::shared_ptr<IPkgFSFileName> m_tempName;
    std::shared_ptr<IPkgFSFile> m_tempFile;
};

class ZipPkgDirectory : public ZipPkgEntry, public IPkgDirectory {
public:
    ZipPkgDirectory(ZipPackage* package, const std::string& name,
                    std::shared_ptr<ZpCentralDirEntry> record);

    std::shared_ptr<IPkgFile> asFile() override;
    std::shared_ptr<IPkgDirectory> asDirectory() override;
    void create() override;
    void write() override;
    void adoptNewRecords() override;

    bool m_notInArchive = false;
    bool m_notYetCreated = false;
};

// Shared pointers whose deleter releases one reference of the entry.
template <class T>
std::shared_ptr<T> shareEntry(T* entry) {
    entry->addRef();
    return std::shared_ptr<T>(entry, [](T* p) { p->release(); });
}

}  // namespace pkg::zip
