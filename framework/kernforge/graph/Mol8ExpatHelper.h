// The library's binding to the XML engine, an outside library reached through the interface
// broker: the engine's procedure table ("ZMol8ExpatInterface"), held process-wide, and calls
// through it.
//
// The table is looked up when first needed and again whenever the broker has unregistered an
// interface since the last look-up. A failed look-up leaves no table and is tried again at the
// next call; a call without a table is skipped and answers 0 or null. The broker glue may ask
// the helper element to forget the held table. Not locked: documents are read one at a time.
#pragma once

#include <cstddef>
#include <type_traits>

#include "outside/mol8expat/Mol8ExpatTypes.h"

namespace Qor::Kernforge::Mol8ExpatHelper {

// The current table, or null when it cannot be had.
void* const* currentTable();

// Calls the table's entry in `slot` as an `Fn`; skipped (answering a value-initialised result)
// without a table.
template <class Fn, class... Args>
auto call(size_t slot, Args... args) {
    using Result = std::invoke_result_t<Fn, Args...>;
    void* const* table = currentTable();
    if (table == nullptr || table[slot] == nullptr) {
        if constexpr (std::is_void_v<Result>) return;
        else return Result{};
    }
    return reinterpret_cast<Fn>(table[slot])(args...);
}

// Starts the engine for one document and creates its parser (namespace separator ':'); stops
// the engine again when it goes away. pParser() is null when the engine could not be started.
class Mol8Initializer {
public:
    Mol8Initializer();
    ~Mol8Initializer();
    Mol8Initializer(const Mol8Initializer&) = delete;
    Mol8Initializer& operator=(const Mol8Initializer&) = delete;

    Mol8XmlParser pParser() const { return parser_; }
    // Frees the parser and stops the engine (once).
    void release();

private:
    bool started_ = false;
    Mol8XmlParser parser_ = nullptr;
};

}  // namespace Qor::Kernforge::Mol8ExpatHelper
