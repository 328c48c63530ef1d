/*
 * Gives strings their hashing, comparison and encoding, and builds them from characters, formats
 * and bytes. The shared operations reach a string through Length, UTF16Buffer and GetChars: a kind
 * that has UTF-16 storage is read in place, and one that returns null from UTF16Buffer is copied
 * out in small windows. A UTF16String lives in one malloc block that holds its header, its
 * characters with a NUL, and a cached hash. Wrappers hold a bare pointer to 8-bit text, and
 * literals are wrappers kept in a locked table, so their text must outlive them. Equal characters
 * hash alike in every kind here, which lets IsEqual and Hash agree across kinds.
 */
#include "kitharbor/kelmcore/Strings.h"

#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/Memory.h"
#include "kitharbor/kelmcore/TextBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <limits>
#include <new>

namespace kelmcore::data {

// New copies the characters to the byte right after the header before Adopt constructs that header
// in front of them, so a header of another size would overlap the text or leave a gap.
static_assert(sizeof(UTF16String) == size_t(UTF16String::kHeaderChars) * sizeof(char16_t),
              "a string's header must fill exactly the room a builder's block keeps for it");

namespace {

// The arithmetic wraps at 32 bits. For "ab", h starts at 2, becomes 2 * 257 + 97 = 611, then 611 *
// 257 + 98 = 157125, and the result is 157125 + (157125 << 2) = 785625.
template <class Char>
uint32_t HashOf(const Char* chars, int32_t length) {
    uint32_t n = uint32_t(length);
    uint32_t h = n;
    // Going through the unsigned type keeps a byte above 127 from turning negative, so 8-bit text
    // hashes the same as its widened UTF-16 form.
    auto mix = [&h](Char c) { h = h * 257u + uint32_t(std::make_unsigned_t<Char>(c)); };
    if (n <= 16) {
        for (uint32_t i = 0; i < n; ++i)
            mix(chars[i]);
    } else {
        for (uint32_t i = 0; i < 8; ++i)
            mix(chars[i]);
        for (uint32_t i = n - 8; i < n; ++i)
            mix(chars[i]);
    }
    // The mask keeps the shift below 32, since shifting a 32-bit value by 32 or more is undefined.
    return h + (h << (n & 31));
}

// Strings without storage of their own are read in windows of this many characters.
constexpr int32_t kWindow = 64;

// Counts the terminating NUL and rounds up to a multiple of 4, so that the hash behind the text is
// aligned. A length of 4 needs 10 bytes and takes 12; a length of 3 needs exactly 8.
size_t AlignedTextBytes(int32_t length) { return (size_t(length + 1) * sizeof(char16_t) + 3) & ~size_t(3); }

}  // namespace

uint32_t StringHash(const char16_t* chars, int32_t length) { return HashOf(chars, length); }
uint32_t StringHash(const char* chars, int32_t length) { return HashOf(chars, length); }

// ---- every kind of string ----

bool IKCString::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    // A null or an object that is not a string fails the cast and compares unequal.
    auto* s = dynamic_cast<const IKCString*>(other);
    if (s == nullptr)
        return false;
    int32_t n = Length();
    if (s->Length() != n)
        return false;
    const char16_t* mine = UTF16Buffer();
    const char16_t* theirs = s->UTF16Buffer();
    if (mine != nullptr && theirs != nullptr)
        return std::memcmp(mine, theirs, size_t(n) * sizeof(char16_t)) == 0;
    char16_t a[kWindow], b[kWindow];
    for (int32_t at = 0; at < n; at += kWindow) {
        int32_t step = std::min(kWindow, n - at);
        // When a side has no UTF-16 storage, the comma expression first fills the local window and
        // then yields its address.
        const char16_t* x = mine != nullptr ? mine + at : (GetChars(a, at, step), a);
        const char16_t* y = theirs != nullptr ? theirs + at : (s->GetChars(b, at, step), b);
        if (std::memcmp(x, y, size_t(step) * sizeof(char16_t)) != 0)
            return false;
    }
    return true;
}

uint32_t IKCString::Hash() const {
    int32_t n = Length();
    if (const char16_t* own = UTF16Buffer())
        return StringHash(own, n);
    // Only 16 characters at most take part; gathering them gives the same hash.
    char16_t taken[16];
    if (n <= 16) {
        GetChars(taken, 0, n);
        return StringHash(taken, n);
    }
    GetChars(taken, 0, 8);
    GetChars(taken + 8, n - 8, 8);
    // The seed is the full length, not the 16 characters gathered, which is why StringHash cannot
    // simply be called on them. For a length of 20 the characters used are 0 to 7 and 12 to 19.
    uint32_t h = uint32_t(n);
    for (char16_t c : taken)
        h = h * 257u + c;
    return h + (h << (uint32_t(n) & 31));
}

