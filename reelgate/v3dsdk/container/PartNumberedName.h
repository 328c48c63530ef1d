// The decimal part number in front of the extension of a part file's name (..._001.V3D).
#pragma once

#include <cstdint>
#include <string>

namespace V3DSDK {

class PartNumberedName {
public:
    // Finds the part number: the run of digits just before the last '.' (or at the very end
    // when there is no '.' past index 1).
    void Parse(const char* name);
    // The name with the part number replaced by n, zero-filled to the field's width; null when
    // n does not fit the field. The text stays valid until the next Format or Parse.
    const char* Format(uint32_t n);

    bool HasNumber() const { return digitStart_ >= 0; }
    int32_t DigitStart() const { return digitStart_; }
    int32_t Number() const { return number_; }
    uint32_t DigitCount() const { return digitCount_; }
    uint32_t MaxNumber() const { return maxNumber_; }

private:
    int32_t digitStart_ = -1;
    int32_t number_ = -1;
    uint32_t digitCount_ = 0;
    uint32_t maxNumber_ = 0;
    std::string name_;
};

}  // namespace V3DSDK
