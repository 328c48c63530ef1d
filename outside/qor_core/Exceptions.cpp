/*
 * Builds the exception texts and lets an exception be copied and thrown through a base reference
 * without losing its concrete type. The concrete classes override raise to throw themselves, while
 * the base version throws a SharedException that holds a clone.
 */
#include "outside/qor_core/Exceptions.h"

#include <ostream>
#include <sstream>

#include "outside/qor_core/Memory.h"

namespace Qor {

void ExceptionBase::write(std::ostream& os) const { os << what(); }

void ExceptionBase::raise() const {
    // The virtual clone keeps the dynamic type, which throwing *this here would slice off. The
    // deleter must match the allocation made in clone.
    throw SharedException(std::shared_ptr<std::exception>(clone(), QorDeleter(), QorAllocator<ExceptionBase>()));
}

std::ostream& operator<<(std::ostream& os, const ExceptionBase& e) {
    e.write(os);
    return os;
}

namespace {
std::string locatedText(const char* kind, const char* file, int line, const std::string& text) {
    std::ostringstream os;
    // A null file prints as "?": "LogicalException in ?(12): text".
    os << kind << " in " << (file ? file : "?") << "(" << line << "): " << text;
    return os.str();
}
}  // namespace

// The base is initialised before the members, so the message is built from `text` before it is
// moved into text_.
LocatedException::LocatedException(const char* kind, const char* file, int line, std::string text)
    : ExceptionBase(locatedText(kind, file, line, text)),
      file_(file ? file : ""),
      line_(line),
      text_(std::move(text)) {}

// clone and raise are generated per class because `throw *this` throws the static type of the
// class it is written in.
#define QOR_DEFINE_LOCATED_EXCEPTION(Name)                                              \
    Name::Name(const char* file, int line, std::string text)                            \
        : LocatedException(#Name, file, line, std::move(text)) {}                      \
    Name* Name::clone() const { return new (kMemoryTypeObject, __FILE__, __LINE__) Name(*this); } \
    void Name::raise() const { throw *this; }

QOR_DEFINE_LOCATED_EXCEPTION(InternalException)
QOR_DEFINE_LOCATED_EXCEPTION(ParameterException)
QOR_DEFINE_LOCATED_EXCEPTION(LogicalException)
QOR_DEFINE_LOCATED_EXCEPTION(ResourceException)

CPURuntimeException::CPURuntimeException(uint32_t condition)
    : ExceptionBase("CPURuntimeException: condition " + std::to_string(condition)),
      condition_(condition) {}
CPURuntimeException::CPURuntimeException(uint32_t condition, const std::string& detail)
    : ExceptionBase("CPURuntimeException: condition " + std::to_string(condition) + ": " + detail),
      condition_(condition) {}
CPURuntimeException* CPURuntimeException::clone() const {
    return new (kMemoryTypeObject, __FILE__, __LINE__) CPURuntimeException(*this);
}
void CPURuntimeException::raise() const { throw *this; }

SharedException::SharedException(std::shared_ptr<std::exception> shared)
    : shared_(std::move(shared)) {}
const char* SharedException::what() const noexcept {
    // The returned pointer belongs to the held exception; an empty holder answers with a fixed
    // text.
    return shared_ ? shared_->what() : "SharedException: no exception";
}
SharedException* SharedException::clone() const {
    return new (kMemoryTypeObject, __FILE__, __LINE__) SharedException(*this);
}
void SharedException::raise() const { throw *this; }

}  // namespace Qor