void IKCString::Describe(std::string& out) const { out += Utf8(); }

// No characters are duplicated: the copy is this same object, handed back through Retain.
IKCType* IKCString::Copy() const { return Retain(const_cast<IKCString*>(this)); }

const char* IKCString::CString() const { return CString(util::UTF8()); }

// Returns how many characters were consumed and puts the number of bytes in written. A null
// destination only measures: nothing is stored, and the whole count is returned.
int32_t IKCString::Encode(int32_t start, int32_t count, const util::IKCEncoding* encoding, uint8_t replacement,
                          uint8_t* destination, int32_t size, int32_t* written) const {
    if (written != nullptr)
        *written = 0;
    if (encoding == nullptr)
        base::ThrowNullPtr();
    base::CheckRange(start, count, Length());
    if (destination != nullptr)
        base::CheckBuffer(size, destination);
    if (const char16_t* own = UTF16Buffer()) {
        if (destination == nullptr) {
            if (written != nullptr)
                *written = encoding->EncodedLength(own + start, count, replacement);
            return count;
        }
        return encoding->Encode(own + start, count, replacement, destination, size, written);
    }
    char16_t window[kWindow];
    int32_t done = 0, bytes = 0;
    while (done < count) {
        // The window may give back its last character when that is a high surrogate with more text
        // to come. With 100 characters and a high surrogate at index 63, the first step shrinks
        // from 64 to 63 and the next window starts with the whole pair.
        int32_t step = std::min(kWindow, count - done);
        GetChars(window, start + done, step);
        // A surrogate pair is never split between two windows.
        if (step > 1 && done + step < count && window[step - 1] >= 0xD800 && window[step - 1] <= 0xDBFF)
            --step;
        if (destination == nullptr) {
            bytes += encoding->EncodedLength(window, step, replacement);
            done += step;
            continue;
        }
        int32_t w = 0;
        int32_t converted = encoding->Encode(window, step, replacement, destination + bytes, size - bytes, &w);
        bytes += w;
        done += converted;
        // A short conversion ends the loop, so done stays at the first character not converted and
        // the caller can resume from start + done.
        if (converted < step)
            break;
    }
    if (written != nullptr)
        *written = bytes;
    return destination == nullptr ? count : done;
}

// One byte is held back for the NUL, so even a text cut short by a small buffer ends properly. The
// result is true only when the whole string was converted.
bool IKCString::EncodeInto(uint8_t* destination, int32_t size, const util::IKCEncoding* encoding) const {
    if (size < 1)
        throw base::KCIllegalArgument("no room for the terminating NUL");
    base::CheckBuffer(size, destination);
    int32_t written = 0;
    int32_t converted = Encode(0, Length(), encoding, 0, destination, size - 1, &written);
    destination[written] = 0;
    return converted == Length();
}

const char* IKCString::CString(const util::IKCEncoding* encoding) const {
    if (encoding == nullptr)
        base::ThrowNullPtr();
    int32_t n = Length();
    // Held in 64 bits so that adding the NUL cannot overflow before the limit is tested.
    int64_t m = encoding->MaxBytes(n);
    if (m + 1 > INT32_MAX)
        base::ThrowOutOfMemory();
    // Freed when the current pool drains.
    auto* bytes = static_cast<uint8_t*>(base::TemporaryBuffer(int32_t(m + 1), base::Malloc::Instance()));
    int32_t written = 0;
    // A partial conversion throws instead of lending the caller a truncated text.
    if (Encode(0, n, encoding, 0, bytes, int32_t(m), &written) < n)
        throw base::KCException("IKCString::CString failed");
    bytes[written] = 0;
    return reinterpret_cast<const char*>(bytes);
}

std::string IKCString::Utf8() const {
    int32_t n = Length();
    // The buffer starts at the size given by MaxBytes and is trimmed to the bytes really written.
    std::string out(size_t(util::UTF8()->MaxBytes(n)), '\0');
    int32_t written = 0;
    if (n > 0)
        Encode(0, n, util::UTF8(), 0, reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()), &written);
    out.resize(size_t(written));
    return out;
}

