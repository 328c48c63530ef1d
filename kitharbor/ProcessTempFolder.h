// The program's own folder for temporary files: unpacked packages, backups of replaced files and
// the other temporary files of one run.
//
// The folder "kitharbor-<pid>-XXXXXX" is made in the temporary folder the environment names
// ($TMPDIR, else /tmp) and takes the place of that folder for the whole process
// (platform::shell's Temp folder). It is locked (flock) while the process lives and removed when
// the object goes. A run that was killed leaves its folder behind: the next run removes the
// folders of this kind that are stale, that is owned by this user, not locked and named after a
// process that no longer exists; nothing else in the temporary folder is touched.
#pragma once

#include <filesystem>
#include <string>

class ProcessTempFolder {
public:
    ProcessTempFolder() = default;
    ~ProcessTempFolder();
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

    // Removes the stale folders under `parent`, then makes and locks this process's folder and
    // makes it the process's temporary folder. False when it cannot be made: the process then
    // keeps using `parent` itself.
    bool Create(const std::filesystem::path& parent);
    // Why the last Create could not make the folder in `parent` (one that does not exist, a file,
    // a folder the user may not write): "the temporary folder \"<parent>\" cannot be used (<the
    // system's cause>)"; empty when it could. Nothing can be unpacked then.
    static const std::string& Problem();
    // What kitharbor::safe::ResourceFailure says, but that a want of room met in this process's
    // folder names the temporary folder the user set: "the temporary folder \"<parent>\" has no
    // room left (<the system's cause>)" (the names below it are this run's own); empty when
    // nothing was noted.
    static std::string ResourceProblem();
    const std::filesystem::path& Path() const { return m_path; }

    // The stale folders of earlier runs under `parent`, removed; answers how many.
    static int RemoveStale(const std::filesystem::path& parent);

private:
    std::filesystem::path m_path;
    int m_lock = -1;
};
