#include <gtest/gtest.h>

#include <string>

#include "platform/loader/tests/ProbeLibrary.h"
#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"

using suite::test::readFile;
using suite::test::testFolder;

namespace {

// Starts `program` in the test folder, where libplanted.so lies, with the start probe preloaded;
// what the probe found before the program's own code ran.
std::string startWithProbe(const std::string& program) {
    const auto report = testFolder() / "probe.txt";
    platform::process::SpawnOptions options;
    options.workingFolder = testFolder();
    const auto pid = platform::process::spawn(
        "/usr/bin/env",
        {"LD_PRELOAD=" START_PROBE_LIBRARY, "PATHGUARD_PROBE_OUTPUT=" + report.string(), program}, options);
    EXPECT_TRUE(pid);
    if (!pid) return {};
    EXPECT_EQ(platform::process::waitForExit(*pid), 0) << program;
    try {
        return readFile(report);
    } catch (const std::exception&) {
        return "no report";
    }
}

}  // namespace

// The installer needs pathguard, so the system has loaded it and its constructor has taken the
// current folder out of the library search before anything in the installer can load a library.
// A program without it (the control row) loads the planted library.
TEST(InstallerStart, PathguardIsLoadedBeforeTheProgramRunsAndAPlantedLibraryIsRefused) {
    platform::loader::test::plantProbe(LOADER_PROBE_LIBRARY, testFolder(), "libplanted.so");
    EXPECT_EQ(startWithProbe(KITHARBOR_PROGRAM), "pathguard mapped, planted library refused");
    EXPECT_EQ(startWithProbe("/bin/true"), "pathguard absent, planted library loaded");
}
