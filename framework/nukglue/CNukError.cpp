/*
 * Implements broker errors as C++ exceptions by calling through the error and string tables
 * exactly as they were last bound. A non-null handle in an object stands for one reference, which
 * copying adds to and destruction gives back. makeNukError creates such objects, and throwNukError
 * turns a handle returned by the broker into the exception to throw.
 */
#include "framework/nukglue/CNukError.h"

#include <cstring>
#include <new>

#include "framework/nukglue/NukGlue.h"

namespace Nuk_T_NMT {

namespace {

template <class Fn>
Fn errorProc(int32_t member) {
    // nukTableAsBound neither looks procedures up nor throws, which the noexcept callers here rely
    // on.
    return reinterpret_cast<Fn>(nukTableAsBound(NukTable::Error)[member]);
}

// The text of a string atom the error table handed out, "" when there is none.
const char* atomText(Nuk::NukStringAtom atom) {
    if (atom == nullptr) return "";
    auto getCString = reinterpret_cast<Nuk::NukGetCStringProc>(nukTableAsBound(NukTable::String)[StringMember::GetCString]);
    // GetCString is null until the string table is first bound; the text is then empty.
    if (getCString == nullptr) return "";
    const char* text = getCString(atom);
    return text != nullptr ? text : "";
}

}  // namespace

CNukError::CNukError(const CNukError& other) noexcept : std::exception(other), handle_(other.handle_) {
    if (handle_ != nullptr) errorProc<Nuk::NukErrorAddRefProc>(ErrorMember::AddRef)(handle_);
}

CNukError& CNukError::operator=(const CNukError& other) noexcept {
    if (this != &other) {
        // The new reference is taken before the old one is released: if both objects hold the same
        // handle, its count goes up and then down and cannot reach zero in between.
        if (other.handle_ != nullptr) errorProc<Nuk::NukErrorAddRefProc>(ErrorMember::AddRef)(other.handle_);
        if (handle_ != nullptr) errorProc<Nuk::NukErrorReleaseProc>(ErrorMember::Release)(handle_);
        handle_ = other.handle_;
    }
    return *this;
}

CNukError::~CNukError() {
    if (handle_ != nullptr) errorProc<Nuk::NukErrorReleaseProc>(ErrorMember::Release)(handle_);
}

const char* CNukError::what() const noexcept {
    if (handle_ == nullptr) return "Invalid CNukError";
    auto getMessage = errorProc<Nuk::NukErrorGetMessageProc>(ErrorMember::GetErrorMessage);
    return getMessage != nullptr ? atomText(getMessage(handle_)) : "";
}

std::string CNukError::component() const {
    if (handle_ == nullptr) return std::string();
    auto getComponent = errorProc<Nuk::NukErrorGetComponentProc>(ErrorMember::GetComponent);
    return getComponent != nullptr ? atomText(getComponent(handle_)) : "";
}

int32_t CNukError::id() const {
    if (handle_ == nullptr) return 0;
    auto getID = errorProc<Nuk::NukErrorGetIDProc>(ErrorMember::GetID);
    return getID != nullptr ? getID(handle_) : 0;
}

CNukError makeNukError(const char* message) {
    auto newError = errorProc<Nuk::NukNewErrorProc>(ErrorMember::NewError);
    if (newError == nullptr) return CNukError();
    return CNukError(newError(message, "Nuk", 0, 0));
}

void throwNukError(Nuk::NukError error) {
    // `e` owns the caller's reference from here, so it is also released when bad_alloc is thrown
    // in its place.
    CNukError e(error);
    if (e.component() == "Vesk" && e.id() == 1) throw std::bad_alloc();
    throw e;
}

}  // namespace Nuk_T_NMT
