// The process environment kelmcore reads and changes: process id, standard streams, command
// line, program path, environment variables, current and temporary folders, user name and home.
// One immortal object serves the process (EnvironmentOf); the free functions forward to it.
#pragma once

#include "kitharbor/kelmcore/Values.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelmcore::system {

// What a program learns about and changes in its process environment. Strings the operations
// answer are pool-owned unless noted; null string arguments throw KCNullPtr.
class IKCEnvironment : public IKCType {
public:
    virtual int32_t ProcessId() const = 0;
    // Reopen the C library's standard input, output or error on the file with the mode ("r",
    // "w", "a", ...) and answer the stream. A file that cannot be opened throws the mapped Posix
    // error "_wfreopen('<path>', '<mode>', stdin) failed <code: text>" (stdout, stderr for the
    // others) and leaves the stream as it was. The null device's text "NUL" opens /dev/null.
    virtual std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode) = 0;
    virtual std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode) = 0;
    virtual std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode) = 0;
    // The program's command-line arguments, the program itself first: an immutable list of
    // strings made on the first call and the same object on every later one (never released).
    virtual data::IKCList* Arguments() = 0;
    // The full path of the running program.
    virtual data::IKCString* ProgramPath() = 0;
    // The variable's value; defaultValue (which may be null) when it is not set.
    virtual data::IKCString* GetEnv(const data::IKCString* name, data::IKCString* defaultValue) = 0;
    // Sets the variable; a null value removes it. A name that is empty or holds "=" or a NUL,
    // or a value holding a NUL, throws "SetEnvironmentVariable('<name>', '<value>') failed
    // <87: ...>".
    virtual void SetEnv(const data::IKCString* name, const data::IKCString* value) = 0;
    // Every variable as a map of name to value (the first of repeated names wins).
    virtual data::IKCMap* Environment() = 0;
    virtual data::IKCString* CurrentDirectory() = 0;
    // Failure throws "SetCurrentDirectory('<path>') failed <code: text>".
    virtual void SetCurrentDirectory(const data::IKCString* path) = 0;
    // The folder for temporary files, ending with a separator.
    virtual data::IKCString* TempPath() = 0;
    // The literal "NUL".
    virtual data::IKCString* NullDevice() = 0;
    // The name of the user the process runs as.
    virtual data::IKCString* UserName() = 0;
    // HOMEDRIVE followed by HOMEPATH when both are set, else the literal "NUL".
    virtual data::IKCString* HomeDirectory() = 0;
};

// The process's environment object. Arguments, GetEnv, SetEnv, Environment, CurrentDirectory
// and SetCurrentDirectory hold the object's monitor, so that they do not run into each other.
class WinEnvironment final : public IKCEnvironment {
public:
    int32_t ProcessId() const override;
    std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode) override;
    std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode) override;
    std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode) override;
    data::IKCList* Arguments() override;
    data::IKCString* ProgramPath() override;
    data::IKCString* GetEnv(const data::IKCString* name, data::IKCString* defaultValue) override;
    void SetEnv(const data::IKCString* name, const data::IKCString* value) override;
    data::IKCMap* Environment() override;
    data::IKCString* CurrentDirectory() override;
    void SetCurrentDirectory(const data::IKCString* path) override;
    data::IKCString* TempPath() override;
    data::IKCString* NullDevice() override;
    data::IKCString* UserName() override;
    data::IKCString* HomeDirectory() override;
    const char* ClassName() const override { return "kelmcore::system::WinEnvironment"; }

private:
    friend IKCEnvironment* EnvironmentOf();
    WinEnvironment() { MakeImmortal(); }
    data::IKCList* arguments_ = nullptr;  // made on first use, never released
};

// The process's one environment object (immortal).
IKCEnvironment* EnvironmentOf();

// The last component of the path (separators '\' and '/'), with one trailing separator
// removed: "C:\a\b\" gives "b". Null throws KCNullPtr. Pool-owned.
data::IKCString* FileName(const data::IKCString* path);

// Forwarders to the environment object.
int32_t ProcessId();
data::IKCList* Arguments();
std::FILE* ReopenStdin(const data::IKCString* path, const data::IKCString* mode);
std::FILE* ReopenStdout(const data::IKCString* path, const data::IKCString* mode);
std::FILE* ReopenStderr(const data::IKCString* path, const data::IKCString* mode);
// The file name of the running program, as UTF-8.
std::string ProgramFileName();

}  // namespace kelmcore::system
