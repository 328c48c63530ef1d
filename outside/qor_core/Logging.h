// Logging streams: an output stream that writes through a filter to another stream buffer.
// The LoggingInserter indents every line by a number of blanks, so nested structures can be
// written with the same code at any depth.
#pragma once

#include <ostream>
#include <streambuf>

namespace Qor::Logging {

// The filter: puts `indent` blanks before the first character of every line.
class LoggingInserter {
public:
    LoggingInserter() = default;
    explicit LoggingInserter(int indent) : indent_(indent < 0 ? 0 : indent) {}
    void setIndent(int indent) { indent_ = indent < 0 ? 0 : indent; }
    int indent() const { return indent_; }

private:
    int indent_ = 0;
};

// Stream buffer that passes characters to a target buffer through a LoggingInserter.
class FilteringStreamBuf : public std::streambuf {
public:
    explicit FilteringStreamBuf(std::streambuf* target, const LoggingInserter& inserter)
        : target_(target), inserter_(inserter) {}
    LoggingInserter& inserter() { return inserter_; }

protected:
    int_type overflow(int_type ch) override;
    int sync() override;

private:
    std::streambuf* target_;
    LoggingInserter inserter_;
    bool atLineStart_ = true;
};

// An output stream over another stream's buffer (or a buffer) through a LoggingInserter. The
// indent can be changed at any time through `inserter()`; a line that has begun keeps its own.
// Usage:
//   Qor::Logging::LoggingInserter inserter; inserter.setIndent(2);
//   Qor::Logging::FilteringOStream indented(os, inserter);
//   indented << "nested\n";
class FilteringOStream : public std::ostream {
public:
    FilteringOStream(std::ostream& target, const LoggingInserter& inserter = LoggingInserter())
        : std::ostream(nullptr), buf_(target.rdbuf(), inserter) {
        init(&buf_);
    }
    FilteringOStream(std::streambuf* target, const LoggingInserter& inserter = LoggingInserter())
        : std::ostream(nullptr), buf_(target, inserter) {
        init(&buf_);
    }
    ~FilteringOStream() override { flush(); }

    LoggingInserter& inserter() { return buf_.inserter(); }

private:
    FilteringStreamBuf buf_;
};

}  // namespace Qor::Logging
