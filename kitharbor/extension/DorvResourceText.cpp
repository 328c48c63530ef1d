#include "kitharbor/extension/DorvResourceText.h"

#include "kitharbor/zrfc/DorvOS.h"
#include "platform/loader/Library.h"
#include "platform/shell/ShellFolders.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <new>

namespace {

using TextFunction = const char16_t* (*)(uint32_t);

std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

// The library chosen with SelectResourceLibrary; null while none is chosen.
TextFunction& selectedFunction() {
    static TextFunction function = nullptr;
    return function;
}

// One handle per library path; libraries stay loaded for the life of the process. Called with
// the lock held.
TextFunction openLibrary(const std::u16string& fileName) {
    static std::map<std::string, TextFunction> opened;
    std::string path;
    try {
        path = platform::shell::toNativePath(ApplicationFolder() + u"\\" + fileName).string();
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        return nullptr;
    }
    if (path.empty() || path[0] != '/')
        return nullptr;  // only an absolute path: never a search of the library path
    const auto known = opened.find(path);
    if (known != opened.end())
        return known->second;
    TextFunction function = nullptr;
    if (void* handle = platform::loader::loadLibrary(path))
        function = reinterpret_cast<TextFunction>(::dlsym(handle, "KhbResourceText"));
    if (function != nullptr)
        opened.emplace(path, function);
    return function;
}

TextFunction textFunction() {
    std::lock_guard<std::mutex> guard(libraryLock());
    if (selectedFunction() != nullptr)
        return selectedFunction();
    return openLibrary(u"libkhbres.so");
}

}  // namespace

bool SelectResourceLibrary(const std::u16string& fileName) {
    std::lock_guard<std::mutex> guard(libraryLock());
    const TextFunction function = openLibrary(fileName);
    if (function == nullptr)
        return false;
    selectedFunction() = function;
    return true;
}

void ResetResourceLibrary() {
    std::lock_guard<std::mutex> guard(libraryLock());
    selectedFunction() = nullptr;
}

std::u16string LoadResourceText(uint32_t id) {
    const TextFunction function = textFunction();
    const char16_t* text = function != nullptr ? function(id) : nullptr;
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string FormatResourceText(uint32_t id, std::initializer_list<std::u16string> args) {
    const std::u16string format = LoadResourceText(id);
    std::u16string out;
    if (format.empty()) {
        const std::string number = std::to_string(id);
        out = u"Message " + std::u16string(number.begin(), number.end());
        const char16_t* separator = u": ";
        for (const std::u16string& arg : args) {
            out += separator;
            out += arg;
            separator = u", ";
        }
        return out;
    }
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != args.end())
                out += *next++;
            ++i;
        } else if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
