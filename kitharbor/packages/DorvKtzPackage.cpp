/*
 * Builds a zip package by copying files into a staging folder and zipping that, and reads one by
 * unzipping it into an unpack folder. The constructor makes a work folder, and the raw zip, the
 * staging folder and the unpack folder all take their names from m_rawZipPath. Writing runs
 * BeginPackage, then AddFile or AddEntry, then EndPackage, which removes the work folder. Reading
 * starts with ListContents, because Extract takes the tree that call unpacked and unpacks again
 * only after it has moved that tree away.
 */
#include "kitharbor/packages/DorvKtzPackage.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvPath.h"

#include <cerrno>
#include <new>

namespace {

void logError(const std::u16string& message) {
    DORV_LOG_AT("ERROR", IsErrorEnabled, WriteCString, message.c_str());
}

std::u16string joined(const std::u16string& folder, const char16_t* name) {
    CDorvPath path(folder);
    path.Append(name);
    return path;
}

}  // namespace

// The work folder takes the name that GetTempFileName filled in, so a file or folder already there
// has to go first. Once a removal fails, ready stops the later steps. m_workFolder is set only
// after the folder was created, so a non-empty value marks a folder this object made and may
// delete.
CDorvKtzPackage::CDorvKtzPackage(const char16_t* packagePath) {
    char16_t temp[CDorvOS::kMaxPath + 1] = {};
    char16_t name[CDorvOS::kMaxPath + 1] = {};
    CDorvOS::GetTempPath(temp, CDorvOS::kMaxPath);
    CDorvOS::GetTempFileName(temp, u"QVM", 0, name);
    const std::u16string folder(name);
    m_rawZipPath = folder;
    bool ready = true;
    if (CDorvOS::FileExists(folder) && !CDorvOS::IsFolder(folder) && !CDorvOS::DeleteFile(folder)) {
        logError(u"UnExpected Error, temprary file " + folder + u" existed and can not be removed");
        ready = false;
    }
    if (ready && CDorvOS::PathExists(folder) && !CDorvOS::DeleteFolderTree(folder)) {
        logError(u"UnExpected Error, temprary directory " + folder + u" existed and can not be removed");
        ready = false;
    }
    if (ready) {
        if (CDorvOS::CreateFolder(folder, true)) {
            m_workFolder = folder;
            // From here on the staging and unpack folders, whose names extend this path, lie
            // inside the work folder and are deleted with it.
            m_rawZipPath = joined(folder, u"khb_raw.zip");
        } else {
            logError(u"Directory " + folder + u" is failed to create");
        }
    }
    SetPackagePath(packagePath);
}

// EndPackage may have removed the folder already, hence the PathExists test. A destructor is
// noexcept by default, so a bad_alloc leaving it would end the program.
CDorvKtzPackage::~CDorvKtzPackage() {
    // Memory that runs out here leaves the work folder, which lies in the run's own temporary
    // folder, to be removed with it.
    try {
        if (!m_workFolder.empty() && CDorvOS::PathExists(m_workFolder))
            CDorvOS::DeleteFolderTree(m_workFolder);
    } catch (const std::bad_alloc&) {
    }
}

// An existing package file and an earlier staging folder are deleted first, so entries of a former
// run cannot get into the new package. A null packagePath keeps the path set before; the version
// argument is ignored.
int CDorvKtzPackage::BeginPackage(const char16_t* packagePath, int) {
    if (packagePath) {
        SetPackagePath(packagePath);
        // SetPackagePath stores nothing for more than 260 characters, so the length is tested on
        // the argument itself, which the message can still show.
        if (std::u16string(packagePath).size() > kMaxPath) {
            logError(u"Input file name length is greater than _MAX_PATH: " + std::u16string(packagePath));
            return -1;
        }
    }
    if (m_packagePath.empty() || m_rawZipPath.empty()) {
        logError(u"Package File or temporary KTZ file path with zero length: ");
        return -1;
    }
    if (CDorvOS::FileExists(m_packagePath) && !CDorvOS::DeleteFile(m_packagePath)) {
        logError(u"UnExpected Error, packge file " + m_packagePath + u" existed and can not be removed");
        return -1;
    }
    const std::u16string root = StagingRoot();
    if (CDorvOS::PathExists(root) && !CDorvOS::DeleteFolderTree(root)) {
        logError(u"UnExpected Error, packge root folder " + root + u" existed and can not be removed");
        return -1;
    }
    if (!CDorvOS::CreateFolder(root, true)) {
        logError(u"UnExpected Error, packge root folder " + root + u" failed to create");
        return -1;
    }
    return 0;
}

