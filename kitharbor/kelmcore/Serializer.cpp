#include "kitharbor/kelmcore/Serializer.h"

#include "kitharbor/kelmcore/Format.h"

#include <cmath>
#include <cstring>

namespace kelmcore::io {

using base::Format;

Serializer::Serializer(BufferedReader* reader, BufferedWriter* writer)
    : reader_(RetainT(reader)), writer_(RetainT(writer)), encoding_(RetainT(util::UTF8())) {}

Serializer* Serializer::Create(BufferedReader* reader, BufferedWriter* writer) {
    if (reader == nullptr || writer == nullptr)
        base::ThrowNullPtr();
    return AutoReleaseT(new Serializer(reader, writer));
}

Serializer::~Serializer() {
    Release(reader_);
    Release(writer_);
    Release(encoding_);
}

void EncodeDouble(double value, uint32_t& high, uint32_t& low) {
    high = low = 0;
    if (value == 0.0)
        return;  // the sign of a negative zero is not kept
    int e = 0;
    double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
    int field = e + 1022;
    if (std::isnan(value) || std::isinf(value) || field <= 0 || field >= 0x7FF) {
        // Infinities, NaN and subnormals: their own IEEE 754 bit pattern.
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        high = uint32_t(bits >> 32);
        low = uint32_t(bits);
        return;
    }
    uint64_t fraction = uint64_t(std::ldexp(2 * m - 1, 52));
    uint64_t bits = (uint64_t(field) << 52) | (fraction & 0xFFFFFFFFFFFFFull);
    if (value < 0)
        bits |= 1ull << 63;
    high = uint32_t(bits >> 32);
    low = uint32_t(bits);
}

double DecodeDouble(uint32_t high, uint32_t low) {
    int field = int((high >> 20) & 0x7FF);
    if (field == 0 || field == 0x7FF) {  // subnormals, infinities, NaN as written above
        uint64_t bits = (uint64_t(high) << 32) | low;
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    double m = double((high & 0xFFFFF) | 0x100000) * std::ldexp(1.0, -21) + double(low) * std::ldexp(1.0, -53);
    double value = std::ldexp(m, field - 1022);
    return (high & 0x80000000u) ? -value : value;
}

void Serializer::WriteU32(uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    writer_->Write(b, 4);
}

void Serializer::WriteBytes(const void* data, size_t length) {
    if (length > size_t(INT32_MAX))
        throw base::KCIllegalArgument("length too large");
    WriteU32(uint32_t(length));
    writer_->Write(data, int32_t(length));
    static const uint8_t zeros[4] = {};
    if (length % 4 != 0)
        writer_->Write(zeros, int32_t(4 - length % 4));
}

// The whole text in UTF-8, a character the encoding cannot take written as '?'. Short texts go
// through a stack buffer; longer ones are measured first and encoded into a heap buffer of
// whole 512-byte blocks.
void Serializer::WriteString(const data::IKCString* string) {
    constexpr uint8_t kReplacement = 0x3F;
    int32_t length = string->Length();
    if (encoding_->MaxBytes(length) > INT32_MAX)
        throw base::KCIllegalArgument("length too large");
    uint8_t stackBuffer[kStackBytes];
    std::vector<uint8_t> heapBuffer;
    uint8_t* buffer = stackBuffer;
    int32_t written = 0;
    int32_t converted = length > 0 ? string->Encode(0, length, encoding_, kReplacement, buffer, kStackBytes, &written) : 0;
    if (converted < length) {
        int32_t needed = 0;
        string->Encode(0, length, encoding_, kReplacement, nullptr, 0, &needed);
        size_t size = ((size_t(needed) + 3) & ~size_t(3));
        size = (size + size_t(kStackBytes) - 1) / size_t(kStackBytes) * size_t(kStackBytes);
        heapBuffer.resize(size);
        buffer = heapBuffer.data();
        converted = string->Encode(0, length, encoding_, kReplacement, buffer, int32_t(size), &written);
        if (converted < length)
            throw base::KCIllegalArgument("encode failed");
    }
    WriteU32(4);
    WriteBytes(buffer, size_t(written));
}

void Serializer::Serialize(const IKCType* object) {
    using namespace data;
    if (object == nullptr)
        base::ThrowNullPtr();
    if (auto* s = dynamic_cast<const IKCString*>(object)) {
        WriteString(s);
    } else if (auto* d = dynamic_cast<const IKCData*>(object)) {
        WriteU32(5);
        WriteBytes(d->Bytes(), size_t(d->Length()));
    } else if (auto* n = dynamic_cast<const IKCNumber*>(object)) {
        if (n->IsFloating()) {
            uint32_t high, low;
            EncodeDouble(n->DoubleValue(), high, low);
            WriteU32(3);
            WriteU32(high);
            WriteU32(low);
        } else if (n->IsLong()) {
            uint64_t v = uint64_t(n->LongValue());
            WriteU32(8);
            WriteU32(uint32_t(v >> 32));
            WriteU32(uint32_t(v));
        } else {
            WriteU32(1);
            WriteU32(uint32_t(n->IntValue()));
        }
    } else if (auto* b = dynamic_cast<const IKCBool*>(object)) {
        WriteU32(2);
        WriteU32(b->BoolValue() ? 1 : 0);
    } else if (auto* date = dynamic_cast<const IKCDate*>(object)) {
        uint64_t ms = uint64_t(date->Milliseconds());
        WriteU32(9);
        WriteU32(uint32_t(ms >> 32));
        WriteU32(uint32_t(ms));
    } else if (auto* list = dynamic_cast<const IKCList*>(object)) {
        WriteU32(6);
        WriteU32(uint32_t(list->Count()));
        for (int32_t i = 0; i < list->Count(); ++i)
            Serialize(list->ObjectAt(i));
    } else if (auto* map = dynamic_cast<const IKCMap*>(object)) {
        WriteU32(7);
        WriteU32(uint32_t(map->Count()));
        for (int32_t i = 0; i < map->Count(); ++i) {
            Serialize(map->KeyAt(i));
            Serialize(map->ValueAt(i));
        }
    } else if (dynamic_cast<const IKCNull*>(object) != nullptr) {
        WriteU32(0);
    } else {
        throw base::KCIllegalArgument(
            util::FormatUTF8("KCSerialize unknown Type: %@", object));
    }
}

void Serializer::Flush() { writer_->Flush(); }

uint32_t Serializer::ReadU32() {
    uint8_t b[4];
    reader_->ReadFully(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

int64_t Serializer::ReadI64() {
    uint64_t high = ReadU32();
    uint64_t low = ReadU32();
    return int64_t((high << 32) | low);
}

std::vector<uint8_t> Serializer::ReadBytes(int32_t length) {
    if (length < 0)
        throw base::KCIllegalArgument("length < 0");
    if (length > kMaxLength)
        throw base::KCIllegalArgument(Format("length %d exceeds %d", length, kMaxLength));
    size_t padded = (size_t(length) + 3) & ~size_t(3);
    // Read in steps, so that a length the stream does not back up costs no large allocation.
    std::vector<uint8_t> bytes;
    while (bytes.size() < padded) {
        size_t step = std::min(padded - bytes.size(), size_t(64 * 1024));
        size_t old = bytes.size();
        bytes.resize(old + step);
        reader_->ReadFully(bytes.data() + old, int32_t(step));
    }
    bytes.resize(size_t(length));
    return bytes;
}

IKCType* Serializer::Deserialize() { return AutoRelease(InternalDeserialize()); }

IKCType* Serializer::InternalDeserialize() { return ReadValue(0); }

IKCType* Serializer::ReadValue(int depth) {
    using namespace data;
    uint32_t tag = ReadU32();
    switch (tag) {
    case 0: return NullValue();
    case 1: return NewInt(int32_t(ReadU32()));
    case 2: return BoolOf(ReadU32() != 0);
    case 3: {
        uint32_t high = ReadU32();
        uint32_t low = ReadU32();
        if (high == 0 && low == 0)
            return NewInt(0);
        return NewDouble(DecodeDouble(high, low));
    }
    case 4: {
        int32_t length = int32_t(ReadU32());
        uint8_t stackBuffer[kStackBytes];
        std::vector<uint8_t> heapBuffer;
        const uint8_t* bytes = stackBuffer;
        if (length >= 0 && length <= kStackBytes - 3) {
            reader_->ReadFully(stackBuffer, int32_t((length + 3) & ~3));
        } else {
            heapBuffer = ReadBytes(length);
            bytes = heapBuffer.data();
        }
        base::PoolScope scope;  // the decoded string is handed over retained
        return Retain(StringFromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length))));
    }
    case 5: {
        std::vector<uint8_t> bytes = ReadBytes(int32_t(ReadU32()));
        return Data::New(bytes.data(), int32_t(bytes.size()));
    }
    case 6:
    case 7: {
        int32_t count = int32_t(ReadU32());
        if (count < 0)
            throw base::KCIllegalArgument("size < 0");
        if (depth >= kMaxDepth)
            throw base::KCIllegalArgument(Format("nesting deeper than %d", kMaxDepth));
        if (tag == 6) {
            MutableList* list = NewMutableList();
            try {
                for (int32_t i = 0; i < count; ++i) {
                    IKCType* item = ReadValue(depth + 1);
                    try {
                        list->Add(item);
                    } catch (...) {
                        Release(item);
                        throw;
                    }
                    Release(item);
                }
            } catch (...) {
                Release(list);
                throw;
            }
            return list;
        }
        MutableMap* map = NewMutableMap();
        try {
            for (int32_t i = 0; i < count; ++i) {
                IKCType* key = ReadValue(depth + 1);
                IKCType* value = nullptr;
                try {
                    value = ReadValue(depth + 1);
                    map->Add(key, value);  // a repeated key keeps its first value
                } catch (...) {
                    Release(key);
                    Release(value);
                    throw;
                }
                Release(key);
                Release(value);
            }
        } catch (...) {
            Release(map);
            throw;
        }
        return map;
    }
    case 8: return NewInt(ReadI64());
    case 9: return NewDate(double(ReadI64()) / 1000.0);
    default:
        throw base::KCException(Format("%s: Unknown type id: %d", "kelmcore::io::Serializer::InternalDeserialize",
                                       int32_t(tag)));
    }
}

}  // namespace kelmcore::io
