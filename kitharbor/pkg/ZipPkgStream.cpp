/*
 * Carries entry data between callers and one of three files: the package file, the update's
 * output, or the entry's temporary file. Each buffer works on a window of its file, from start to
 * end with a current offset, and inflates, deflates or passes bytes through on the way. Reads from
 * the package are checked against the recorded size and CRC-32. Closing a direct write hands the
 * final sizes to the entry, completes its local header or adds a data descriptor, and frees the
 * package's m_directWriter so that another file can write.
 */
#include "kitharbor/pkg/ZipPkgStream.h"

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"

#include <algorithm>
#include <cstring>

namespace pkg::zip {

namespace {
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Allocation must not throw through zlib's C code; a null result makes zlib report a memory error
// instead.
voidpf zalloc(voidpf, uInt items, uInt size) { return ::operator new(size_t(items) * size, std::nothrow); }
void zfree(voidpf, voidpf address) { ::operator delete(address); }

// zlib's internal state points back to its z_stream, so the structure lives on the heap, where its
// address stays fixed.
std::unique_ptr<z_stream> newZStream() {
    auto z = std::make_unique<z_stream>();
    std::memset(z.get(), 0, sizeof(z_stream));
    z->zalloc = zalloc;
    z->zfree = zfree;
    return z;
}
}  // namespace

// close() resets these pointers after ending them, so this acts just on streams that were not
// ended there.
ZipPkgStreamData::~ZipPkgStreamData() {
    if (inflater) inflateEnd(inflater.get());
    if (deflater) deflateEnd(deflater.get());
}

// Chooses the file and window. Writing is direct if this entry holds the package's writer slot
// during an update, and goes to the temporary file otherwise. A non-raw read prefers temporary
// content over the archive.
ZipPkgStreamBuf::ZipPkgStreamBuf(ZipPkgFile* entry, int mode, bool raw)
    : m_entry(entry), m_mode(mode), m_raw(raw) {
    ZipPackage* package = entry->m_package;
    const bool writing = (mode & 2) != 0;
    m_tempBacked = writing ? (!package->m_updating || package->m_directWriter != entry)
                           : (!raw && entry->m_tempName != nullptr);
    if (m_tempBacked) {
        m_data.file = entry->tempFile();
        if (!m_data.file->isSeekable())
            throw PackageException(23);
        // The end position gives the length of the content. A write starts at zero length, because
        // openStream has just emptied the file.
        m_data.file->seek(0, 2);
        const uint64_t length = uint64_t(m_data.file->tell());
        m_data.start = 0;
        m_data.current = 0;
        m_data.end = length;
        m_data.method = 0;
        m_data.passThrough = true;
        m_size = length;
    } else if (writing) {
        m_direct = true;
        m_data.file = package->m_output;
        // The window starts empty right behind the local header and grows as blocks are written.
        m_data.start = entry->dataOffset(true);
        m_data.current = m_data.start;
        m_data.end = m_data.start;
        // Raw bytes are already in their final form, so no deflater is set up, and the CRC is
        // taken over since it can't be computed from compressed data.
        m_data.method = raw ? 0 : entry->m_method;
        m_crc = raw ? entry->m_announcedCrc : 0;
    } else {
        m_data.file = package->m_file;
        m_data.start = entry->dataOffset(false);
        m_data.current = m_data.start;
        const auto& record = *entry->m_currentRecord;
        m_data.end = m_data.start + record.compressedSize;
        m_size = raw ? record.compressedSize : record.uncompressedSize;
        m_data.method = raw ? 0 : (record.header.method != 0 ? 8 : 0);
        // The recorded CRC and size describe uncompressed data, so a raw read can't be checked
        // against them.
        m_verify = !raw;
        m_expectedSize = record.uncompressedSize;
        m_expectedCrc = record.header.crc32;
    }
    // Data in a package follows a local header and so can't start at 0; a start of 0 means plain
    // temporary content.
    if (m_data.start != 0 && m_data.method == 8) {
        if (writing) {
            m_data.deflater = newZStream();
            // Negative window bits select bare deflate data without zlib header and trailer, which
            // is how zip stores it.
            if (deflateInit2(m_data.deflater.get(), -1, 8, -15, 9, 0) != Z_OK) {
                m_data.deflater.reset();
                throw PackageException(32);
            }
        } else {
            m_data.inflater = newZStream();
            if (inflateInit2(m_data.inflater.get(), -15) != Z_OK) {
                m_data.inflater.reset();
                throw PackageException(31);
            }
        }
    } else if (m_data.start == 0) {
        m_data.passThrough = true;
    }
    // The first four bytes are reserved for put-back. All three pointers are equal, so the buffer
    // is empty and the first read goes to underflow.
    setg(m_getArea + 4, m_getArea + 4, m_getArea + 4);
}

ZipPkgStreamBuf::~ZipPkgStreamBuf() {
    try {
        close();
    } catch (...) {
    }
}

// ---- reading ----

size_t ZipPkgStreamBuf::readWindow(uint8_t* out, size_t n) {
    // Reads stay inside the window: at current 130 with end 135, a request for 6 bytes is cut to
    // 5. Zero means the window is used up.
    const uint64_t available = m_data.end > m_data.current ? m_data.end - m_data.current : 0;
    n = size_t(std::min<uint64_t>(n, available));
    if (n == 0)
        return 0;
    // The file object is shared with other streams of the package, so its position can't be relied
    // on between calls.
    if (m_data.file->isSeekable())
        m_data.file->seek(int64_t(m_data.current), 0);
    const uint32_t got = m_data.file->read(out, uint32_t(n));
    m_data.current += got;
    return got;
}

// Fills out until it is full or the deflate stream ends, so a short count means the end.
size_t ZipPkgStreamBuf::inflateSome(uint8_t* out, size_t n) {
    z_stream* z = m_data.inflater.get();
    if (!z || m_data.inflateStatus == Z_STREAM_END)
        return 0;
    z->next_out = out;
    z->avail_out = uInt(n);
    while (z->avail_out > 0 && m_data.inflateStatus != Z_STREAM_END) {
        // If the input runs out before the end marker, inflate can make no progress and returns
        // Z_BUF_ERROR. The next pass lands here and throws, so truncated data can't loop forever.
        if (m_data.inflateStatus != Z_OK)
            throw PackageIOException(31, PackageException::messageFor(31), Fault::undecodable, m_entry->m_name);
        if (z->avail_in == 0 && m_data.current < m_data.end) {
            const size_t got = readWindow(m_data.inputBuffer, sizeof m_data.inputBuffer);
            z->next_in = m_data.inputBuffer;
            z->avail_in = uInt(got);
        }
        m_data.inflateStatus = inflate(z, Z_NO_FLUSH);
    }
    return n - z->avail_out;
}

// At the declared end of an entry read from the package: the data must end there and match the
// recorded CRC-32.
void ZipPkgStreamBuf::checkEnd() {
    if (m_verified)
        return;
    // Set first because readData can get here twice, on the last byte and again on the next read.
    m_verified = true;
    if (m_data.method == 8 && !m_data.passThrough) {
        uint8_t extra;
        // Asking for one more byte does two things: it shows surplus data, and it lets inflate
        // consume an end marker it may not have reached when the last real byte came out.
        if (inflateSome(&extra, 1) != 0 || m_data.inflateStatus != Z_STREAM_END)
            throw PackageIOException(31, "REZUVU SAMPLE ERROR MESSAGE: Error Decompressing File: entry \"" +
                                             m_entry->m_name + "\" does not end at its declared size",
                                     Fault::longer, m_entry->m_name);
    }
    if (m_crc != m_expectedCrc)
        throw PackageIOException(31, "REZUVU SAMPLE ERROR MESSAGE: Error Decompressing File: CRC-32 of entry \"" +
                                         m_entry->m_name + "\" does not match",
                                 Fault::checksum, m_entry->m_name);
}

// Common source for underflow and xsgetn. A checked read is held to the declared size: with 10
// bytes declared and 8 delivered, a request for 6 is cut to 2.
size_t ZipPkgStreamBuf::readData(uint8_t* out, size_t n) {
    if (!(m_mode & 1) || !m_open)
        return 0;
    if (m_verify) {
        const uint64_t left = m_expectedSize - m_produced;
        if (left == 0) {
            checkEnd();
            return 0;
        }
        n = size_t(std::min<uint64_t>(n, left));
    }
    size_t got;
    if (m_data.passThrough || m_data.method == 0)
        got = readWindow(out, n);
    else
        got = inflateSome(out, n);
    if (m_verify) {
        // Bytes are still owed here, so an empty result is an error and not the end of the data.
        if (got == 0)
            throw PackageIOException(31, "REZUVU SAMPLE ERROR MESSAGE: Error Decompressing File: entry \"" +
                                             m_entry->m_name + "\" is shorter than its declared size",
                                     Fault::shorter, m_entry->m_name);
        m_crc = uint32_t(crc32(m_crc, out, uInt(got)));
        m_produced += got;
        // Checking before returning means that a CRC mismatch is raised instead of handing over
        // the final bytes as good.
        if (m_produced == m_expectedSize)
            checkEnd();
    }
    return got;
}

ZipPkgStreamBuf::int_type ZipPkgStreamBuf::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Keep up to four bytes already read for put-back.
    const size_t keep = std::min<size_t>(4, size_t(gptr() - eback()));
    // Source and target can overlap: with one byte read last time, bytes 1 to 4 move to 0 to 3.
    std::memmove(m_getArea + 4 - keep, gptr() - keep, keep);
    const size_t got = readData(reinterpret_cast<uint8_t*>(m_getArea + 4), 6);
    if (got == 0)
        return traits_type::eof();
    // m_position counts bytes taken from the source, including those still unread in the buffer;
    // seekoff subtracts the latter.
    m_position += got;
    setg(m_getArea + 4 - keep, m_getArea + 4, m_getArea + 4 + got);
    return traits_type::to_int_type(*gptr());
}

