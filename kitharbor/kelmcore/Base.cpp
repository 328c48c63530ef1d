/*
 * Counts references, keeps auto-released objects in per-thread pools, and builds, reports and
 * throws the exceptions. An object passed to AutoRelease goes into the pool that the thread's
 * record names as current. Create and the pool destructor move that record, so a pool has to be
 * disposed on the thread that made it. Draining calls Release on what the pool holds, which may
 * run destructors that auto-release again. An exception captures its trace when constructed, and
 * small IKCType adapters hand its message and trace to the formatter. An exception that escapes a
 * destructor run by Release ends the process.
 */
#include "kitharbor/kelmcore/Base.h"

#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/Log.h"
#include "kitharbor/kelmcore/Strings.h"
#include "kitharbor/kelmcore/Thread.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <thread>

namespace kelmcore {

namespace {
// The per-thread record (see thread::ThreadRecordOf).
base::ThreadRecord& Record() { return *thread::ThreadRecordOf(); }
}  // namespace

// Takes the low 32 bits of the address, in keeping with the default IsEqual, which is identity.
// Two objects whose addresses differ only in the upper half share a hash.
uint32_t IKCType::Hash() const { return uint32_t(reinterpret_cast<uintptr_t>(this)); }

void IKCType::Describe(std::string& out) const { out += util::FormatUTF8("<%& %#p>", this, this); }


IKCType* Retain(IKCType* object) {
    // Relaxed order is enough because the caller must already hold a reference, so the count
    // cannot reach zero meanwhile.
    if (object != nullptr && !object->IsImmortal())
        object->count_.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void Release(const IKCType* object) {
    if (object == nullptr || object->IsImmortal())
        return;
    // fetch_sub returns the value before the subtraction: an old count of 1 gives 0, and this call
    // deletes. The acquire-release order makes writes done by other threads before their own
    // Release visible to the destructor.
    if (object->count_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        try {
            delete object;
        } catch (...) {
            base::FatalErrorOfCaught("kelmcore::IKCType::Release");
        }
    }
}

// Takes over the caller's reference without adding one; the pool gives it up when it drains, and
// until then the returned pointer stays usable.
IKCType* AutoRelease(IKCType* object) {
    if (object == nullptr || object->IsImmortal())
        return object;
    try {
        base::AutoReleasePool* pool = Record().pool;
        if (pool == nullptr) {
            util::LogText(util::kError, util::FormatUTF8("*** IKCAutoReleasePool: Object %p of class %& "
                                                         "autoreleased with no pool in place - just leaking",
                                                         static_cast<void*>(object), object));
            // The reference is kept, because the caller goes on using the returned pointer and a
            // Release here could delete the object.
            return object;
        }
        pool->Add(object);
    } catch (...) {
        base::FatalErrorOfCaught("kelmcore::IKCType::AutoRelease");
    }
    return object;
}

std::string DescribeToString(const IKCType* object) {
    if (object == nullptr)
        return "null";
    std::string out;
    object->Describe(out);
    return out;
}

namespace base {

void* NewObject(size_t size) {
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        ThrowOutOfMemory();
    return memory;
}

AutoReleasePool* AutoReleasePool::Current() { return Record().pool; }

AutoReleasePool* AutoReleasePool::Create() {
    ThreadRecord& record = Record();
    AutoReleasePool* current = record.pool;
    // Only a bottom pool can be found idle here, since Dispose destroys the others. It is already
    // current, so marking it in use is enough.
    if (current != nullptr && !current->inUse_) {
        current->inUse_ = true;
        return current;
    }
    auto* pool = new AutoReleasePool(current);
    record.pool = pool;
    return pool;
}

void AutoReleasePool::Add(IKCType* object) {
    if (head_ == nullptr) {  // draining: nothing can be kept any more
        Release(object);
        return;
    }
    // The 128th object finds headCount_ at 127, opens a new chunk and takes its slot 0. The
    // allocation comes before the fields change, so if it throws the pool is still intact.
    if (headCount_ == kChunkSlots) {
        auto* chunk = new Chunk;
        chunk->next = head_;
        head_ = chunk;
        headCount_ = 0;
    }
    head_->slots[headCount_++] = object;
    ++total_;
}

void AutoReleasePool::Drain() {
    Chunk* chunk = head_;
    int count = headCount_;
    // Cleared before the first Release: a destructor that auto-releases during the drain then
    // reaches the release branch of Add instead of writing into a chunk being walked.
    head_ = nullptr;
    // Pools pushed above this one and not yet disposed are destroyed first, newest first; their
    // previous pools would otherwise point at a drained (or freed) pool.
    ThreadRecord& record = Record();
    // Looks for this pool from the current one downwards. Without the check, draining a pool
    // outside this thread's chain would delete the whole chain, as the loop below would never meet
    // its stop.
    bool inChain = false;
    for (AutoReleasePool* pool = record.pool; pool != nullptr && !inChain; pool = pool->previous_)
        inChain = pool == this;
    while (inChain && record.pool != nullptr && record.pool != this)
        delete record.pool;  // its destructor makes its previous pool current
    // Only the newest chunk can be partly filled. With 130 objects it holds 3, so count starts at
    // 3 and becomes 127 for the older chunk. Within a chunk, objects are released in the order
    // they were added.
    while (chunk != nullptr) {
        for (int i = 0; i < count; ++i) {
            IKCType* object = chunk->slots[i];
            chunk->slots[i] = nullptr;
            Release(object);
        }
        Chunk* next = chunk->next;
        // first_ is a member of the pool, not a separate allocation.
        if (chunk != &first_)
            delete chunk;
        chunk = next;
        count = kChunkSlots;
    }
    // Back to the state of a new pool, so that a bottom pool can be filled again.
    total_ = 0;
    headCount_ = 0;
    first_.next = nullptr;
    head_ = &first_;
}

// The bottom pool is emptied but stays current, marked idle for the next Create; objects
// auto-released in between still collect in it. Any other pool is destroyed, which makes its
// previous pool current.
void AutoReleasePool::Dispose() {
    if (previous_ == nullptr) {
        Drain();
        inUse_ = false;
        return;
    }
    delete this;
}

// Unlike Dispose, this destroys a bottom pool too.
void AutoReleasePool::ThreadExit() { delete this; }

AutoReleasePool::~AutoReleasePool() {
    // Drains while the record still names this pool, so objects auto-released by the destructors
    // it runs are released at once and do not land in the previous pool.
    Drain();
    ThreadRecord& record = Record();
    if (record.pool == this)
        record.pool = previous_;
}

// ---- exceptions ----

namespace {

// Stand-ins that let the format engine's "%@" describe an exception's message and trace, which
// are kept as plain values so that an exception holds no pooled object.
class MessageText final : public IKCType {
public:
    explicit MessageText(const std::string& text) : text_(text) {}
    void Describe(std::string& out) const override { out += text_; }
    const char* ClassName() const override { return "kelmcore::base::MessageText"; }

private:
    // A reference, not a copy: the string must outlive this object, which is why it is used only
    // as a local beside the exception.
    const std::string& text_;
};

// One line "%4d %#p\n" per frame, numbered from 1.
class TraceText final : public IKCType {
public:
    explicit TraceText(const std::vector<void*>& frames) : frames_(frames) {}
    void Describe(std::string& out) const override {
        for (size_t i = 0; i < frames_.size(); ++i)
            out += util::FormatUTF8("%4d %#p\n", int(i + 1), frames_[i]);
    }
    const char* ClassName() const override { return "kelmcore::util::BackTrace"; }

private:
    const std::vector<void*>& frames_;
};

// "%&: %@\nTrace: %@" with the exception's class, message and trace; "%&: %@" without a trace.
std::string ExceptionText(const IKCException& e) {
    MessageText message(e.Message());
    if (e.Trace().empty())
        return util::FormatUTF8("%&: %@", &e, &message);
    TraceText trace(e.Trace());
    return util::FormatUTF8("%&: %@\nTrace: %@", &e, &message, &trace);
}

std::vector<void*> CaptureTrace() {
    // 35 entries are the 3 skipped plus the 32 kept. A stack of 3 frames or fewer gives an empty
    // trace, and the text then has no trace part.
    void* frames[35];
    int n = ::backtrace(frames, 35);
    std::vector<void*> trace;
    for (int i = 3; i < n && trace.size() < 32; ++i)  // skip the capture's own frames
        trace.push_back(frames[i]);
    return trace;
}
}  // namespace

KCException::KCException(std::string message) : message_(std::move(message)), trace_(CaptureTrace()) {}

void KCException::Log(int level) const { util::LogText(level, ExceptionText(*this)); }

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // The extra byte takes the terminator and is cut off below: "%d" with 42 measures 2, is
        // written into 3 bytes and ends as 2. A negative result, meaning an error, yields an empty
        // string like 0 does.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(size_t(n));
    }
    va_end(args);
    return out;
}

#define KELMCORE_FORMAT_THROWER(Name, Exception)                    \
    void Name(const char* format, ...) {                            \
        va_list arguments;                                          \
        va_start(arguments, format);                                \
        util::VaListEnd end(arguments);                             \
        throw Exception(util::FormatUTF8V(format, arguments));      \
    }
KELMCORE_FORMAT_THROWER(ThrowException, KCException)
KELMCORE_FORMAT_THROWER(ThrowIllegalArgument, KCIllegalArgument)
KELMCORE_FORMAT_THROWER(ThrowIllegalState, KCIllegalState)
KELMCORE_FORMAT_THROWER(ThrowOutOfRange, KCOutOfRange)
KELMCORE_FORMAT_THROWER(ThrowUnsupportedOperation, KCUnsupportedOperation)
KELMCORE_FORMAT_THROWER(ThrowEndOfFile, io::KCEndOfFile)
KELMCORE_FORMAT_THROWER(ThrowTimeOut, io::KCTimeOut)
#undef KELMCORE_FORMAT_THROWER

void ThrowNullPtr() { throw KCNullPtr(""); }
void ThrowOutOfMemory() { throw KCOutOfMemory("Out of memory"); }

void ThrowBadCast(const IKCType* object, const char* wantedType) {
    if (wantedType == nullptr)
        wantedType = "(null)";
    // Clamped before narrowing, so the length passed on cannot turn negative.
    size_t length = std::strlen(wantedType);
    impl::KCASCIIWrapper wanted(wantedType, int32_t(std::min<size_t>(length, INT32_MAX)));
    throw KCBadCast(util::FormatUTF8("Cannot cast <%&> to <%@>", object, &wanted));
}

// Null is accepted only with length 0. The length is tested first, so a negative one is reported
// as an illegal argument even when the pointer is null.
void CheckBuffer(int64_t length, const void* pointer) {
    if (length < 0)
        ThrowIllegalArgument("length < 0");
    if (pointer == nullptr && length != 0)
        ThrowNullPtr();
}

// Accepts 0 to size - 1: with size 5, index 4 passes and 5 throws. Size 0 rejects every index.
void CheckIndex(int64_t index, int64_t size) {
    if (index < 0 || index >= size)
        ThrowOutOfRange("Index out of bounds %lld  [%d:%lld]", (long long)index, 0, (long long)size);
}

void CheckRange(int64_t start, int64_t count, int64_t size) {
    // The earlier tests keep start within 0 to size, so size - start is never negative. With size
    // 10, start 8 and count 3, 3 > 2 throws and reports 11; start 10 with count 0 passes as an
    // empty range at the end.
    if (start < 0 || count < 0 || start > size || count > size - start)
        ThrowOutOfRange("Index out of bounds %lld  [%d:%lld]", (long long)(start >= size ? start : start + count),
                        0, (long long)size);
}

void FatalError(const char* place, const std::string& text) {
    util::LogText(util::kFatal, util::FormatUTF8("Fatal error in %s\n - %s", place, text.c_str()));
    std::abort();
}

void FatalErrorOfCaught(const char* place) {
    // Building the text must not throw again: whatever goes wrong there still ends the process.
    try {
        // Rethrows the exception being handled to find its type. With none being handled, this
        // statement itself calls std::terminate, so nothing is logged.
        throw;
    } catch (const IKCException& e) {
        try {
            MessageText message(e.Message());
            if (e.Trace().empty()) {
                util::LogText(util::kFatal, util::FormatUTF8("Fatal error in %s\n%&: %@", place, &e, &message));
            } else {
                TraceText trace(e.Trace());
                util::LogText(util::kFatal, util::FormatUTF8("Fatal error in %s\n%&: %@\nTrace: %@", place, &e,
                                                             &message, &trace));
            }
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            util::LogText(util::kFatal, util::FormatUTF8("Fatal error in %s\n%& - %s", place, &e, e.what()));
        } catch (...) {
        }
    } catch (...) {
        // KCAbort also ends up here, as it derives from neither class caught above; only the place
        // can be logged.
        try {
            util::LogText(util::kFatal, util::FormatUTF8("Fatal error in %s", place));
        } catch (...) {
        }
    }
    std::terminate();
}

}  // namespace base

namespace system {

void ThrowPosixError(int error, const std::string& text) {
    // The C library's text for a number it knows, "N/A" for any other.
    const char* known = error >= 1 ? ::strerrordesc_np(error) : nullptr;
    // Error 2 with the text "open" gives "open <2: No such file or directory>".
    std::string message =
        util::FormatUTF8("%s <%d: %s>", text.c_str(), error, known != nullptr ? known : "N/A");
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:  // a socket file whose daemon is gone: the pipe is not there
        throw io::KCFileNotFound(message, "Posix", error);
    case EACCES:
    case EPERM:
        throw KCAccessDenied(message, "Posix", error);
    case EEXIST: throw io::KCFileExists(message, "Posix", error);
    case ENOSPC: throw io::KCDiskFull(message, "Posix", error);
    // The classes thrown above derive from KCSysError, so a handler for it catches every case,
    // with the number in Code().
    default: throw KCSysError(message, "Posix", error);
    }
}

// A string literal selects this overload, so a percent sign in it is read as a conversion; a
// std::string goes to the overload above unformatted.
void ThrowPosixError(int error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    util::VaListEnd end(arguments);
    ThrowPosixError(error, util::FormatUTF8V(format, arguments));
}

}  // namespace system
}  // namespace kelmcore
