// Named sections and named events: POSIX shared memory objects ("/" + name) in place of file
// mappings and named events. Objects are created 0600 and exclusively (a name that already
// exists is refused, so nobody can hand us an object of theirs under our name), and an opened
// object must belong to our user and be closed to group and others.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::sharedmem {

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

    // Creates `name` exclusively with mode 0600 and `size` zero bytes, mapped read/write.
    static bool create(const std::string& name, size_t size, SharedSection& out,
                       std::string* error = nullptr);
    // Opens an existing section of our user (mode without group or other bits) and maps its
    // first `mapSize` bytes; 0 maps the whole object. Fails when the object is smaller than
    // the mapping asked for.
    static bool open(const std::string& name, bool writable, size_t mapSize, SharedSection& out,
                     std::string* error = nullptr);
    // Removes a name (no error when it is gone).
    static void unlink(const std::string& name);

    // Grows (never shrinks) a section this process opened writable and maps it again.
    bool grow(size_t size);
    // The object's current size as the system reports it (it may exceed the mapping).
    size_t objectSize() const;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool valid() const { return data_ != nullptr; }
    const std::string& name() const { return name_; }
    void close();
    // Keeps the name when this object goes away (another process takes over its removal).
    void keepName() { unlinkOnClose_ = false; }

private:
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
    bool unlinkOnClose_ = false;
    std::string name_;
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
