// The container library's one door to files: file name objects, file objects over a runtime
// stream with 64-bit positions, and the file system that opens, removes and creates temporary
// files. Paths are UTF-8 path texts of the installer, translated to Linux paths when opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace pkg {

class IPkgFileSystem;

class IPkgFSFileName {
public:
    virtual ~IPkgFSFileName() = default;
    virtual IPkgFileSystem* getFileSystem() const = 0;
    virtual std::string getName() const = 0;
};

class IPkgFSFileCommon {
public:
    virtual ~IPkgFSFileCommon() = default;
    virtual int getOpenMode() const = 0;
    virtual int close() = 0;
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    virtual int seek(int64_t offset, int origin) = 0;
    virtual int64_t tell() = 0;
    virtual int flush() = 0;
    virtual int setSize(uint64_t size) = 0;
    virtual int getCapabilities() const = 0;
    bool isSeekable() const { return (getCapabilities() & 4) != 0; }
};

class IPkgFSFile : public IPkgFSFileCommon {
public:
    virtual IPkgFileSystem* getFileSystem() const = 0;
    virtual std::shared_ptr<IPkgFSFileName> getFileName() const = 0;
};

class IPkgFileSystem {
public:
    virtual std::shared_ptr<IPkgFSFile> openFile(const std::shared_ptr<IPkgFSFileName>& name,
                                                 int mode) = 0;
    virtual std::shared_ptr<IPkgFSFile> createTempFile() = 0;
    virtual std::shared_ptr<IPkgFSFile> openFileAgain(const std::shared_ptr<IPkgFSFileName>& name,
                                                      int mode) = 0;
    virtual void removeFile(const std::shared_ptr<IPkgFSFileName>& name) = 0;
    virtual std::shared_ptr<IPkgFSFileName> makeFileName(const std::string& path) = 0;
    virtual ~IPkgFileSystem() = default;
};

class BasePkgFSFileName : public IPkgFSFileName {
public:
    BasePkgFSFileName(IPkgFileSystem* fs, std::string name) : m_fs(fs), m_name(std::move(name)) {}
    IPkgFileSystem* getFileSystem() const override { return m_fs; }
    std::string getName() const override { return m_name; }

private:
    IPkgFileSystem* m_fs;
    std::string m_name;
};

class BasePkgFSFile : public IPkgFSFile {
public:
    // Opens the named file in an open mode (1, 2, 0x12, 3, 0x13; bits 4 and 0x20 ignored).
    BasePkgFSFile(IPkgFileSystem* fs, std::shared_ptr<IPkgFSFileName> name, int mode);
    // Adopts a newly created descriptor (mode 0x13).
    BasePkgFSFile(IPkgFileSystem* fs, int descriptor, std::shared_ptr<IPkgFSFileName> name);
    ~BasePkgFSFile() override;

    int getOpenMode() const override { return m_mode; }
    int close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    int seek(int64_t offset, int origin) override;
    int64_t tell() override;
    int flush() override;
    int setSize(uint64_t size) override;
    int getCapabilities() const override { return 31; }
    IPkgFileSystem* getFileSystem() const override { return m_fs; }
    std::shared_ptr<IPkgFSFileName> getFileName() const override { return m_name; }

private:
    IPkgFileSystem* m_fs;
    std::shared_ptr<IPkgFSFileName> m_name;
    int m_mode;
    std::FILE* m_stream = nullptr;
    bool m_open = false;
};

class BasePkgFileSystem : public IPkgFileSystem {
public:
    static BasePkgFileSystem* getInstance();

    std::shared_ptr<IPkgFSFile> openFile(const std::shared_ptr<IPkgFSFileName>& name,
                                         int mode) override;
    std::shared_ptr<IPkgFSFile> createTempFile() override;
    std::shared_ptr<IPkgFSFile> openFileAgain(const std::shared_ptr<IPkgFSFileName>& name,
                                              int mode) override {
        return openFile(name, mode);
    }
    void removeFile(const std::shared_ptr<IPkgFSFileName>& name) override;
    std::shared_ptr<IPkgFSFileName> makeFileName(const std::string& path) override;

    // The next temporary name: folder + "tcf" + process id (%05X) + a 16-bit value (%04X).
    std::string makeTempName();
    // For tests: the values the names are made from.
    void setNameState(uint32_t processId, uint16_t counter, uint16_t seed, std::string folder);
    uint16_t counter() const { return m_counter; }

    BasePkgFileSystem();

private:
    uint32_t m_processId = 0;
    uint16_t m_counter = 0;
    uint16_t m_seed = 0;
    std::string m_tempFolder;
};

// The Linux path of a UTF-8 path text.
std::string nativePath(const std::string& utf8Path);

}  // namespace pkg
