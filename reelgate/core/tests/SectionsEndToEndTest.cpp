// A clip import where the shared memory of the plug-in and its decode servers is short or
// contested: a /dev/shm without room (full, with room for the plug-in's sections but not for a
// server's, too small for a frame), a user namespace that maps only the user, a folder of
// sections that another user made first and removed later, and what hosts killed together with
// their decode servers left there. Each runs where it touches nothing of
// the machine's: a /dev/shm of its own in a mount namespace of its own (the test run again in a
// program of its own, or a piece of it in a child).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/process/Process.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/Processes.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/tests/ServerProcesses.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

using reelgate::SourceSettings;

constexpr uid_t kNobody = 65534;

// What the host was told through its error suite, one text a line.
std::string Said(const mediahost::MediaHost& host) {
    std::string said;
    for (const auto& e : host.Events()) said += qelvcore::utility::UTF16to8(e.text) + "\n";
    return said;
}

// Frame 0 of an open clip through selector 47 at `width` x `height`, 8-bit or float; whether a
// frame came.
bool ReadFrame(mediahost::MediaHost& host, void* record, int32_t width, int32_t height, bool isFloat) {
    HostFileInfoRec info{};
    info.privateData = record;
    if (host.Call(37, nullptr, &info) != 0 || !info.prefs) return false;
    SourceSettings settings;
    std::memcpy(settings.bytes.data(), info.prefs, SourceSettings::kSize);
    host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
    settings.bytes[SourceSettings::kFloatOutput] = isFloat ? 1 : 0;
    const HostFrameFormat format{width, height, isFloat ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u};
    HostFrame frame = nullptr;
    HostGetFrameRec get{};
    get.privateData = record;
    get.inFrameFormats = &format;
    get.inNumFrameFormats = 1;
    get.outFrame = &frame;
    get.inPrefs = settings.bytes.data();
    const bool came = host.Call(47, nullptr, &get) == 0 && frame;
    if (frame) mediahost::MediaHost::ReleaseFrame(frame);
    return came;
}

void* Open(mediahost::MediaHost& host, const std::string& clip, int32_t fileId, int32_t* result) {
    const std::u16string path = Qbx::MakeString(clip);
    HostFileOpenRec open{};
    open.inPath = path.c_str();
    open.inFileId = fileId;
    void* handle = nullptr;
    *result = host.Call(39, &handle, &open);
    return open.privateData;
}

void Close(mediahost::MediaHost& host, void* record) {
    if (record) host.Call(9, nullptr, record);
}

// A clip of `frames` frames of 512 x 512: 4 MiB each as a float frame at full size.
void WriteLargeClip(const std::string& path, uint32_t frames = 1) {
    reelgate_test::EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.codeBlockWidth = o.codeBlockHeight = 32;
    const std::vector<uint8_t> stream = reelgate_test::EncodeJ2k(reelgate_test::TestPlanes(256, 256, 4), o);
    reelgate_test::WriteBoxedClip(path, 512, 512, frames, 25, {stream});
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sections folder this user's processes want, and the fallback folders beside it.
const fs::path kWanted = "/dev/shm/talvo-sections-" + std::to_string(::geteuid());

}  // namespace