std::u16string IKCString::Utf16() const {
    std::u16string out(size_t(Length()), u'\0');
    GetChars(out.data(), 0, Length());
    return out;
}

// ---- UTF16String ----

size_t UTF16String::BlockSize(int32_t length) {
    return sizeof(UTF16String) + AlignedTextBytes(length) + sizeof(uint32_t);
}

// The characters must already be in place behind the header, because only the header, the NUL and
// the hash slot are written here. The slot has to start at 0, which Hash reads as not yet
// computed; leftover bytes from malloc would pass for a finished hash.
UTF16String* UTF16String::Adopt(void* block, int32_t length) {
    auto* string = new (block) UTF16String(length);
    const_cast<char16_t*>(string->Text())[length] = 0;
    *string->HashSlot() = 0;
    return string;
}

UTF16String* UTF16String::New(const char16_t* chars, int32_t count) {
    base::CheckBuffer(count, chars);
    void* block = std::malloc(BlockSize(count));
    if (block == nullptr)
        base::ThrowOutOfMemory();
    if (count > 0)
        std::memcpy(static_cast<char*>(block) + sizeof(UTF16String), chars, size_t(count) * sizeof(char16_t));
    return Adopt(block, count);
}

// Deleting a string frees its whole block, text and hash included, so a block given to Adopt must
// come from malloc.
void UTF16String::operator delete(void* block) { std::free(block); }

// The slot's place is derived from length_ by the same rounding as in BlockSize, and the two must
// stay in step. Const is cast away because Hash, a const method, fills the slot.
uint32_t* UTF16String::HashSlot() const {
    auto* base = reinterpret_cast<char*>(const_cast<UTF16String*>(this));
    return reinterpret_cast<uint32_t*>(base + sizeof(UTF16String) + AlignedTextBytes(length_));
}

// A hash of 0 is computed again at each call; writing the same value twice is harmless.
uint32_t UTF16String::Hash() const {
    // Several threads may hash one string at once. Relaxed order is enough, because the value
    // depends only on the characters and announces no other data.
    std::atomic_ref<uint32_t> slot(*HashSlot());
    uint32_t h = slot.load(std::memory_order_relaxed);
    if (h == 0) {
        h = StringHash(Text(), length_);
        slot.store(h, std::memory_order_relaxed);
    }
    return h;
}

// ---- constructors ----

IKCString* NewString(const std::u16string& chars) {
    // The size is tested before it is narrowed to int32_t, where a larger one would change its
    // value.
    if (chars.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw base::KCIllegalArgument("length too large");
    return UTF16String::New(chars.data(), int32_t(chars.size()));
}
IKCString* StringOf(const std::u16string& chars) { return AutoReleaseT(NewString(chars)); }

IKCString* StringWithChars(const char16_t* chars, int32_t count) { return UTF16String::New(chars, count); }

IKCString* StringWithText(const char16_t* text) {
    if (text == nullptr)
        base::ThrowNullPtr();
    size_t n = std::char_traits<char16_t>::length(text);
    if (n > size_t(std::numeric_limits<int32_t>::max()))
        throw base::KCIllegalArgument("length too large");
    return UTF16String::New(text, int32_t(n));
}

IKCString* StringWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The guard takes the place of a va_end call, so the list is also ended when formatting
    // throws.
    util::VaListEnd end(args);
    impl::UTF16BuilderT<255> builder;
    util::AppendFormatV(builder, format, args);
    return builder.ToString();
}

IKCString* StringWithBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding) {
    impl::UTF16BuilderT<255> builder;
    builder.AppendBytes(bytes, count, encoding);
    return builder.ToString();
}

IKCString* Concat(const IKCString* first, const IKCString* second) {
    if (first == nullptr || second == nullptr)
        base::ThrowNullPtr();
    impl::UTF16BuilderT<255> builder;
    builder.AppendString(first, 0, first->Length());
    builder.AppendString(second, 0, second->Length());
    return AutoReleaseT(builder.ToString());
}

// ---- forwarders ----

int32_t Encode(const IKCString* string, int32_t start, int32_t count, const util::IKCEncoding* encoding,
               uint8_t replacement, uint8_t* destination, int32_t size, int32_t* written) {
    // Each forwarder tests the string first, since a virtual call through a null pointer is
    // undefined.
    if (string == nullptr)
        base::ThrowNullPtr();
    return string->Encode(start, count, encoding, replacement, destination, size, written);
}