// Empties the buffer first and then reads straight into the caller's memory, bypassing the
// six-byte area.
std::streamsize ZipPkgStreamBuf::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(s, gptr(), size_t(buffered));
        gbump(int(buffered));
        done = buffered;
    }
    while (done < n) {
        const size_t got = readData(reinterpret_cast<uint8_t*>(s + done), size_t(n - done));
        if (got == 0)
            break;
        done += std::streamsize(got);
        m_position += got;
        // The last bytes delivered, four at most, are copied back so that put-back also works
        // after a bulk read.
        const size_t keep = std::min<size_t>(4, size_t(done));
        std::memcpy(m_getArea + 4 - keep, s + done - std::streamsize(keep), keep);
        setg(m_getArea + 4 - keep, m_getArea + 4, m_getArea + 4);
    }
    return done;
}

// ---- writing ----

void ZipPkgStreamBuf::writeBlock(const uint8_t* bytes, size_t n) {
    if (n == 0)
        return;
    if (m_data.file->isSeekable())
        m_data.file->seek(int64_t(m_data.current), 0);
    m_data.file->write(bytes, uint32_t(n));
    m_data.current += n;
    // Overwriting after a seek leaves the end where it was; writing beyond it extends the window.
    m_data.end = std::max(m_data.end, m_data.current);
}

