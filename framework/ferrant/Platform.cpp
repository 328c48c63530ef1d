/*
 * Reads a platform's texts, its devices and the list of platforms by asking OpenCL twice: the
 * first call reports a length or count, the second fills storage of that size. Nothing is cached,
 * so each query reaches OpenCL again through functions(), which needs a started layer, and a
 * failing call throws. The two text helpers at the end work on their arguments alone and need no
 * OpenCL.
 */
#include "framework/ferrant/Platform.h"

#include <cstring>

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

QorString Platform::getStringInfo(cl_platform_info property) const {
    QOR_ASSERT(id() != 0);
    const FunctionTable& cl = functions();
    std::size_t size = 0;
    FERRANT_CHECK_CL(cl.clGetPlatformInfo(id(), property, 0, nullptr, &size));
    if (size == 0) return QorString();
    // The reported size counts the closing NUL, so the string is one character shorter: for "pocl"
    // OpenCL reports 5 and the text holds 4.
    QorString text(size - 1, '\0');
    FERRANT_CHECK_CL(cl.clGetPlatformInfo(id(), property, size, text.data(), nullptr));
    text.resize(std::strlen(text.c_str()));  // a platform text ends at its first NUL
    return text;
}

QorString Platform::version() const { return getStringInfo(CL_PLATFORM_VERSION); }
QorString Platform::name() const { return getStringInfo(CL_PLATFORM_NAME); }
QorString Platform::vendor() const { return getStringInfo(CL_PLATFORM_VENDOR); }
QorString Platform::extensions() const { return getStringInfo(CL_PLATFORM_EXTENSIONS); }
Enum::Profile Platform::profile() const { return profileFromString(getStringInfo(CL_PLATFORM_PROFILE)); }

bool Platform::isSupported(Enum::Extension extension) const {
    return extensions().find(ExtensionQuery::extensionEnumToString(extension)) != QorString::npos;
}

QorVector<Device> Platform::devices(Device::Type type) const {
    const FunctionTable& cl = functions();
    const cl_device_type bits = static_cast<cl_device_type>(static_cast<int64_t>(type));
    cl_uint count = 0;
    FERRANT_CHECK_CL(cl.clGetDeviceIDs(id(), bits, 0, nullptr, &count));
    QorVector<cl_device_id> ids(count);
    // A second call with room for zero entries would fail with CL_INVALID_VALUE, so a count of 0
    // gives an empty list instead.
    if (count > 0) FERRANT_CHECK_CL(cl.clGetDeviceIDs(id(), bits, count, ids.data(), nullptr));
    QorVector<Device> result;
    result.reserve(count);
    for (cl_device_id d : ids) result.emplace_back(d);
    return result;
}

QorVector<Platform> platforms() {
    const FunctionTable& cl = functions();
    cl_uint count = 0;
    FERRANT_CHECK_CL(cl.clGetPlatformIDs(0, nullptr, &count));
    QorVector<cl_platform_id> ids(count);
    if (count > 0) FERRANT_CHECK_CL(cl.clGetPlatformIDs(count, ids.data(), nullptr));
    QorVector<Platform> result;
    result.reserve(count);
    for (cl_platform_id p : ids) result.emplace_back(p);
    return result;
}

void tokenizeExtensionString(const QorString& text, QorVector<QorString>& names) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t begin = text.find_first_not_of(" \t", start);
        if (begin == QorString::npos) break;
        std::size_t end = text.find_first_of(" \t", begin);
        // The last piece has no separator after it: in "a b" it begins at 2 and runs to 3, the
        // text's size, which also ends the loop.
        if (end == QorString::npos) end = text.size();
        names.push_back(text.substr(begin, end - begin));
        start = end;
    }
}

Enum::Profile profileFromString(const QorString& text) {
    if (text == "FULL_PROFILE") return Enum::kFullProfile;
    if (text == "EMBEDDED_PROFILE") return Enum::kEmbeddedProfile;
    return Enum::kUnknownProfile;
}

}  // namespace Qor::OCL
