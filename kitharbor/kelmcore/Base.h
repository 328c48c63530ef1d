// The object model of kelmcore: reference-counted objects with an immortal marker, the
// per-thread auto-release pools that own freshly created objects, and the exception classes
// every kelmcore operation throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kelmcore {

namespace base {
// Memory for an object from the C heap (malloc); a failure throws KCOutOfMemory. The object's
// constructor then sets its reference count to 1.
void* NewObject(size_t size);

// Root of every reference-counted class; only the destructor is virtual here. Objects live in
// the C heap: made through NewObject and given back with free.
class KCMemory {
public:
    virtual ~KCMemory() = default;

    static void* operator new(size_t size) { return NewObject(size); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* memory) noexcept { std::free(memory); }
    static void operator delete(void*, void*) noexcept {}
};
}  // namespace base

// Root of the classes that are not reference-counted but are disposed through their virtual
// destructor (per-thread values).
class IKCBase {
public:
    virtual ~IKCBase() = default;
};

namespace thread::TLS {
// A value that belongs to one thread: ThreadExit disposes of it when that thread ends.
class Base : public IKCBase {
public:
    virtual void ThreadExit() = 0;
};
}  // namespace thread::TLS

// A reference-counted object. The count starts at 1; an object created with kImmortal is
// never counted (singletons, literals).
class IKCType : public base::KCMemory {
public:
    static constexpr int32_t kImmortal = INT32_MIN;  // 0x80000000

    IKCType() = default;
    IKCType(const IKCType&) = delete;
    IKCType& operator=(const IKCType&) = delete;

    virtual bool IsEqual(const IKCType* other) const { return other == this; }
    virtual uint32_t Hash() const;
    // Appends a description of the object (UTF-8); the default is "<class address>".
    virtual void Describe(std::string& out) const;
    // The class name used by the "%&" conversion and by bad-cast messages.
    virtual const char* ClassName() const = 0;

    bool IsImmortal() const { return (count_.load(std::memory_order_relaxed) & kImmortal) != 0; }
    int32_t RetainCount() const { return count_.load(std::memory_order_relaxed); }

protected:
    void MakeImmortal() { count_.store(kImmortal, std::memory_order_relaxed); }

private:
    friend IKCType* Retain(IKCType*);
    friend void Release(const IKCType*);
    mutable std::atomic<int32_t> count_{1};
};

IKCType* Retain(IKCType* object);
void Release(const IKCType* object);
// Hands the object to the calling thread's current pool (see AutoReleasePool).
IKCType* AutoRelease(IKCType* object);

template <class T>
T* RetainT(T* object) {
    Retain(object);
    return object;
}
template <class T>
T* AutoReleaseT(T* object) {
    AutoRelease(object);
    return object;
}

// The description of an object as text ("null" for a null pointer).
std::string DescribeToString(const IKCType* object);

namespace base {

// Owns the objects auto-released on one thread until it is disposed. Pools nest: Create
// makes a pool current, Dispose drains it and makes the previous one current again. The
// bottom pool of a thread is reused once it is no longer in use.
class IKCAutoReleasePool {
public:
    virtual ~IKCAutoReleasePool() = default;
    virtual void Dispose() = 0;
};

class AutoReleasePool final : public IKCAutoReleasePool, public thread::TLS::Base {
public:
    static AutoReleasePool* Create();
    void Dispose() override;
    // At the end of its thread the pool is destroyed, draining it.
    void ThreadExit() override;
    ~AutoReleasePool() override;

    int32_t Count() const { return total_; }
    // The calling thread's current pool, or null.
    static AutoReleasePool* Current();

private:
    friend IKCType* kelmcore::AutoRelease(IKCType*);
    explicit AutoReleasePool(AutoReleasePool* previous) : previous_(previous) {}
    void Add(IKCType* object);
    void Drain();

