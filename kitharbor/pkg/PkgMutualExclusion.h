// The package library's lock object and its three process-wide guards. Each guard protects
// the first creation of one of the library's process-wide objects; after that the object is
// read without locking.
#pragma once

#include <mutex>

namespace pkg {

class PkgMutualExclusion {
public:
    constexpr PkgMutualExclusion() = default;
    PkgMutualExclusion(const PkgMutualExclusion&) = delete;
    PkgMutualExclusion& operator=(const PkgMutualExclusion&) = delete;
    virtual ~PkgMutualExclusion() = default;

    void lock() { m_section.lock(); }
    void unlock() { m_section.unlock(); }

private:
    std::mutex m_section;
};

enum PkgGuard { kPkgFactoryGuard = 0, kPkgFileSystemGuard = 1, kPkgHexStringsGuard = 2 };

// One of the three guards; they exist before any code of the program runs.
PkgMutualExclusion& PkgGlobalGuard(PkgGuard which);

}  // namespace pkg