size_t ZipPkgStreamBuf::writeData(const uint8_t* in, size_t n) {
    if (!(m_mode & 2) || !m_open || n == 0)
        return 0;
    // The header has to be in place before the first data byte, because the window begins right
    // behind it and an output that can't seek takes bytes strictly in order.
    if (m_direct && !m_headerWritten) {
        m_entry->finishWrite();
        m_headerWritten = true;
    }
    // Taken over the uncompressed input, before deflate sees it.
    if (m_direct && !m_raw)
        m_crc = uint32_t(crc32(m_crc, in, uInt(n)));
    size_t taken = n;
    if (m_data.deflater) {
        z_stream* z = m_data.deflater.get();
        z->next_in = const_cast<Bytef*>(in);
        z->avail_in = uInt(n);
        uint8_t block[4096];
        // Ends when the input is consumed, though deflate may still hold output back; close()
        // brings that out with Z_FINISH.
        while (z->avail_in > 0) {
            z->next_out = block;
            z->avail_out = sizeof block;
            m_data.deflateStatus = deflate(z, Z_NO_FLUSH);
            writeBlock(block, sizeof block - z->avail_out);
            if (m_data.deflateStatus != Z_OK)
                break;
        }
        taken = n - z->avail_in;
    } else {
        writeBlock(in, n);
    }
    m_position += taken;
    m_size = std::max(m_size, m_position);
    if (taken < n)
        throw PackageException(27);
    return taken;
}

