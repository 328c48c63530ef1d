/*
 * Splits a file name once into text and digit field, then rewrites just that field in place for
 * each number asked for.
 */
#include "reelgate/v3dsdk/container/PartNumberedName.h"

#include <cstring>

namespace V3DSDK {

void PartNumberedName::Parse(const char* name) {
    digitStart_ = number_ = -1;
    digitCount_ = maxNumber_ = 0;
    name_.clear();
    if (!name || !*name) return;
    std::string copy(name);
    const size_t dot = copy.rfind('.');
    size_t end = (dot == std::string::npos || dot <= 1) ? copy.size() : dot;
    size_t begin = end;
    while (begin > 0 && copy[begin - 1] >= '0' && copy[begin - 1] <= '9') --begin;
    // More than nine digits cannot be a part number the format uses; treat as none.
    if (begin == end || end - begin > 9) return;
    name_ = std::move(copy);
    digitStart_ = static_cast<int32_t>(begin);
    digitCount_ = static_cast<uint32_t>(end - begin);
    number_ = std::stoi(name_.substr(begin, digitCount_));
    // Width 3 gives 1000 - 1 = 999. The nine-digit cap keeps the product inside uint32_t and the
    // stoi above inside int.
    maxNumber_ = 1;
    for (uint32_t i = 0; i < digitCount_; ++i) maxNumber_ *= 10;
    maxNumber_ -= 1;
}

const char* PartNumberedName::Format(uint32_t n) {
    if (digitStart_ < 0 || n > maxNumber_) return nullptr;
    std::string digits = std::to_string(n);
    // The range check above keeps this subtraction from going below zero: 7 in a three-digit field
    // gets two zeros, "007".
    digits.insert(0, digitCount_ - digits.size(), '0');
    name_.replace(static_cast<size_t>(digitStart_), digitCount_, digits);
    return name_.c_str();
}

}  // namespace V3DSDK
