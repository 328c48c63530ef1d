// Exceptions of the framework core. Failures inside the framework carry the source file, the
// line and the failed expression (or a message); `what` gives all three, `text` the message as
// it was raised.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

namespace Qor {

class ExceptionBase : public std::exception {
public:
    ~ExceptionBase() override = default;

    // A copy of this exception, made with tagged new (memory type 0); the caller owns it and
    // frees it with QorDeleter.
    virtual ExceptionBase* clone() const = 0;
    // Throws this exception again with its own dynamic type. The kinds declared here do so;
    // a kind that does not override it is thrown as a SharedException over a clone.
    [[noreturn]] virtual void raise() const;

    const char* what() const noexcept override { return what_.c_str(); }
    // Writes the full text (what) to the stream.
    virtual void write(std::ostream& os) const;

protected:
    ExceptionBase() = default;
    explicit ExceptionBase(std::string what) : what_(std::move(what)) {}
    void setWhat(std::string what) { what_ = std::move(what); }

private:
    std::string what_;
};

// An exception raised at a place in the sources: file, line and a text.
class LocatedException : public ExceptionBase {
public:
    LocatedException(const char* kind, const char* file, int line, std::string text);

    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    // The text as it was raised (the failed expression or the message).
    const std::string& text() const noexcept { return text_; }

private:
    std::string file_;
    int line_;
    std::string text_;
};

#define QOR_DECLARE_LOCATED_EXCEPTION(Name)                                          \
    class Name : public LocatedException {                                           \
    public:                                                                          \
        Name(const char* file, int line, std::string text);                          \
        Name* clone() const override;                                                \
        [[noreturn]] void raise() const override;                                    \
    }

// Violated invariants and refused input of the framework.
QOR_DECLARE_LOCATED_EXCEPTION(InternalException);
// A parameter value or argument that cannot be used.
QOR_DECLARE_LOCATED_EXCEPTION(ParameterException);
// A call that does not fit the object's state.
QOR_DECLARE_LOCATED_EXCEPTION(LogicalException);
// A resource (memory, device, file) that could not be had.
QOR_DECLARE_LOCATED_EXCEPTION(ResourceException);

#undef QOR_DECLARE_LOCATED_EXCEPTION

// Raised on behalf of code that failed without a framework exception. The condition numbers
// the framework uses are listed here; others pass through unchanged.
class CPURuntimeException : public ExceptionBase {
public:
    enum : uint32_t {
        kGeneratedCodeFlag = 0,  // generated code set its exception flag
        kForeignException = 6,   // any other exception reached the framework
    };
    explicit CPURuntimeException(uint32_t condition);
    // Also keeps the text of the failure it stands for (what: "...condition 6: <detail>").
    CPURuntimeException(uint32_t condition, const std::string& detail);
    uint32_t condition() const noexcept { return condition_; }
    CPURuntimeException* clone() const override;
    [[noreturn]] void raise() const override;

private:
    uint32_t condition_;
};

// Carries another exception through a shared pointer; its text is the shared exception's.
class SharedException : public ExceptionBase {
public:
    explicit SharedException(std::shared_ptr<std::exception> shared);
    const std::shared_ptr<std::exception>& shared() const noexcept { return shared_; }
    const char* what() const noexcept override;
    SharedException* clone() const override;
    [[noreturn]] void raise() const override;

private:
    std::shared_ptr<std::exception> shared_;
};

std::ostream& operator<<(std::ostream& os, const ExceptionBase& e);

}  // namespace Qor

// Checks. Each throws Qor::InternalException with the caller's file and line when the
// condition does not hold; the texts are fixed by the macro.
//   QOR_ASSERT(c)          text: c as written
//   QOR_CHECK(c, text)     text: the given text
//   QOR_ENFORCE(c)         text: "Enforce " c
//   QOR_ENFORCE_NOT_NULL(p) text: "Enforce " p " != NULL"
//   QOR_RANGE_CHECK(c)     text: "Range error: " c
//   QOR_THROW(text)        throws unconditionally
#define QOR_THROW(text) throw ::Qor::InternalException(__FILE__, __LINE__, (text))
#define QOR_CHECK(cond, text)             \
    do {                                  \
        if (!(cond)) QOR_THROW(text);     \
    } while (false)
#define QOR_ASSERT(cond) QOR_CHECK(cond, #cond)
#define QOR_ENFORCE(cond) QOR_CHECK(cond, "Enforce " #cond)
#define QOR_ENFORCE_NOT_NULL(ptr) QOR_CHECK((ptr) != nullptr, "Enforce " #ptr " != NULL")
#define QOR_RANGE_CHECK(cond) QOR_CHECK(cond, "Range error: " #cond)
