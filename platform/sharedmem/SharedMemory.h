// Named sections and named events: shared memory objects in place of file mappings and named
// events, kept apart per user as a logon keeps its "Local\" names apart. Each user's sections
// are files in a folder of the user's own in /dev/shm, where POSIX shared memory lives, for every
// process of the user whatever its environment (with a session's runtime folder or without):
// /dev/shm/talvo-sections-<uid> when it is private to the user, else a private folder of the
// user's beside it, the same for every process of the user whenever it began
// (platform::privatefolder::choosePrivate), so another user can neither plant an object under
// one of the user's names nor see the user's, nor part the user's processes. A process that
// cannot look at the folders for want of descriptors or memory fails its calls with that cause
// (errno EMFILE, ENOMEM, ...) and chooses no other folder.
//
// A section lives while some process holds it open, as one does on Windows: every holder keeps
// a shared lock on its object. Objects are created 0600 and exclusively: a name that a live
// section holds is refused ("exists"); a name that none holds (its creator was killed before it
// closed, or a process of the same id left it) is taken back. So that what processes killed
// together with every holder of their sections left (a host and its decode servers, whose
// frame-sized sections bear the host's id) does not hold the memory until the machine restarts,
// a process that comes to the folder removes every section there that no live process holds,
// once, before its first section; it waits on no lock, and a section that a process holds, grows
// or is making (a section is locked before it is named) is never taken. An object is opened
// without following a link or waiting on a pipe, and used only when it is a regular file of this
// user's closed to group and others.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform::privatefolder {
class Folder;
}

namespace platform::sharedmem {

// The file that stands for a section name in this user's folder of sections (for tests and
// diagnostics); empty when the name is not valid or the folder cannot be had.
std::filesystem::path objectPath(const std::string& name);

// A named section mapped into this process. Move-only; unmaps and closes on destruction, and
// unlinks the name when this object created it and `unlinkOnClose` is still set.
class SharedSection {
public:
    SharedSection() = default;
    ~SharedSection();
    SharedSection(SharedSection&& other) noexcept;
    SharedSection& operator=(SharedSection&& other) noexcept;
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    // Creates `name` exclusively with mode 0600 and `size` zero bytes, mapped read/write. Fails
    // (EEXIST) while a live section holds the name, and (ENOSPC) when the folder's file system
    // has no room for all of it: its memory is taken when it is made, so no write to it fails.
    static bool create(const std::string& name, size_t size, SharedSection& out,
                       std::string* error = nullptr);
    // Opens an existing section of our user (mode without group or other bits) and maps its
    // first `mapSize` bytes; 0 maps the whole object. Fails when the object is smaller than
    // the mapping asked for.
    static bool open(const std::string& name, bool writable, size_t mapSize, SharedSection& out,
                     std::string* error = nullptr);
    // Removes a name (no error when it is gone); a name that another process is taking back, as
    // no live section holds it, is left for that process to remove.
    static void unlink(const std::string& name);

    // Grows (never shrinks) a section this process opened writable and maps it again; the room is
    // taken as by `create` (false, ENOSPC, when there is none, and the section stays as it was).
    bool grow(size_t size);
    // The object's current size as the system reports it (it may exceed the mapping).
    size_t objectSize() const;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool valid() const { return data_ != nullptr; }
    const std::string& name() const { return name_; }
    void close();
    // Keeps the name when this object goes away (another process takes over its removal); once
    // no process holds the section, the next process that comes to the folder takes it back.
    void keepName() { unlinkOnClose_ = false; }

private:
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
    bool unlinkOnClose_ = false;
    std::string name_;
    std::shared_ptr<const privatefolder::Folder> folder_;  // the folder the name lies in
};

// A named manual-reset event shared between processes: a process-shared mutex, condition
// variable and flag in a small section. `set` wakes every waiter and the event stays set until
// `reset`.
class NamedEvent {
public:
    NamedEvent() = default;
    NamedEvent(NamedEvent&&) noexcept = default;
    NamedEvent& operator=(NamedEvent&&) noexcept = default;

    // Creates the event, not set, exclusively and 0600.
    static bool create(const std::string& name, NamedEvent& out, std::string* error = nullptr);
    // Opens an event that another process of our user created.
    static bool open(const std::string& name, NamedEvent& out, std::string* error = nullptr);

    void set();
    void reset();
    bool isSet() const;
    // Waits until the event is set or the time has passed; true when it is set.
    bool wait(std::chrono::milliseconds timeout);

    bool valid() const { return section_.valid(); }
    void close() { section_.close(); }
    void keepName() { section_.keepName(); }
    const std::string& name() const { return section_.name(); }

private:
    SharedSection section_;
};

}  // namespace platform::sharedmem