    static constexpr int kChunkSlots = 127;
    struct Chunk {
        Chunk* next = nullptr;
        IKCType* slots[kChunkSlots] = {};
    };
    int32_t total_ = 0;
    int16_t headCount_ = 0;
    bool inUse_ = true;
    Chunk* head_ = &first_;
    AutoReleasePool* previous_;
    Chunk first_;
};

// The per-thread record: the thread's current auto-release pool (null when none). See
// thread::ThreadRecordOf.
struct ThreadRecord {
    AutoReleasePool* pool = nullptr;
};

// Creates a pool at construction and disposes it on every way out of the scope.
class PoolScope {
public:
    PoolScope() : pool_(AutoReleasePool::Create()) {}
    ~PoolScope() { pool_->Dispose(); }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    AutoReleasePool* pool_;
};

// ---- exceptions (thrown and caught by value) ----

class IKCException {
public:
    virtual ~IKCException() = default;
    virtual const std::string& Message() const = 0;
    // The return addresses captured when the exception was made (innermost first).
    virtual const std::vector<void*>& Trace() const = 0;
    virtual void Log(int level) const = 0;
    virtual const char* ClassName() const = 0;
};

class KCException : public IKCException {
public:
    explicit KCException(std::string message = {});
    const std::string& Message() const override { return message_; }
    const std::vector<void*>& Trace() const override { return trace_; }
    void Log(int level) const override;
    const char* ClassName() const override { return "kelmcore::base::KCException"; }

private:
    std::string message_;
    std::vector<void*> trace_;
};

#define KELMCORE_EXCEPTION(Name, Base, Full)                                     \
    class Name : public Base {                                                   \
    public:                                                                      \
        explicit Name(std::string message = {}) : Base(std::move(message)) {}    \
        const char* ClassName() const override { return Full; }                 \
    };
#define KELMCORE_SYS_EXCEPTION(Name, Full)                                       \
    class Name : public ::kelmcore::system::KCSysError {                         \
    public:                                                                      \
        Name(std::string message, const char* domain, int32_t code)              \
            : KCSysError(std::move(message), domain, code) {}                    \
        const char* ClassName() const override { return Full; }                 \
    };

KELMCORE_EXCEPTION(KCOutOfMemory, KCException, "kelmcore::base::KCOutOfMemory")
KELMCORE_EXCEPTION(KCNullPtr, KCException, "kelmcore::base::KCNullPtr")
KELMCORE_EXCEPTION(KCBadCast, KCException, "kelmcore::base::KCBadCast")
KELMCORE_EXCEPTION(KCIllegalArgument, KCException, "kelmcore::base::KCIllegalArgument")
KELMCORE_EXCEPTION(KCIllegalState, KCException, "kelmcore::base::KCIllegalState")
KELMCORE_EXCEPTION(KCOutOfRange, KCException, "kelmcore::base::KCOutOfRange")
KELMCORE_EXCEPTION(KCUnsupportedOperation, KCException, "kelmcore::base::KCUnsupportedOperation")

// Thrown by a request listener to abort a running request.
class KCAbort {};

// printf-style formatting of exception messages.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Each throws its exception class with the message built by the format engine (util::FormatUTF8:
// printf conversions, "%S" UTF-16 text, "%@" description, "%&" class name).
[[noreturn]] void ThrowException(const char* format, ...);
[[noreturn]] void ThrowIllegalArgument(const char* format, ...);
[[noreturn]] void ThrowIllegalState(const char* format, ...);
[[noreturn]] void ThrowOutOfRange(const char* format, ...);
[[noreturn]] void ThrowUnsupportedOperation(const char* format, ...);
// kelmcore::io::KCEndOfFile and kelmcore::io::KCTimeOut.
[[noreturn]] void ThrowEndOfFile(const char* format, ...);
[[noreturn]] void ThrowTimeOut(const char* format, ...);

[[noreturn]] void ThrowNullPtr();
[[noreturn]] void ThrowOutOfMemory();
[[noreturn]] void ThrowBadCast(const IKCType* object, const char* wantedType);
void CheckBuffer(int64_t length, const void* pointer);
void CheckIndex(int64_t index, int64_t size);
void CheckRange(int64_t start, int64_t count, int64_t size);

// Writes "Fatal error in <place>\n - <text>" through the process log at level FATAL and ends
// the process.
[[noreturn]] void FatalError(const char* place, const std::string& text);
// Inside a catch handler: writes the fatal error of the exception being handled ("Fatal error
// in <place>" followed by the exception's class, message and trace, or a standard exception's
// class and text) and ends the process through the unexpected-exception handler.
[[noreturn]] void FatalErrorOfCaught(const char* place);

}  // namespace base

namespace io {
KELMCORE_EXCEPTION(KCEndOfFile, base::KCException, "kelmcore::io::KCEndOfFile")
KELMCORE_EXCEPTION(KCTimeOut, base::KCException, "kelmcore::io::KCTimeOut")
}  // namespace io

namespace system {
// An operating-system failure: its domain ("Win32" or "Posix") and code.
class KCSysError : public base::KCException {
public:
    KCSysError(std::string message, const char* domain, int32_t code)
        : KCException(std::move(message)), domain_(domain), code_(code) {}
    const char* Domain() const { return domain_; }
    int32_t Code() const { return code_; }
    const char* ClassName() const override { return "kelmcore::system::KCSysError"; }

private:
    const char* domain_;
    int32_t code_;
};
KELMCORE_SYS_EXCEPTION(KCAccessDenied, "kelmcore::system::KCAccessDenied")

// Throws the KCSysError subclass that fits the Posix error: "<text> <code: system text>".
[[noreturn]] void ThrowPosixError(int error, const std::string& text);
// The same with the text built by the format engine from the format and its arguments.
[[noreturn]] void ThrowPosixError(int error, const char* format, ...);
}  // namespace system

namespace io {
KELMCORE_SYS_EXCEPTION(KCFileNotFound, "kelmcore::io::KCFileNotFound")
KELMCORE_SYS_EXCEPTION(KCFileExists, "kelmcore::io::KCFileExists")
KELMCORE_SYS_EXCEPTION(KCDiskFull, "kelmcore::io::KCDiskFull")
}  // namespace io

#undef KELMCORE_EXCEPTION
#undef KELMCORE_SYS_EXCEPTION

// Checked downcast: null stays null; another kind throws KCBadCast.
template <class T>
T* CastTo(IKCType* object, const char* wantedType) {
    if (object == nullptr)
        return nullptr;
    if (T* t = dynamic_cast<T*>(object))
        return t;
    base::ThrowBadCast(object, wantedType);
}

}  // namespace kelmcore
