// Builds expressions over constants of arbitrary shapes and values through the builder and
// the constructor folding, and wraps the input as text: none of it may fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/common/LegalOperations.h"
#include "framework/kernforge/parse_tree/ConstantFolding.h"
#include "framework/kernforge/parse_tree/ParseTreeBuilder.h"
#include "framework/kernforge/parser/ParserLog.h"

using namespace Qor::Kernforge;

namespace {

// Does not own the bytes; size counts those still unread. Past the end, byte gives 0, so an
// expression begun on the last input bytes is still completed, with zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t word() {
        uint32_t w = 0;
        // The first byte read ends up in the top bits: 1, 2, 3, 4 give 0x01020304.
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
};

std::shared_ptr<ParseTreeConstantUnion> constant(Reader& r) {
    static const TBasicType kTypes[] = {EbtFloat, EbtInt, EbtBool, EbtSampleOption, EbtRegion, EbtVoid};
    const TBasicType type = kTypes[r.byte() % 6];
    const int size = 1 + r.byte() % 4;
    // For size 1 the test stops before reading, so no input byte is used up.
    const bool matrix = size > 1 && (r.byte() & 1);
    TType t(type, EvqConst, size, matrix, false);
    // The array may be shorter or longer than the type claims.
    const size_t n = size_t(t.getObjectSize()) + (r.byte() % 3) - 1;
    // n is one less than, equal to or one more than the object size; a one-element type can get an
    // empty array.
    auto array = createConstUnionArray(n);
    for (auto& e : *array) e.setBits(r.word(), kTypes[r.byte() % 6]);
    return ParseTreeConstantUnion::create(array, t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs on the first call only, before any builder exists.
    static bool initialised = (initializeLegalOperations(), true);
    (void)initialised;
    Reader r{data, size};
    ParseTreeBuilder builder;
    Diagnostics messages;
    // Caps the work at eight expressions per input.
    for (int step = 0; step < 8 && r.size > 0; ++step) {
        const auto op = BasicOperator(r.byte() % 135);
        auto left = constant(r);
        auto right = constant(r);
        switch (r.byte() % 4) {
        case 0: builder.AddBinaryMath(op, left, right, TSourceLoc{0, 1}, messages); break;
        case 1: builder.AddUnaryMath(op, left, TSourceLoc{0, 1}, messages); break;
        case 2: left->fold(op, right, messages, left); break;
        default: {
            auto agg = ParseTreeAggregate::create(op);
            agg->setType(right->getType());
            agg->getSequence().push_back(left);
            if (r.byte() & 1) agg->getSequence().push_back(constant(r));
            // Sized by the constructor's type, not by its arguments, which may hold fewer or more
            // elements.
            auto array = createConstUnionArray(size_t(right->getType().getObjectSize()));
            foldConstantConstructor(agg, array, right->getType(), agg->getSequence().size() == 1, messages);
        }
        }
    }
    std::vector<std::string> lines;
    // Empty input must not read data[0], so it passes 0; otherwise the value is 0 to 39.
    wrapTextToLines(std::string(reinterpret_cast<const char*>(data), size), size ? data[0] % 40 : 0, lines);
    return 0;
}