// There is no put area, so single characters arrive here one by one. For eof the return value 0
// signals success with nothing written.
ZipPkgStreamBuf::int_type ZipPkgStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return 0;
    const uint8_t byte = uint8_t(traits_type::to_char_type(c));
    return writeData(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ZipPkgStreamBuf::xsputn(const char* s, std::streamsize n) {
    return std::streamsize(writeData(reinterpret_cast<const uint8_t*>(s), size_t(n)));
}

// ---- positions ----

ZipPkgStreamBuf::pos_type ZipPkgStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
    // The caller's position, without what was read ahead: 12 bytes taken with 4 unread means 8.
    // Negative offsets work through unsigned wraparound, so 8 and -3 give 5.
    const uint64_t logical = m_position - uint64_t(egptr() - gptr());
    uint64_t target;
    if (dir == std::ios_base::beg)
        target = uint64_t(off);
    else if (dir == std::ios_base::cur)
        target = logical + uint64_t(off);
    else if (dir == std::ios_base::end)
        target = m_size + uint64_t(off);
    else
        throw PackageException(22);
    // Position queries arrive as a seek by 0 from the current place. Returning here keeps them
    // from inflating the entry to a file or switching off the CRC check.
    if (target == logical)
        return pos_type(off_type(logical));
    // Must precede the computation of m_data.current, since it replaces the window's start.
    if (!m_tempBacked && !m_data.passThrough && m_data.method != 0)
        makeRandomAccess();
    // A running CRC makes no sense once bytes can be skipped or read twice.
    m_verify = false;
    m_position = target;
    m_data.current = m_data.start + target;
    setg(m_getArea + 4, m_getArea + 4, m_getArea + 4);
    return pos_type(off_type(target));
}

// A compressed entry read from the package becomes random access by inflating it whole into the
// entry's temporary file and reading on from there. A compressed write stream cannot seek.
void ZipPkgStreamBuf::makeRandomAccess() {
    if (m_mode & 2)
        throw PackageException(23);
    std::shared_ptr<IPkgFSFile> temp;
    {
        // The copy is made before the temporary file exists, so it reads the package itself.
        ZipPkgStreamBuf copy(m_entry, 1, false);
        temp = m_entry->tempFile();
        if (!temp->isSeekable())
            throw PackageException(23);
        temp->setSize(0);
        temp->seek(0, 0);
        char block[4096];
        // The copy is a checking stream, so size and CRC of the whole entry are verified here,
        // before seekoff turns checking off.
        for (std::streamsize got; (got = copy.sgetn(block, sizeof block)) > 0;)
            temp->write(block, uint32_t(got));
        copy.close();
    }
    // Closing the copy has closed the entry's temporary file through finishEntry, so temp is no
    // longer usable and the file is opened again by name.
    m_data.file = m_entry->tempFile();
    m_data.file->seek(0, 2);
    const uint64_t length = uint64_t(m_data.file->tell());
    if (m_data.inflater) {
        inflateEnd(m_data.inflater.get());
        m_data.inflater.reset();
    }
    m_tempBacked = true;
    m_data.passThrough = true;
    m_data.method = 0;
    m_data.start = 0;
    m_data.end = length;
    m_size = length;
}

