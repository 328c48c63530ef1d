// The installer's date and time: six 16-bit fields, text form "%d-%d-%d-%d-%d-%d".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CDorvDateTime {
public:
    CDorvDateTime() = default;
    CDorvDateTime(const CDorvDateTime&) = default;
    virtual ~CDorvDateTime() = default;
    CDorvDateTime& operator=(const CDorvDateTime& other) = default;

    std::u16string ToString() const;
    // All fields 0, then year, month, day, hour, minute, second read in turn from the parts
    // between "-" (leading digits of each part; only the low 16 bits are kept).
    void FromString(const std::u16string& text);
    void SetToNow();
    // Local time of `time` (seconds since 1970); a failed conversion gives 0-0-0 and 65535 for
    // hour, minute and second.
    void SetFromTime(std::time_t time);
    // The fields as local time; a value before 1970 becomes the current time. Fields out of
    // range throw std::out_of_range.
    std::time_t ToTime() const;
    bool IsLaterThan(const CDorvDateTime& other) const;
    bool operator==(const CDorvDateTime& other) const;

    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
};
