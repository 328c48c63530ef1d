// The message server's settings, mirrored in the per-user settings file (SettingsFile.h).
//
// The file is read back whenever it changes on disk (refresh), so its values can be edited
// while the server runs; it is also where the suite's applications find the server's port, the
// user identifier and the keys. The object further carries the server's stop, restart and
// shut-down handlers, its two log functions and the serial counter of written messages.
#pragma once

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "wirrow/SettingsFile.h"

namespace talvo::wirrow {

class Settings {
public:
    using Handler = std::function<void()>;

    // The key and vector used for payload encryption when a message is written with an empty
    // one: 16 bytes of 0xFF, what an empty key text padded with 'F' gives. Replaceable through
    // the setting FALLBACKKEY.
    static constexpr const char* kDefaultFallbackKey = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    // The seconds a client connection has to complete a message, when the setting
    // MESSAGETIMEOUT does not say otherwise (a whole number from 1 to kMaxMessageTimeout).
    static constexpr int kDefaultMessageTimeout = 30;
    static constexpr int kMaxMessageTimeout = 3600;
    // The mebibytes of memory that the unfinished messages of clients not yet known (no message
    // verified with the user's key) may hold in all, when the setting UNVERIFIEDMEMORY does not
    // say otherwise (a whole number from 1 to kMaxUnverifiedMemory).
    static constexpr int kDefaultUnverifiedMemory = 64;
    static constexpr int kMaxUnverifiedMemory = 4096;
    // The mebibytes of memory that the messages of known clients may hold in all while they are
    // read and while they wait for their receivers (in receivers' queues, in launch queues and
    // with their senders), when the setting QUEUEDMEMORY does not say otherwise (a whole number
    // from 1 to kMaxQueuedMemory).
    static constexpr int kDefaultQueuedMemory = 128;
    static constexpr int kMaxQueuedMemory = 4096;

    // Builds the file path (creating the data folder when needed) and creates the launch
    // marker "launch.wirrow" when it is missing.
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Writes the file when it is missing, reads it when it changed since it was last read or
    // written, otherwise does nothing.
    void refresh();
    // Fills empty settings with their defaults and writes the file; the writer's answer (see
    // saveProblem). Does nothing (false) when useSettingsFile is off.
    bool save();
    // Why the last save could not write the file, as one line ("cannot write the settings file
    // <path>: <cause>"); empty when it could, or when none was tried.
    std::string saveProblem();
    // Reads the file into the settings, then fills empty ones with their defaults.
    void load();
    // Sets each empty setting to its default (see the field list), then clears serverPath
    // when it names no existing file. Call with `lock` held or before other threads run.
    void applyDefaults();
    // Stores the program's command line; when the settings file is in use and the program
    // path it names differs from serverPath, takes it over and saves.
    void setCommandLine(const std::string& commandLine);

    void setStopHandler(Handler h) { stopHandler = std::move(h); }
    void setRestartHandler(Handler h) { restartHandler = std::move(h); }
    void setShutdownHandler(Handler h) { shutdownHandler = std::move(h); }
    void setInfoLog(LogFunction f) { infoLog = std::move(f); }
    void setErrorLog(LogFunction f) { errorLog = std::move(f); }

    // The next serial number for a written message: 1, 2, ... (thread-safe).
    uint32_t nextSerialNumber() { return ++serialCounter; }
    // Copies of the texts a message writer needs, taken under the lock.
    std::string keyText();
    std::string vectorText();
    std::string fallbackKeyText();
    // MESSAGETIMEOUT in seconds.
    int messageTimeoutSeconds();
    // UNVERIFIEDMEMORY in bytes.
    size_t unverifiedMemoryBytes();
    // QUEUEDMEMORY in bytes.
    size_t queuedMemoryBytes();

    // Values, with their file keys.
    std::string ipAddress;   // IPADDRESS (read, never written); default "127.0.0.1"
    std::string port;        // PORT; default "3705"
    std::string vector;      // WIRROW: vector of encrypted payloads; default a new random id
    std::string key;         // MD5: digest and encryption key; default the user's MD5ID
    std::string userId;      // USERID; default the user's UserID
    std::string serverPath;  // SERVER (UTF-8); default the default server program
    std::string monitor;     // MONITOR
    std::string startup;     // STARTUP
    std::string log;         // LOG ("enabled" sets logEnabled)
    std::string network;     // NETWORK ("enabled" sets networkEnabled)
    std::string shutdown;    // SHUTDOWN (read, never written)
    std::string fallbackKey; // FALLBACKKEY; default kDefaultFallbackKey; written only when changed
    std::string messageTimeout;  // MESSAGETIMEOUT; default kDefaultMessageTimeout, which a value
                                 // out of range becomes; written only when changed
    std::string unverifiedMemory;  // UNVERIFIEDMEMORY (MiB); default kDefaultUnverifiedMemory, which a
                                   // value out of range becomes; written only when changed
    std::string queuedMemory;  // QUEUEDMEMORY (MiB); default kDefaultQueuedMemory, which a value out
                               // of range becomes; written only when changed
    bool logEnabled = false;
    bool networkEnabled = false;
    std::string serverKey;   // a further key text, set and used by the router

    std::atomic<uint32_t> serialCounter{0};
    boost::posix_time::ptime fileTime;  // last-write time of the file when last read or written
    int saveError = 0;                  // the system's reason the last save failed; 0 when none did
    std::filesystem::path filePath;
    std::string baseName = "wirrow";
    std::mutex lock;
    std::string commandLine;
    bool useSettingsFile = true;

    Handler stopHandler, restartHandler, shutdownHandler;
    LogFunction infoLog, errorLog;
    // Told, as one line, each value of the file that is refused and what is used instead; the
    // program's standard error stream ("wirrow: " and the line) unless replaced.
    std::function<void(const std::string&)> notice;
};

}  // namespace talvo::wirrow