ZipPkgStreamBuf::pos_type ZipPkgStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---- closing ----

void ZipPkgStreamBuf::close() {
    if (!m_open)
        return;
    // Cleared first, so a second close does nothing and further reads and writes are refused. The
    // final deflate output still gets out because writeBlock doesn't test this flag.
    m_open = false;
    // The first failure is kept while the rest of the closing runs; finishEntry must be reached
    // even then, or the stream would stay listed and the writer slot taken.
    std::exception_ptr failure;
    try {
        if (m_data.deflater) {
            z_stream* z = m_data.deflater.get();
            // Without input no deflate bytes are produced at all, matching the stored, zero-length
            // entry that setSizes makes of it.
            if (z->total_in != 0) {
                uint8_t block[4096];
                do {
                    z->next_out = block;
                    z->avail_out = sizeof block;
                    // Z_OK means that more output is waiting, Z_STREAM_END that the data is
                    // complete.
                    m_data.deflateStatus = deflate(z, Z_FINISH);
                    writeBlock(block, sizeof block - z->avail_out);
                } while (m_data.deflateStatus == Z_OK);
            }
            int result = deflateEnd(z);
            m_data.deflater.reset();
            if (result == Z_DATA_ERROR && z->total_in == 0)
                result = Z_OK;
            if (result != Z_OK)
                throw PackageException(30);
        }
        if (m_data.inflater) {
            const int result = inflateEnd(m_data.inflater.get());
            m_data.inflater.reset();
            if (result != Z_OK)
                throw PackageException(30);
        }
        if (m_mode & 2) {
            if (m_tempBacked) {
                // No new record exists for a temporary write, so the announced size is what
                // carries the length to the entry.
                m_entry->m_announcedSize = m_data.end - m_data.start;
            } else {
                uint64_t size = m_size;
                // In a raw write m_size counts compressed bytes, so the uncompressed size has to
                // come from the entry.
                if (m_raw && m_entry->m_method != 0 && size != 0)
                    size = m_entry->m_announcedSize;
                if (!m_raw)
                    m_entry->m_newRecord->header.crc32 = m_crc;
                m_entry->setSizes(size, m_data.end - m_data.start);
                // No data came, so the header is still to be written. setSizes has to run before
                // it, as it sets the local method to 0 for an empty entry.
                if (!m_headerWritten) {
                    m_entry->finishWrite();
                    m_headerWritten = true;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        finishEntry();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Takes the stream off its entry and, for a direct write, settles CRC and sizes in the output. The
// steps that release something come before those that may throw about the header.
void ZipPkgStreamBuf::finishEntry() {
    ZipPackage* package = m_entry->m_package;
    auto& streams = m_entry->m_openStreams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    // Just the open file goes; m_tempName stays, so tempFile() can open the content again.
    if (m_entry->m_tempFile) {
        auto temp = std::move(m_entry->m_tempFile);
        m_entry->m_tempFile.reset();
        temp->close();
    }
    if (!(m_mode & 2) || !m_direct || !m_entry->m_newRecord)
        return;
    if (package->m_directWriter == m_entry)
        package->m_directWriter = nullptr;
    ZpLocalFileEntry& local = *m_entry->m_newLocal;
    ZpCentralDirEntry& record = *m_entry->m_newRecord;
    IPkgFSFile& file = *m_data.file;
    // The descriptor follows the data: signature, CRC, compressed size, uncompressed size. It
    // takes 16 bytes, or 24 with 64-bit sizes.
    if (local.hasDescriptor) {
        uint8_t d[24];
        put32(d, kDescriptorSignature);
        put32(d + 4, record.header.crc32);
        size_t length = 16;
        if (local.zip64) {
            put64(d + 8, record.compressedSize);
            put64(d + 16, record.uncompressedSize);
            length = 24;
        } else {
            put32(d + 8, uint32_t(record.compressedSize));
            put32(d + 12, uint32_t(record.uncompressedSize));
        }
        if (file.isSeekable())
            file.seek(int64_t(m_data.end), 0);
        file.write(d, uint32_t(length));
        return;
    }
    // Without a zip64 field in the local header there is no room for such sizes, and the data
    // already written behind it rules out adding one.
    if (!local.zip64 && (record.uncompressedSize >= kMax32 || record.compressedSize >= kMax32))
        throw PackageException(7);
    const uint32_t c32 = uint32_t(std::min<uint64_t>(record.compressedSize, kMax32));
    const uint32_t u32 = uint32_t(std::min<uint64_t>(record.uncompressedSize, kMax32));
    // If the header already holds the final values, as it can when they were announced beforehand,
    // nothing is rewritten and an output that can't seek is acceptable.
    const bool changed = local.header.crc32 != record.header.crc32 ||
                         local.header.compressedSize != c32 || local.header.uncompressedSize != u32 ||
                         local.zip64;
    if (!changed)
        return;
    if (!file.isSeekable())
        throw PackageException(18);
    local.header.crc32 = record.header.crc32;
    local.header.compressedSize = c32;
    local.header.uncompressedSize = u32;
    uint8_t fields[12];
    put32(fields, local.header.crc32);
    put32(fields + 4, c32);
    put32(fields + 8, u32);
    // CRC and both sizes are adjacent in a local header, starting 14 bytes in, so one write covers
    // all three.
    file.seek(int64_t(record.localHeaderOffset + 14), 0);
    file.write(fields, 12);
    if (local.zip64) {
        uint8_t sizes[16];
        // The zip64 field has the uncompressed size first, the reverse of the header. The extra 4
        // skips the field's id and length: a record at 100 with a 5-byte name and the field at
        // position 0 gives 100 + 30 + 5 + 0 + 4 = 139.
        put64(sizes, record.uncompressedSize);
        put64(sizes + 8, record.compressedSize);
        file.seek(int64_t(record.localHeaderOffset + kLocalHeaderSize + local.header.nameLength +
                          local.zip64Position + 4), 0);
        file.write(sizes, 16);
    }
}

ZipPkgStream::ZipPkgStream(ZipPkgFile* entry, int mode, bool raw)
    : m_buf(std::make_unique<ZipPkgStreamBuf>(entry, mode, raw)) {
    // Setting the buffer also clears the stream state. That has to come before exceptions(), which
    // throws at once if badbit is set, as it is on a stream without a buffer.
    rdbuf(m_buf.get());
    // Lets errors thrown in the buffer reach the caller. The end of data sets other bits and
    // raises nothing.
    exceptions(std::ios::badbit);
    // A plain pointer, taken out again by finishEntry when the buffer closes.
    entry->m_openStreams.push_back(m_buf.get());
}

// A destructor can't report a failed close; callers who need to know of one must call close()
// themselves.
ZipPkgStream::~ZipPkgStream() {
    try {
        m_buf->close();
    } catch (...) {
    }
}

void ZipPkgStream::close() {
    m_buf->close();
    // A closed stream has no buffer (badbit) and no longer raises on its own.
    exceptions(std::ios::goodbit);
    rdbuf(nullptr);
}

std::shared_ptr<IPkgFile> ZipPkgStream::getFile() const {
    // The buffer object outlives close(), so this also works on a closed stream as long as the
    // entry exists.
    return shareEntry<IPkgFile>(m_buf->entry());
}

}  // namespace pkg::zip
