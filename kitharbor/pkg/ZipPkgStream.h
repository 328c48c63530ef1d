// Entry streams: a standard byte stream whose buffer inflates on reading and deflates on writing
// (zlib, raw deflate), reading from the package file or the entry's temporary file and writing
// straight into the package being built or into a temporary file. Reading an entry from the
// package checks its CRC-32 and size against the central record and never inflates past the
// declared size.
#pragma once

#include "kitharbor/pkg/PkgInterfaces.h"

#include <zlib.h>

#include <memory>
#include <streambuf>

namespace pkg::zip {

class ZipPkgFile;

// The data window in a file and the zlib states.
struct ZipPkgStreamData {
    virtual ~ZipPkgStreamData();
    std::shared_ptr<IPkgFSFile> file;
    int method = 0;
    bool passThrough = false;
    uint64_t start = 0;
    uint64_t current = 0;
    uint64_t end = 0;
    uint8_t inputBuffer[4096];
    std::unique_ptr<z_stream> inflater;
    std::unique_ptr<z_stream> deflater;
    int inflateStatus = 0;
    int deflateStatus = 0;
};

class ZipPkgStreamBuf : public std::streambuf {
public:
    ZipPkgStreamBuf(ZipPkgFile* entry, int mode, bool raw);
    ~ZipPkgStreamBuf() override;
    void close();
    bool isOpen() const { return m_open; }
    ZipPkgFile* entry() const { return m_entry; }

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    size_t readData(uint8_t* out, size_t n);
    size_t readWindow(uint8_t* out, size_t n);
    size_t inflateSome(uint8_t* out, size_t n);
    void checkEnd();
    size_t writeData(const uint8_t* in, size_t n);
    void writeBlock(const uint8_t* bytes, size_t n);
    void finishEntry();
    void makeRandomAccess();

    ZipPkgStreamData m_data;
    ZipPkgFile* m_entry;
    int m_mode;
    bool m_raw;
    bool m_open = true;
    bool m_tempBacked = false;
    bool m_direct = false;
    bool m_headerWritten = false;
    char m_getArea[10];
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    // Checks of what is read from the package: declared size and CRC-32.
    bool m_verify = false;
    bool m_verified = false;
    uint64_t m_expectedSize = 0;
    uint32_t m_expectedCrc = 0;
    uint64_t m_produced = 0;
    uint32_t m_crc = 0;
};

class ZipPkgStream : public IPkgStream {
public:
    ZipPkgStream(ZipPkgFile* entry, int mode, bool raw);
    ~ZipPkgStream() override;
    void close() override;
    std::shared_ptr<IPkgFile> getFile() const override;

private:
    std::unique_ptr<ZipPkgStreamBuf> m_buf;
};

}  // namespace pkg::zip