// On a /dev/shm of 2 MiB, a clip import that finds no room fails and says why through the host's
// error suite, naming the folder and the cause, and no process of it dies of SIGBUS: with
// /dev/shm full, the plug-in's own sections are refused; with room for those but not for a
// decode server's reply section, the server ends saying so and the plug-in names it; with room
// for both but not for a frame, that frame fails saying so, once however often it is asked, and
// the same server goes on to give a frame that fits.
TEST(SectionsOnASmallDevShm, AClipImportThatFindsNoRoomSaysWhy) {
    if (!reelgate_test::AgainFolder()) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain("/dev/shm", "2m");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    const std::string small = (suite::test::testFolder() / "A001_C001_0101ZZ_001.V3D").string();
    const std::string large = (suite::test::testFolder() / "A001_C002_0101ZZ_001.V3D").string();
    ASSERT_NO_FATAL_FAILURE(reelgate_test::WriteClip(small));
    ASSERT_NO_FATAL_FAILURE(WriteLargeClip(large));
    qelvcore::utility::SetCPUCount(2);
    mediahost::MediaHost host;
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    uint8_t info[100] = {};
    ASSERT_EQ(host.Call(0, info), 400);
    const std::string noRoom = ": No space left on device\n";
    const std::string folder = kWanted.string();
    int32_t result = 0;

    {
        SCOPED_TRACE("/dev/shm full");
        reelgate_test::FillDisk("/dev/shm");
        Close(host, Open(host, small, 1, &result));
        EXPECT_NE(result, 0);
        const std::string said = Said(host);
        EXPECT_EQ(said.rfind("The clip cannot be decoded: the decode server's shared memory cannot be made: section Rglt_", 0), 0u)
            << said;
        EXPECT_NE(said.find("bytes in " + folder + noRoom), std::string::npos) << said;
        EXPECT_EQ(host.Events().size(), 1u) << said;
        EXPECT_EQ(host.Events()[0].type, 3u);
    }
    {
        SCOPED_TRACE("room for the plug-in's sections, not for the server's");
        // The plug-in's two events (a page each) and its command section (six pages) fit into
        // nine pages; the server's reply section of ten does not.
        const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CLOEXEC);
        struct stat st {};
        ASSERT_TRUE(fd >= 0 && ::fstat(fd, &st) == 0);
        ASSERT_EQ(::ftruncate(fd, st.st_size - 9 * 4096), 0);
        ::close(fd);
        Close(host, Open(host, small, 2, &result));
        EXPECT_NE(result, 0);
        ASSERT_EQ(host.Events().size(), 2u) << Said(host);
        EXPECT_EQ(qelvcore::utility::UTF16to8(host.Events()[1].text),
                  "The clip cannot be decoded: the decode server has no room for its replies (37382 bytes) in " + folder +
                      noRoom.substr(0, noRoom.size() - 1));
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.is_directory()) << "a section was left: " << entry.path();  // (the folder's own mark aside)
    }
    {
        SCOPED_TRACE("room for the servers, not for a frame");
        fs::remove("/dev/shm/filler");
        void* record = Open(host, large, 3, &result);
        ASSERT_EQ(result, 0) << Said(host);
        EXPECT_FALSE(ReadFrame(host, record, 512, 512, true));
        EXPECT_FALSE(ReadFrame(host, record, 512, 512, true));
        ASSERT_EQ(host.Events().size(), 3u) << Said(host);
        const std::string said = qelvcore::utility::UTF16to8(host.Events()[2].text);
        EXPECT_EQ(said.rfind("The clip cannot be decoded: section Rglt_DMap_", 0), 0u) << said;
        EXPECT_NE(said.find(": no room for 4232192 bytes in " + folder + noRoom.substr(0, noRoom.size() - 1)),
                  std::string::npos)
            << said;
        EXPECT_TRUE(ReadFrame(host, record, 256, 256, true)) << "the server did not go on: " << Said(host);
        EXPECT_TRUE(ReadFrame(host, record, 512, 512, false)) << Said(host);
        EXPECT_EQ(host.Events().size(), 3u) << Said(host);
        Close(host, record);
    }
    EXPECT_EQ(host.Call(1), 0);
    host.ClearCache();
    qelvcore::utility::SetCPUCount(0);
}

