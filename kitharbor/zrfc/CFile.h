// The class library's binary file, over a POSIX file descriptor. Paths are the installer's
// Windows path texts; they are translated to Linux paths when the file is opened.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A failed read, write or seek on an open file.
class CFileException : public std::runtime_error {
public:
    CFileException(const std::string& what, int osError)
        : std::runtime_error(what), m_osError(osError) {}
    int OsError() const { return m_osError; }

private:
    int m_osError;
};

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,  // sharing modes are accepted and not enforced on Linux
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // Opens `fileName` (a Windows path text); false when it cannot be opened. An open file is
    // closed first. Files are never inherited by child processes.
    virtual bool Open(const char16_t* fileName, unsigned openFlags);
    bool Open(const std::u16string& fileName, unsigned openFlags) {
        return Open(fileName.c_str(), openFlags);
    }
    virtual void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Takes the open descriptor `fd` as its file (closed with it), named `fileName` in messages.
    void Attach(int fd, const std::u16string& fileName);

    // Reads up to `count` bytes; fewer only at the end of the file. Throws CFileException.
    virtual unsigned Read(void* buffer, unsigned count);
    // Writes all `count` bytes. Throws CFileException.
    virtual void Write(const void* buffer, unsigned count);
    virtual uint64_t Seek(int64_t offset, unsigned from);
    void SeekToBegin() { Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    virtual uint64_t GetPosition() const;
    virtual uint64_t GetLength() const;

    virtual void SetFilePath(const char16_t* fileName);
    const std::u16string& GetFilePath() const { return m_path; }

protected:
    [[noreturn]] void Fail(const char* call) const;

    int m_fd = -1;
    std::u16string m_path;
};
