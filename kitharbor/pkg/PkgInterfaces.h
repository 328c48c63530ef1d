// The container library's interfaces: packages, entries (files and directories), entry
// iterators, entry streams and the caller's options object. The zip implementation is in
// ZipPackage.h, ZipPkgEntry.h and ZipPkgStream.h.
#pragma once

#include "kitharbor/pkg/PkgFileSystem.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pkg {

class IPackage;
class IPkgFile;
class IPkgDirectory;

// Open-mode bits of the library (the standard stream bits).
enum PkgOpenMode : int { kModeRead = 1, kModeWrite = 2, kModeAtEnd = 4, kModeTruncate = 0x10,
                         kModeBinary = 0x20 };
enum PkgEntryType : int { kNoEntry = 0, kFileEntry = 1, kDirectoryEntry = 2 };
// Property keys: entry DOS date, DOS time, own extra-field data, archive comment, document keys.
enum PkgPropertyKey : int { kPropDate = 0, kPropTime = 1, kPropOwnExtra = 2, kPropComment = 1000,
                            kPropDateTime = 2000, kPropMacType = 2001, kPropMacCreator = 2002 };

// Supplied by the caller; the library asks it for an integer per option id (0 data-descriptor
// rule, 1 CRC rule of streamed output, 100 mimetype rule).
class IPkgOptions {
public:
    virtual ~IPkgOptions() = default;
    virtual int getOption(int id) const = 0;
};

// Events of the caller's XML parser: 0 goes on, -1 stops (and every later event answers -1).
class IXMLParser_EventHandler {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    virtual ~IXMLParser_EventHandler() = default;
    virtual int startElement(const std::string& name, const Attributes& attributes) = 0;
    virtual int endElement(const std::string& name) = 0;
    virtual int characterData(const char* bytes, int length) = 0;
    virtual int processingInstruction(const std::string&, const std::string&) { return 0; }
    virtual int comment(const std::string&) { return 0; }
    // The document is not well-formed XML.
    virtual int parseError(const std::string&) { return -1; }
};

// The caller's XML parser, through which the properties document is read.
class IXMLParser {
public:
    virtual ~IXMLParser() = default;
    virtual void setEventHandler(IXMLParser_EventHandler* handler) = 0;
    virtual void parse(std::istream& input) = 0;
    virtual void reset() = 0;
};

class IPkgEntry {
public:
    virtual void remove() = 0;
    virtual bool isRemoved() const = 0;
    virtual bool isModified() const = 0;
    virtual void setCompressionMethod(int method) = 0;
    virtual int getCompressionMethod() const = 0;
    virtual std::string getName() const = 0;
    virtual IPkgEntry* getParent() const = 0;
    virtual IPackage* getPackage() const = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual int getType() const = 0;
    virtual std::shared_ptr<IPkgFile> asFile() = 0;
    virtual std::shared_ptr<IPkgDirectory> asDirectory() = 0;
    virtual ~IPkgEntry() = default;
};

// An entry stream: a standard byte stream over the entry's content (inflating on reading,
// deflating on writing). Stream failures raise the library's exceptions.
class IPkgStream : public std::iostream {
public:
    IPkgStream() : std::iostream(nullptr) {}
    virtual void close() = 0;
    virtual std::shared_ptr<IPkgFile> getFile() const = 0;
};

class IPkgFile : public virtual IPkgEntry {
public:
    // mode 1 read, 2 write; raw carries the stored (compressed) bytes unchanged.
    virtual std::shared_ptr<IPkgStream> openStream(int mode, bool raw) = 0;
    virtual uint32_t getSize() const = 0;
    virtual uint32_t getCompressedSize() const = 0;
    virtual uint64_t getSize64() const = 0;
    virtual uint64_t getCompressedSize64() const = 0;
    virtual void setSize64(uint64_t size) = 0;
    virtual uint32_t getCrc32() const = 0;
    virtual void setCrc32(uint32_t crc) = 0;
    virtual std::string resolveReference(const std::string& reference) const = 0;
    virtual std::string getProperty(int key) const = 0;
    virtual void setProperty(int key, const std::string& value) = 0;
};

class IPkgDirectory : public virtual IPkgEntry {
public:
    // Registers the directory as an entry of the package.
    virtual void create() = 0;
};

class IPkgEntryIteratorImpl {
public:
    virtual ~IPkgEntryIteratorImpl() = default;
    virtual std::shared_ptr<IPkgEntry> current() = 0;
    virtual void next() = 0;
    virtual bool hasMore() = 0;
};

// The small iterator value that getEntries hands out.
class PkgEntryIterator {
public:
    explicit PkgEntryIterator(std::shared_ptr<IPkgEntryIteratorImpl> impl) : m_impl(std::move(impl)) {}
    bool hasMore() { return m_impl->hasMore(); }
    std::shared_ptr<IPkgEntry> current() { return m_impl->current(); }
    void next() { m_impl->next(); }

private:
    std::shared_ptr<IPkgEntryIteratorImpl> m_impl;
};

class IPackage {
public:
    virtual ~IPackage() = default;
    virtual int getOpenMode(bool current) const = 0;
    virtual void setDefaultCompression(int method) = 0;
    virtual int getDefaultCompression() const = 0;
    virtual bool isModified() const = 0;
    virtual void beginUpdateTo(const std::shared_ptr<IPkgFSFileName>& target, int mode) = 0;
    virtual void beginUpdateTo(const std::string& targetPath, int mode) = 0;
    virtual void beginUpdate() = 0;
    virtual void appendChanges() = 0;
    virtual void commitUpdate() = 0;
    virtual void abortUpdate() = 0;
    virtual void saveAs(const std::shared_ptr<IPkgFSFileName>& target, int mode) = 0;
    virtual void saveAs(const std::string& targetPath, int mode) = 0;
    virtual void close() = 0;
    virtual int getEntryType(const std::shared_ptr<IPkgDirectory>& dir, const std::string& name) = 0;
    virtual int getEntryType(const std::string& name) = 0;
    virtual std::shared_ptr<IPkgFile> getFile(const std::shared_ptr<IPkgDirectory>& dir,
                                              const std::string& name, bool mustExist) = 0;
    virtual std::shared_ptr<IPkgFile> getFile(const std::string& name, bool mustExist) = 0;
    virtual std::shared_ptr<IPkgDirectory> getDirectory(const std::shared_ptr<IPkgDirectory>& dir,
                                                        const std::string& name, bool mustExist) = 0;
    virtual std::shared_ptr<IPkgDirectory> getDirectory(const std::string& name, bool mustExist) = 0;
    virtual std::shared_ptr<IPkgDirectory> getRootDirectory() = 0;
    virtual std::string getPackageFileName() const = 0;
    virtual std::shared_ptr<IPkgFSFile> getPackageFile() const = 0;
    virtual void setMimetype(const std::string& text) = 0;
    virtual std::string getMimetype() = 0;
    virtual std::string getProperty(int key) const = 0;
    virtual void setProperty(int key, const std::string& value) = 0;
    virtual IPkgOptions* getOptions() const = 0;
    virtual int getConformanceStatus() const = 0;
    virtual int getOption(int id) const = 0;
    virtual PkgEntryIterator getEntries(const std::shared_ptr<IPkgDirectory>& dir,
                                        const std::string& pattern) = 0;
};

}  // namespace pkg