// Names the entry by what follows m_sourceRoot in the source path: with the root "C:\ext\" (7
// characters), "C:\ext\lib\plugin.bin" is staged as "lib\plugin.bin". With no source root, or one
// the path does not contain, the result is -1.
int CDorvKtzPackage::AddFile(const char16_t* sourcePath, int reserved, bool stripExtension) {
    if (!sourcePath || !*sourcePath) {
        logError(u"source file is empty");
        return -1;
    }
    const std::u16string source(sourcePath);
    if (!CDorvOS::PathExists(source)) {
        logError(u"UnExpected Error, source file " + source + u" doesn't exist");
        return -1;
    }
    if (source.size() > kMaxPath) {
        logError(u"UnExpected Error, source file " + source + u", length is greater than _MAX_PATH");
        return -1;
    }
    const size_t at = m_sourceRoot.empty() ? std::u16string::npos : source.find(m_sourceRoot);
    if (at == std::u16string::npos)
        return -1;
    const std::u16string relative = source.substr(at + m_sourceRoot.size());
    return AddEntry(relative.c_str(), sourcePath, reserved, stripExtension);
}

int CDorvKtzPackage::AddEntry(const char16_t* relativePath, const char16_t* sourcePath, int,
                              bool stripExtension) {
    if (!sourcePath || !*sourcePath) {
        logError(u"source path file is empty");
        return -1;
    }
    if (!relativePath || !*relativePath) {
        logError(u"relative file path is empty");
        return -1;
    }
    std::u16string relative(relativePath);
    const std::u16string source(sourcePath);
    if (relative.size() > kMaxPath || source.size() > kMaxPath) {
        logError(u"Input file name length is greater than _MAX_PATH");
        return -1;
    }
    if (stripExtension) {
        const size_t dot = relative.rfind(u'.');
        const size_t slash = relative.rfind(u'\\');
        // A dot counts only behind the last backslash: "lib\plugin.bin" becomes "lib\plugin",
        // while "v1.2\plugin" stays as it is.
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            relative.erase(dot);
    }
    CDorvPath destination(StagingRoot());
    destination.Append(relative);
    // The first entry of a name wins; a later one is skipped and still answers 0.
    if (CDorvOS::PathExists(destination))
        return 0;
    // A folder entry makes just the folder; the files in it need entries of their own.
    if (CDorvOS::IsFolder(source)) {
        if (!CDorvOS::CreateFolder(destination, true)) {
            logError(u"UnExpected Error, destinted folder " + destination + u" failed to create");
            return -1;
        }
    } else if (!CDorvOS::CopyFile(source, destination)) {
        logError(u"UnExpected Error, destinted file " + destination + u" failed to create");
        return -1;
    }
    return 0;
}

// Zips the staging folder to m_rawZipPath and moves the result to the package path only when the
// zip was made, so a failed zip is not put there. The else-if chain runs each step only if those
// before it succeeded.
int CDorvKtzPackage::EndPackage() {
    int result = 0;
    const std::u16string root = StagingRoot();
    if (!CDorvOS::IsFolder(root)) {
        logError(u"packge root folder " + root + u" not existed");
        result = -1;
    } else if (CDorvOS::FileExists(m_rawZipPath) && !CDorvOS::DeleteFile(m_rawZipPath)) {
        logError(u"UnExpected Error, packge file " + m_rawZipPath + u" existed and can not be removed");
        result = -1;
    } else if (!CDorvOS::ZipFolder(m_rawZipPath, root)) {
        result = -1;
    } else if (!CDorvOS::FileExists(m_rawZipPath)) {
        logError(u"UnExpected Error, packge file " + m_rawZipPath + u" deos not exist");
        result = -1;
    } else if (!CDorvOS::MoveFile(m_rawZipPath, m_packagePath)) {
        logError(u"Packge file " + m_packagePath + u" can not be copied");
        result = -1;
    }
    // Runs after a failure too. The staging folder goes with it, so a second EndPackage finds no
    // root and answers -1.
    if (!m_workFolder.empty() && CDorvOS::PathExists(m_workFolder))
        CDorvOS::DeleteFolderTree(m_workFolder);
    return result;
}

