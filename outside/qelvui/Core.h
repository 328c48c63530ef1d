// What the host's core library offers the settings dialog: raised host errors and the contract
// dialog, localised texts, the plug-in's resources, the host's folder registry, case folding and
// executors (a CPU-bound pool and one-task sub-executors). One shared library with the rest of
// the toolkit, so the host and the plug-ins it loads see one set of values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelvcore::config {

// The host's error as it is raised: level, the "$$$/" message and two numbers.
class HostError : public std::runtime_error {
public:
    HostError(int32_t level, std::string message, int32_t code1, int32_t code2)
        : std::runtime_error(message), level_(level), message_(std::move(message)), code1_(code1), code2_(code2) {}
    int32_t Level() const { return level_; }
    const std::string& Message() const { return message_; }
    int32_t Code1() const { return code1_; }
    int32_t Code2() const { return code2_; }

private:
    int32_t level_;
    std::string message_;
    int32_t code1_, code2_;
};

// Raises the host's error (it always throws here; the replacement values fill "^0".."^3").
[[noreturn]] void ThrowError(int32_t level, const std::string& message, int32_t code1, int32_t code2, bool notify,
                             const std::string& r0 = {}, const std::string& r1 = {}, const std::string& r2 = {},
                             const std::string& r3 = {});

inline constexpr const char* kInvalidTypeConversion =
    "$$$/qelvcore/utility/Error/InvalidTypeConversion=Invalid type conversion.";
inline constexpr const char* kInputContractViolation =
    "$$$/qelvcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";

// Turns "$$$/key=text" into the shown text (this host speaks the default texts); other texts
// stay as they are.
class Localizer {
public:
    static std::u16string Localize(const std::string& text);
};

}  // namespace qelvcore::config

namespace qelvcore::debug {
// The host's contract dialog: records what it was shown and answers false (no debugger break).
bool BreakAfterContractDialog(const std::string& expression, const std::string& file, int32_t line);
struct ContractReport {
    std::string expression, file;
    int32_t line;
};
std::vector<ContractReport> ContractReports();
void ClearContractReports();
}  // namespace qelvcore::debug

namespace qelvcore::utility {

// Resources of a module, by (type, name); names and types match without regard to ASCII case.
void RegisterModuleResource(void* module, const std::u16string& type, const std::u16string& name,
                            std::vector<uint8_t> bytes);
void RemoveModuleResource(void* module, const std::u16string& type, const std::u16string& name);
// The resource's bytes; empty when the module has none of that name and type.
std::vector<uint8_t> GetBinaryFromModule(void* module, const std::u16string& name, const std::u16string& type);

// Simple case folding (ASCII and Latin-1 letters) for comparisons.
std::u16string FoldCase(const std::u16string& text);

// The host's folder registry: "vistreldocuments" is the user's documents folder, with a trailing
// separator; other names and failures give an empty text.
std::u16string GetDirectory(const std::string& name);

}  // namespace qelvcore::utility

namespace qelvcore::threads {

class Executor {
public:
    virtual ~Executor() = default;
    // Queues a task; false once stopped.
    virtual bool Post(std::function<void()> task) = 0;
    // Stops taking tasks, lets the running one finish and drops the queued ones.
    virtual void Stop() = 0;
    // Waits until nothing is queued or running (for tests and teardown).
    virtual void WaitIdle() = 0;
};

std::shared_ptr<Executor> CreateCPUBoundExecutor();
// Runs at most `concurrency` of its tasks at once, in posting order, on threads of its own.
std::shared_ptr<Executor> CreateSubExecutor(const std::shared_ptr<Executor>& parent, int32_t concurrency);

}  // namespace qelvcore::threads
