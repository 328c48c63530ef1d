// Feeds calls of the interface content to the front controller: the values are unescaped, a
// command of the table checks them, an answer goes to the request-id manager, and the answer
// readers and text conversions read them. The input is lines: the call name, then one value per
// line (a line that begins with byte 1 is a value of another type than text).
// Unescaping never grows a value and undoes escaping; nothing crashes, hangs or reads outside
// a value.
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/MessagingCommands.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "platform/mailslot/Mailslot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Reader : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrFuzz"; }
    bool parseArguments() override { return true; }
    void execute() override {}
};

std::vector<std::string> lines(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> input = lines(data, size);
    PymFrontController* controller = PymFrontController::GetInstance();
    PymRequest request;
    request.name = input[0];
    talvo::ValueArray decoded;
    for (size_t i = 1; i < input.size(); ++i) {
        const std::string& value = input[i];
        if (!value.empty() && value[0] == '\x01') {
            request.arguments.AppendValue("int_t:version_1:talvo", value.substr(1));
            continue;
        }
        request.arguments.AppendText(value);
        const std::string plain = controller->Decode(value);
        if (plain.size() > std::strlen(value.c_str()))
            std::abort();
        if (controller->Decode(controller->Encode(plain)) != plain)
            std::abort();
        decoded.AppendText(plain);
        std::u16string wide;
        try {
            ConvertValueToWideString(decoded.Values().back(), wide);
            std::string back;
            ConvertToNarrowString(wide, back);
        } catch (const std::runtime_error&) {
            // ill-formed UTF-8 is reported, not taken
        }
    }
    controller->HandleContentCall(request);
    // Building the command table opened the program's messaging endpoint, whose thread must end
    // before the process's exit handlers take the libraries down, as the program's manager does.
    // The crypto library the thread hashes names with is set up first, so its own exit handler
    // runs after this one.
    static const bool endpointClosedAtExit = [] {
        platform::mailslot::socketPath("fuzz");
        std::atexit([] {
            CPumpCorvaneTalkMessageCommand::StopMessaging();
            Tambra::destroyDefaultConnector();
        });
        return true;
    }();
    (void)endpointClosedAtExit;

    Reader reader;
    reader.SetArguments(decoded);
    reader.GetButtonAnswer();
    reader.GetConfirmationAnswer();
    std::u16string folder;
    reader.GetFolderAnswer(folder);
    return 0;
}