bool EncodeInto(const IKCString* string, uint8_t* destination, int32_t size, const util::IKCEncoding* encoding) {
    if (string == nullptr)
        base::ThrowNullPtr();
    return string->EncodeInto(destination, size, encoding);
}

const char* CString(const IKCString* string, const util::IKCEncoding* encoding) {
    if (string == nullptr)
        base::ThrowNullPtr();
    return string->CString(encoding);
}

const char* CString(const IKCString* string) {
    if (string == nullptr)
        base::ThrowNullPtr();
    return string->CString();
}

// ---- literals ----

IKCString* Literal(const char* text) {
    if (text == nullptr)
        base::ThrowNullPtr();
    size_t n = std::strlen(text);
    if (n > size_t(std::numeric_limits<int32_t>::max()))
        throw base::KCIllegalArgument("length too large");
    // strlen has just found the NUL, so the literal may be marked as terminated and can later lend
    // its own text.
    return impl::KCLiteralCache::Instance().Add(text, int32_t(n), true);
}

// A text given by length may have no NUL behind it, so terminated keeps its default of false.
IKCString* Literal(const char* text, int32_t length) { return impl::KCLiteralCache::Instance().Add(text, length); }

// Malformed bytes become U+FFFD one at a time, but a text that stops in the middle of a sequence
// throws. The result is pool-owned.
IKCString* StringFromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, as no UTF-8 byte yields more than one UTF-16 unit.
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        uint8_t b = uint8_t(utf8[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {  // a stray continuation or invalid lead byte
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // The bytes E2 82 at the end throw, and so does a lone lead byte, for which the loop below
        // has nothing to reject. E2 41 at the end does not throw: 41 is no continuation byte, so
        // the sequence is broken rather than cut off.
        if (extra > 0 && i + size_t(extra) >= n) {
            // Too few bytes left: an incomplete sequence at the end cannot be decoded.
            // Check whether the tail is an incomplete sequence of valid continuation bytes.
            bool allCont = true;
            for (size_t k = i + 1; k < n; ++k)
                allCont = allCont && (uint8_t(utf8[k]) & 0xC0) == 0x80;
            if (allCont)
                throw base::KCIllegalArgument("decode failed");
        }
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3
        // A9, c starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + size_t(k) >= n || (uint8_t(utf8[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        }
        // Only the lead byte is replaced and skipped, and the byte after it is examined afresh: E2
        // 41 gives U+FFFD followed by "A".
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        // Four-byte sequences can encode values up to 0x1FFFFF. One beyond Unicode's range becomes
        // a single U+FFFD, since i has already passed all its bytes.
        if (c > 0x10FFFF) {
            out += u'\uFFFD';
        } else if (c >= 0x10000) {
            // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give
            // D83D and lower ten bits DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return StringOf(std::move(out));
}

}  // namespace kelmcore::data

namespace kelmcore::impl {

// ---- wrappers of 8-bit text ----

KCASCIIWrapper::KCASCIIWrapper(const char* text, int32_t length, bool terminated) {
    base::CheckBuffer(length, text);
    // A null text is not marked as terminated, or CString would hand out the null pointer itself.
    Wrap(text, length, terminated && text != nullptr);
}

// Keeps the pointer without copying. The text is scanned once here, so that later calls can choose
// the plain byte path from ascii_ alone.
void KCASCIIWrapper::Wrap(const char* text, int32_t length, bool terminated) {
    text_ = text;
    length_ = length;
    terminated_ = terminated;
    ascii_ = true;
    for (int32_t i = 0; i < length && ascii_; ++i)
        ascii_ = static_cast<unsigned char>(text[i]) < 0x80;
}

bool KCASCIIWrapper::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    // Two wrappers can compare raw bytes. The length test keeps a possibly null text away from
    // memcmp.
    if (auto* wrapper = dynamic_cast<const KCASCIIWrapper*>(other))
        return wrapper->length_ == length_ && (length_ == 0 || std::memcmp(wrapper->text_, text_, size_t(length_)) == 0);
    return IKCString::IsEqual(other);
}

uint32_t KCASCIIWrapper::Hash() const { return data::StringHash(text_, length_); }

void KCASCIIWrapper::Describe(std::string& out) const {
    // ASCII bytes are already UTF-8; others must be converted, as the byte E9 becomes C3 A9.
    if (ascii_)
        out.append(text_, size_t(length_));
    else
        IKCString::Describe(out);
}

// The text pointer itself serves only when it is plain ASCII and known to end with a NUL where
// the literal ends; anything else is converted like any other string.
const char* KCASCIIWrapper::CString() const { return CString(util::UTF8()); }

const char* KCASCIIWrapper::CString(const util::IKCEncoding* encoding) const {
    if (encoding == nullptr)
        base::ThrowNullPtr();
    if (ascii_ && terminated_ && encoding->IsASCIICompatible())
        return text_;
    return IKCString::CString(encoding);
}

void KCASCIIWrapper::GetChars(char16_t* destination, int32_t start, int32_t count) const {
    base::CheckRange(start, count, length_);
    base::CheckBuffer(count, destination);
    // Without the unsigned step, the byte E9 would widen to FFE9 where char is signed.
    for (int32_t i = 0; i < count; ++i)
        destination[i] = char16_t(static_cast<unsigned char>(text_[start + i]));
}

char16_t KCASCIIWrapper::CharAt(int32_t index) const {
    base::CheckIndex(index, length_);
    return char16_t(static_cast<unsigned char>(text_[index]));
}

const char16_t* KCASCIIWrapper::WideCString() const {
    // The sum is done in 64 bits because length_ + 1 could overflow an int32_t.
    int64_t bytes = (int64_t(length_) + 1) * int64_t(sizeof(char16_t));
    if (bytes > std::numeric_limits<int32_t>::max())
        base::ThrowOutOfMemory();
    auto* wide = static_cast<char16_t*>(base::TemporaryBuffer(int32_t(bytes), base::Malloc::Instance()));
    GetChars(wide, 0, length_);
    wide[length_] = 0;
    return wide;
}

int32_t KCASCIIWrapper::Encode(int32_t start, int32_t count, const util::IKCEncoding* encoding, uint8_t replacement,
                               uint8_t* destination, int32_t size, int32_t* written) const {
    if (encoding == nullptr)
        base::ThrowNullPtr();
    if (!ascii_ || !encoding->IsASCIICompatible())
        return IKCString::Encode(start, count, encoding, replacement, destination, size, written);
    if (written != nullptr)
        *written = 0;
    base::CheckRange(start, count, length_);
    if (destination == nullptr) {
        if (written != nullptr)
            *written = count;
        return count;
    }
    base::CheckBuffer(size, destination);
    // One character is one byte here, so both counts are equal: 10 characters into 4 bytes store 4
    // and return 4.
    int32_t n = std::min(count, size);
    if (n > 0)
        std::memcpy(destination, text_ + start, size_t(n));
    if (written != nullptr)
        *written = n;
    return n;
}

// ---- the literal cache ----

KCLiteralCache& KCLiteralCache::Instance() {
    // Never destroyed: literals are used until the process ends.
    static KCLiteralCache* cache = new KCLiteralCache;
    return *cache;
}


// The first caller's pointer and terminated flag stay with the literal. A later Add of equal text
// gets that same literal, even if it passes a different pointer or flag.
KCLiteral* KCLiteralCache::Add(const char* text, int32_t length, bool terminated) {
    base::CheckBuffer(length, text);
    // A null text marks a free slot, so null is refused even with length 0: storing it would raise
    // count_ while the slot still looked free.
    if (text == nullptr)
        base::ThrowNullPtr();
    uint32_t hash = data::StringHash(text, length);
    std::unique_lock<thread::SpinLock> guard(lock_);
    // The mask wraps the probe from slot 511 back to 0. The search ends because the limit on
    // literals leaves free slots in the table.
    for (uint32_t slot = hash & 0x1FF;; slot = (slot + 1) & 0x1FF) {
        KCLiteral& literal = slots_[slot];
        // As nothing is ever removed, the first free slot on the path proves that the text is not
        // in the table.
        if (literal.Text() == nullptr) {
            if (count_ >= kMaxLiterals) {
                // Unlocked first, so that nothing run by FatalError can wait on a lock this thread
                // holds.
                guard.unlock();
                base::FatalError("kelmcore::impl::KCLiteralCache::Add", "Literal Cache overrun!");
            }
            literal.Wrap(text, length, terminated);
            ++count_;
            return &literal;
        }
        if (literal.Length() == length && std::memcmp(literal.Text(), text, size_t(length)) == 0)
            return &literal;
    }
}

int32_t KCLiteralCache::Count() const {
    // count_ is a plain integer that Add changes under the same lock.
    std::lock_guard<thread::SpinLock> guard(lock_);
    return count_;
}

}  // namespace kelmcore::impl