// In a session whose runtime folder (XDG_RUNTIME_DIR, the user's own, 0700) is a tmpfs of 1 MiB
// that the user's other files have filled, a clip import decodes a float frame of 4 MiB at full
// size, with two decode servers: the plug-in's and the servers' sections lie in the user's folder
// in /dev/shm, and nothing is made in the runtime folder.
TEST(SectionsBesideAFullRuntimeFolder, AFloatFrameLargerThanTheRuntimeFolderIsDecoded) {
    if (!reelgate_test::AgainFolder()) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain("/dev/shm", "16m");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    const fs::path run = suite::test::testFolder() / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    // Mounted in this run's own mount namespace, and taken away before the test folder is removed.
    ASSERT_EQ(::mount("tmpfs", run.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{run};
    reelgate_test::FillDisk(run, "others");
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const std::string clip = (suite::test::testFolder() / "A001_C002_0101ZZ_001.V3D").string();
    ASSERT_NO_FATAL_FAILURE(WriteLargeClip(clip));
    qelvcore::utility::SetCPUCount(2);
    mediahost::MediaHost host;
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    uint8_t info[100] = {};
    ASSERT_EQ(host.Call(0, info), 400);
    int32_t result = 0;
    void* record = Open(host, clip, 1, &result);
    ASSERT_EQ(result, 0) << Said(host);
    EXPECT_TRUE(ReadFrame(host, record, 512, 512, true)) << Said(host);
    std::string replies;  // the decode servers' reply sections, at least one a whole frame
    for (const auto& entry : fs::directory_iterator(kWanted))
        if (entry.path().filename().string().rfind("Rglt_DMap_", 0) == 0 && entry.file_size() > 4 * 512 * 512 * 4)
            replies += entry.path().filename().string() + " ";
    EXPECT_NE(replies, "") << "no reply section of a whole frame in " << kWanted;
    Close(host, record);
    EXPECT_EQ(host.Call(1), 0);
    host.ClearCache();
    qelvcore::utility::SetCPUCount(0);
    EXPECT_EQ(Said(host), "");
    std::string made;
    for (const auto& entry : fs::directory_iterator(run))
        if (entry.path().filename() != "others") made += entry.path().string() + " ";
    EXPECT_EQ(made, "") << "made in the runtime folder";
}

// In a user namespace that maps only the user (an ordinary user's `unshare --user
// --map-current-user`: the system's folders show as the overflow id's there), the importer's host
// program imports a clip: its sections are made in the user's folder. Where they cannot be made
// (a /dev/shm the user may not write to), the import fails and says why.
TEST(SectionsInAUserNamespace, AClipImportWorksAndARefusalIsSaid) {
    constexpr uid_t kUser = 4242;
    struct Case {
        const char* what;
        mode_t devShm;
        int exitCode;
        std::string said;  // the start of standard error
    };
    const std::vector<Case> cases{
        {"a /dev/shm open to all", 01777, 0, ""},
        {"a /dev/shm closed to the user", 0755, 3,
         "event 3: Clip Decoding Failure: The clip cannot be decoded: the decode server's shared memory cannot be made: "
         "cannot make the folder /dev/shm/talvo-sections-4242: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = suite::test::inChild(
            [&c] {
                const std::string clip = "/tmp/A001_C001_0101ZZ_001.V3D";
                reelgate_test::WriteClip(clip);
                if (!fs::exists(clip) || ::chmod(clip.c_str(), 0644) != 0) return std::string("the clip was not written");
                if (::chmod("/dev/shm", c.devShm) != 0) return std::string("chmod /dev/shm: ") + std::strerror(errno);
                std::string problem = suite::test::enterUserNamespaceAs(kUser);
                if (!problem.empty()) return problem;
                if (::access(REELGATE_EXITING_HOST, X_OK) != 0 || ::access(REELGATE_PLUGIN, R_OK) != 0)
                    return std::string("the build folder cannot be reached by user 4242: ") + std::strerror(errno);
                const int err = ::open("/tmp/stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                platform::process::SpawnOptions options;
                options.standardError = err;
                const auto host = platform::process::spawn(REELGATE_EXITING_HOST, {REELGATE_PLUGIN, "return", clip}, options,
                                                           &problem);
                ::close(err);
                if (!host) return "the host did not start: " + problem;
                const int code = platform::process::waitForExit(*host);
                const std::string said = ReadAll("/tmp/stderr.txt");
                if (code != c.exitCode) problem += "exit code " + std::to_string(code) + "; ";
                if (said.rfind(c.said, 0) != 0 || (c.said.empty() && !said.empty())) problem += "it said: " + said;
                struct stat st {};
                const bool made = ::stat("/dev/shm/talvo-sections-4242", &st) == 0 && st.st_uid == kUser;
                if (made != (c.exitCode == 0)) problem += made ? "a folder was made; " : "no folder of sections was made; ";
                return problem;
            },
            {.seconds = 120, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

// Another user makes the user's folder of sections first; a host that imports a clip then uses a
// fallback folder. The other user removes his folder: the decode servers the host starts after
// that find the host's sections (they keep to the fallback too), and so does a later host.
TEST(SectionsAfterASquat, AClipImportWorksOnceTheOtherUsersFolderIsGone) {
    if (!reelgate_test::AgainFolder()) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain("/dev/shm", "16m");
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    const std::string clip = (suite::test::testFolder() / "A001_C001_0101ZZ_001.V3D").string();
    ASSERT_NO_FATAL_FAILURE(reelgate_test::WriteClip(clip));
    ASSERT_EQ(::mkdir(kWanted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(kWanted.c_str(), kNobody, kNobody), 0);
    qelvcore::utility::SetCPUCount(2);
    mediahost::MediaHost host;
    std::string error;
    ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    uint8_t info[100] = {};
    ASSERT_EQ(host.Call(0, info), 400);
    int32_t result = 0;
    void* record = Open(host, clip, 1, &result);
    ASSERT_EQ(result, 0) << Said(host);
    EXPECT_TRUE(ReadFrame(host, record, 80, 52, false)) << Said(host);
    Close(host, record);
    // The squat goes; the servers end with the plug-in's shutdown, and new ones start.
    ASSERT_EQ(::rmdir(kWanted.c_str()), 0);
    ASSERT_EQ(host.Call(1), 0);
    ASSERT_EQ(host.Call(0, info), 400);
    record = Open(host, clip, 2, &result);
    EXPECT_EQ(result, 0) << Said(host);
    EXPECT_TRUE(ReadFrame(host, record, 80, 52, false)) << Said(host);
    Close(host, record);
    EXPECT_EQ(host.Call(1), 0);
    host.ClearCache();
    qelvcore::utility::SetCPUCount(0);
    EXPECT_EQ(Said(host), "");

    const fs::path errors = suite::test::testFolder() / "stderr.txt";
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::process::SpawnOptions options;
    options.standardError = err;
    const auto later = platform::process::spawn(REELGATE_EXITING_HOST, {REELGATE_PLUGIN, "return", clip}, options);
    ::close(err);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(platform::process::waitForExit(*later), 0);
    EXPECT_EQ(ReadAll(errors), "");
    EXPECT_FALSE(fs::exists(kWanted)) << "a process of the user went back to the folder the other user had made";
}

namespace {

// A float frame of 512 x 512 in a decode server's reply section: where its pixels begin, and 16
// bytes a pixel.
constexpr uintmax_t kFrameReply = 37888 + 512 * 512 * 16;

// The names in the folder that belong to the shared objects of the host `pid`.
std::vector<std::string> ObjectsOf(const fs::path& folder, pid_t pid) {
    std::vector<std::string> names;
    const std::string mark = "_" + std::to_string(pid) + "_";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(mark) != std::string::npos) names.push_back(entry.path().filename().string());
    return names;
}

// A host of the user that imports a clip's frames in float at full size with two decode servers,
// round after round, in a process group of its own (tests/ImportingHost).
struct ImportingHost {
    pid_t pid = -1;
    int input = -1, output = -1;
    fs::path errors;
    std::string read;

    ImportingHost(const std::string& clip, const fs::path& errorFile) : errors(errorFile) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        platform::process::SpawnOptions options;
        options.standardInput = in[0];
        options.standardOutput = out[1];
        options.standardError = err;
        if (const auto started = platform::process::spawn(REELGATE_IMPORTING_HOST, {REELGATE_PLUGIN, clip, "2"}, options))
            pid = *started;
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        input = in[1];
        output = out[0];
    }
    ~ImportingHost() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            platform::process::waitForExit(pid);
        }
    }
    // Its next line of output; empty when it ended first or wrote none for two minutes.
    std::string Line() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (size_t end; (end = read.find('\n')) == std::string::npos;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output, POLLIN, 0};
            char buffer[256];
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return {};
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return {};
            read.append(buffer, size_t(n));
        }
        const std::string line = read.substr(0, read.find('\n'));
        read.erase(0, line.size() + 1);
        return line;
    }
    bool Ready() { return pid > 0 && Line() == "ready " + std::to_string(pid); }
    // Starts a round: every frame of the clip requested at once; Line() tells how many came.
    bool Round() { return ::write(input, "r", 1) == 1; }
    // Kills it with its decode servers (its process group), and waits until none of them runs and
    // the system has let go of their locks on the sections in `folder` that bear its id: that may
    // come a moment after they have all ended (tens of milliseconds here), as a user would start
    // the next import later.
    void KillGroup(const fs::path& folder) {
        ::kill(-pid, SIGKILL);
        platform::process::waitForExit(pid);
        for (bool running = true; running;) {
            running = false;
            for (const pid_t other : suite::test::runningProcesses()) {
                const auto f = suite::test::processStatFields(other);  // [0] state, [2] process group
                running = running || (f && f->size() > 2 && (*f)[2] == std::to_string(pid) && (*f)[0] != "Z");
            }
            for (const std::string& name : running ? std::vector<std::string>{} : ObjectsOf(folder, pid)) {
                const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                running = running || (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0);
                if (fd >= 0) ::close(fd);
            }
            if (running) ::usleep(10000);
        }
        pid = -1;
    }
    // Lets it end after its rounds: its exit code.
    int End() {
        ::close(input);
        input = -1;
        const int code = platform::process::waitForExit(pid);
        pid = -1;
        return code;
    }
};

// Waits until a reply section of the host `pid` meets `done` (its size); false when none did in
// two minutes.
bool WaitForReply(const fs::path& folder, pid_t pid, const std::function<bool(uintmax_t)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const std::string prefix = "Rglt_DMap_" + std::to_string(pid) + "_";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code gone;
            const uintmax_t size = entry.file_size(gone);
            if (entry.path().filename().string().rfind(prefix, 0) == 0 && !gone && done(size)) return true;
        }
        ::usleep(5000);
    }
    return false;
}

}  // namespace