// Works on a copy of the package and fills a newly made unpack folder, so nothing of an earlier
// unpack mixes with this one.
int CDorvKtzPackage::Unpack() {
    if (CDorvOS::FileExists(m_rawZipPath) && !CDorvOS::DeleteFile(m_rawZipPath)) {
        logError(u"Packge file " + m_rawZipPath + u" existed and can not be removed");
        return -1;
    }
    if (!CDorvOS::CopyFile(m_packagePath, m_rawZipPath)) {
        logError(u"Packge ktz file " + m_rawZipPath + u" failed to be copied");
        return -1;
    }
    const std::u16string unpack = GetUnpackFolder();
    if (CDorvOS::PathExists(unpack) && !CDorvOS::DeleteFolderTree(unpack)) {
        logError(u"Unpack folder " + unpack + u" exited and can not be removed");
        return -1;
    }
    if (!CDorvOS::CreateFolder(unpack, true)) {
        logError(u"Unpack folder " + unpack + u" failed to create");
        return -1;
    }
    m_fault = {};
    if (CDorvOS::UnzipToFolder(m_rawZipPath, unpack, &m_fault))
        return 0;
    // A package that did not unpack whole leaves no unpack folder, so Extract cannot copy out
    // part of it as if it were the package.
    CDorvOS::DeleteFolderTree(unpack);
    return -1;
}

// Appends the files below the folder depth first, their names relative to the unpack folder. A
// folder with content shows only through its children; one without gets an entry of its own that
// ends in a backslash.
void CDorvKtzPackage::ListFolder(const std::u16string& folder, const std::u16string& relative,
                                 CDorvStringVector& list) {
    // Listed whole before the walk goes deeper: it holds no listing open per level.
    std::vector<std::pair<std::u16string, bool>> entries;
    if (!kitharbor::os_detail::ListEntries(folder, entries) && errno == ENOMEM)
        throw std::bad_alloc();  // memory ran out: not a folder with nothing in it
    bool any = false;
    for (const auto& [name, isFolder] : entries) {
        if (name == u".DS_Store")
            continue;
        // Set only past the .DS_Store test, so a folder "sub" holding just that file is listed as
        // empty.
        any = true;
        const std::u16string childRelative = relative.empty() ? name : relative + u"\\" + name;
        if (isFolder)
            ListFolder(joined(folder, name.c_str()), childRelative, list);
        else
            list.push_back(CDorvString(childRelative));
    }
    if (!any)
        list.push_back(CDorvString(relative + u"\\"));
}

// The list is cleared before unpacking, so a package that fails to unpack leaves it empty. On
// success the unpacked tree stays in place for Extract.
int CDorvKtzPackage::ListContents(CDorvStringVector& list) {
    if (m_packagePath.empty() || m_rawZipPath.empty())
        return -1;
    list.clear();
    const int result = Unpack();
    if (result == 0)
        ListFolder(GetUnpackFolder(), std::u16string(), list);
    return result;
}

// Needs the unpack folder of a ListContents that succeeded, and a destination that exists; neither
// is made here, and the IsFolder tests answer -1.
int CDorvKtzPackage::Extract(const char16_t* destinationFolder) {
    if (!destinationFolder || !*destinationFolder || m_rawZipPath.empty() || m_packagePath.empty())
        return -1;
    const std::u16string destination(destinationFolder);
    if (m_unpackMoved && Unpack() != 0)
        return -1;
    m_unpackMoved = false;
    const std::u16string unpack = GetUnpackFolder();
    if (!CDorvOS::IsFolder(destination) || !CDorvOS::IsFolder(unpack))
        return -1;
    // Into an empty folder the unpacked entries are moved, when both lie on one file system:
    // the tree is this object's own and goes with it, so it is not written twice.
    if (CDorvOS::IsFolderEmpty(destination)) {
        // Set before the move, since a move that fails halfway may already have taken part of the
        // tree; the next Extract then unpacks again.
        m_unpackMoved = true;
        return CDorvOS::MoveFolderContents(unpack, destination) ? 0 : -1;
    }
    // A copy leaves the unpacked tree whole, so a later Extract can use it without unpacking.
    return CDorvOS::CopyFolderContents(unpack, destination) ? 0 : -1;
}
