#include "reelgate/v3dsdk/io/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace V3DSDK {

namespace {

FileCell* Box(int fd) {
    if (fd < 0) return nullptr;
    auto* cell = new (std::nothrow) FileCell;
    if (!cell) {
        ::close(fd);
        return nullptr;
    }
    cell->fd = fd;
    return cell;
}

bool Valid(FileCell* cell) { return cell && cell->fd >= 0; }

uint32_t ReadSysfsNumber(const std::string& file) {
    std::ifstream in(file);
    unsigned long value = 0;
    if (!(in >> value)) return 0;
    return value > 0 && value <= 65536 ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

// Paths reach the kit as UTF-8 bytes, which is what Linux takes; there is no second ANSI try.
// The files are opened with the system's page cache: O_DIRECT is refused by several Linux file
// systems and would tie every read to the device's block size. The sector-aligned reading of
// File keeps the same pattern of reads either way.
FileCell* FileOpenRead(const char* path) {
    if (!path) return nullptr;
    return Box(::open(path, O_RDONLY | O_CLOEXEC));
}

FileCell* FileCreate(const char* path) {
    if (!path) return nullptr;
    return Box(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

bool FileClose(FileCell* cell) {
    if (!cell) return false;
    const bool ok = cell->fd >= 0 && ::close(cell->fd) == 0;
    delete cell;
    return ok;
}

uint64_t FileSize(FileCell* cell) {
    if (!Valid(cell)) return 0;
    struct stat st {};
    if (::fstat(cell->fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool FileSeek(FileCell* cell, uint64_t position) {
    if (!Valid(cell) || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(cell->fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool FileSeekEnd(FileCell* cell, uint64_t n) {
    if (!Valid(cell) || n > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(cell->fd, -static_cast<off_t>(n), SEEK_END) >= 0;
}

bool FileSeekRelative(FileCell* cell, int64_t delta) {
    if (!Valid(cell)) return false;
    return ::lseek(cell->fd, static_cast<off_t>(delta), SEEK_CUR) >= 0;
}

uint32_t FileRead(FileCell* cell, void* destination, uint32_t n) {
    if (!Valid(cell)) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(cell->fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
    }
    return got;
}

bool FileWrite(FileCell* cell, const void* source, uint32_t n) {
    if (!Valid(cell)) return false;
    const auto* in = static_cast<const uint8_t*>(source);
    uint32_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(cell->fd, in + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        put += static_cast<uint32_t>(w);
    }
    return true;
}

uint32_t SectorSize(const char* path) {
    // Names too short to resolve, and device namespace names, get the common default.
    if (!path || std::strlen(path) < 3) return 512;
    if (path[0] == '\\' && path[1] == '\\' && path[3] == '?') return 512;
    char full[PATH_MAX];
    if (!::realpath(path, full)) return 512;
    struct stat st {};
    if (::stat(full, &st) != 0) return 512;
    // The volume's block device answers through sysfs; a partition keeps its queue settings
    // in its parent disk's folder.
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                            std::to_string(minor(st.st_dev));
    if (uint32_t size = ReadSysfsNumber(dev + "/queue/logical_block_size")) return size;
    if (uint32_t size = ReadSysfsNumber(dev + "/../queue/logical_block_size")) return size;
    return 512;
}

uint32_t ProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace V3DSDK