// Two hosts of the user killed with their decode servers as a process group (as the out-of-memory
// killer or a forced end of the session ends them), one while its servers' reply sections are made
// and one while they are grown to float frames, on a /dev/shm with room for the sections of two
// hosts that import float frames at full size but not for what the killed ones left besides: a
// new host that imports the clip takes back what they left when it makes its first section, and
// decodes every frame; a second host of the user that starts a round at that moment (its servers
// making and growing their sections then) keeps every section it holds and decodes every frame,
// then and after; another user's folder of sections is left as it was.
TEST(SectionsOfKilledHosts, AreTakenBackByTheNextImportWhileALiveHostKeepsItsOwn) {
    if (!reelgate_test::AgainFolder()) {
        const reelgate_test::Again again = reelgate_test::RunThisTestAgain("/dev/shm", "20m", 300);
        EXPECT_TRUE(again.Passed()) << again.output;
        return;
    }
    const std::string clip = (suite::test::testFolder() / "A001_C002_0101ZZ_001.V3D").string();
    ASSERT_NO_FATAL_FAILURE(WriteLargeClip(clip, 4));
    const fs::path theirs = "/dev/shm/talvo-sections-" + std::to_string(kNobody), theirSection = theirs / "Rglt_DMap_1_1";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::close(::open(theirSection.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(::truncate(theirSection.c_str(), 4096), 0);
    ASSERT_TRUE(::chown(theirs.c_str(), kNobody, kNobody) == 0 && ::chown(theirSection.c_str(), kNobody, kNobody) == 0);
    struct stat theirsBefore {};
    ASSERT_EQ(::stat(theirSection.c_str(), &theirsBefore), 0);
    const fs::path errors = suite::test::testFolder();
    const auto exitedWell = [&errors](ImportingHost& host, const char* name) {
        const int code = host.End();
        const std::string said = ReadAll(errors / name);
        return code == 0 && said.empty() ? std::string() : std::string(name) + " ended " + std::to_string(code) + ": " + said;
    };

    // Killed while their reply sections are made, and while they are grown.
    std::vector<pid_t> killed;
    for (const bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "killed while grown" : "killed while made");
        ImportingHost host(clip, errors / "killed.txt");
        ASSERT_TRUE(host.Ready());
        ASSERT_TRUE(host.Round());
        ASSERT_TRUE(WaitForReply(kWanted, host.pid, [grown](uintmax_t size) { return !grown || size >= kFrameReply; }));
        killed.push_back(host.pid);
        host.KillGroup(kWanted);
    }
    EXPECT_FALSE(ObjectsOf(kWanted, killed[1]).empty()) << "the host killed last left nothing";

    // A live host starts a round, and a new one imports the clip at that moment.
    ImportingHost live(clip, errors / "live.txt");
    ASSERT_TRUE(live.Ready());
    ImportingHost next(clip, errors / "next.txt");
    ASSERT_TRUE(next.Ready());
    ASSERT_TRUE(live.Round() && next.Round());
    EXPECT_EQ(next.Line(), "decoded 4 of 4") << ReadAll(errors / "next.txt");
    EXPECT_EQ(live.Line(), "decoded 4 of 4") << ReadAll(errors / "live.txt");
    for (const pid_t dead : killed) {
        std::string left;
        for (const std::string& name : ObjectsOf(kWanted, dead)) left += name + " ";
        EXPECT_EQ(left, "") << "left by the killed host " << dead;
    }
    // The live host's servers hold a reply section each, and it decodes every frame again.
    EXPECT_EQ(ObjectsOf(kWanted, live.pid).size(), reelgate_test::ServersOf(live.pid).size());
    EXPECT_FALSE(reelgate_test::ServersOf(live.pid).empty());
    ASSERT_TRUE(live.Round());
    EXPECT_EQ(live.Line(), "decoded 4 of 4") << ReadAll(errors / "live.txt");
    EXPECT_EQ(exitedWell(live, "live.txt"), "");
    EXPECT_EQ(exitedWell(next, "next.txt"), "");

    struct stat theirsAfter {};
    ASSERT_EQ(::stat(theirSection.c_str(), &theirsAfter), 0) << "the other user's section went";
    EXPECT_TRUE(theirsAfter.st_ino == theirsBefore.st_ino && theirsAfter.st_size == 4096 && theirsAfter.st_uid == kNobody);
    std::string theirNames;
    for (const auto& entry : fs::directory_iterator(theirs)) theirNames += entry.path().filename().string() + " ";
    EXPECT_EQ(theirNames, "Rglt_DMap_1_1 ");
}
