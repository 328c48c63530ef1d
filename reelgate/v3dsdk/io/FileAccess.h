// Thin system file primitives. Each works on a boxed handle: a small heap cell holding the
// system's file descriptor, null when nothing is open.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct FileCell {
    int fd = -1;
};

// Opens an existing file for reading (others may read it too). Null when it does not open.
FileCell* FileOpenRead(const char* path);
// Creates (or truncates) a file for reading and writing. Null when it cannot be created.
FileCell* FileCreate(const char* path);
// Closes the handle and frees the cell; false for a null cell or a bad handle.
bool FileClose(FileCell* cell);
uint64_t FileSize(FileCell* cell);
bool FileSeek(FileCell* cell, uint64_t position);
// Moves to size − n.
bool FileSeekEnd(FileCell* cell, uint64_t n);
bool FileSeekRelative(FileCell* cell, int64_t delta);
// Reads up to n bytes; returns the bytes that came (fewer only at the end of the file or on an
// error), 0 for a bad cell.
uint32_t FileRead(FileCell* cell, void* destination, uint32_t n);
// True only when all n bytes were written.
bool FileWrite(FileCell* cell, const void* source, uint32_t n);

// The alignment unit of unbuffered reads on the volume that holds `path`: the logical block
// size of its block device, 512 when the volume does not tell.
uint32_t SectorSize(const char* path);

// Logical processors, at least 1.
uint32_t ProcessorCount();

}  // namespace V3DSDK
