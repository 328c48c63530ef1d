#include "tools/pingcourier/PingCourier.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrel_message/IKerrelMessageDispatcher.h"
#include "outside/kerrel_message/MessageUtil.h"
#include "platform/privatefolder/PrivateFolder.h"
#include "tools/common/StandardStreams.h"
#include "tools/pingcourier/GetEndPointsMessage.h"
#include "tools/pingcourier/KerrelMessageListener.h"

namespace pingcourier {
namespace {

using talvo::kerrel::api::EndPoint;
using talvo::kerrel::api::IKerrelMessageDispatcher;
using talvo::kerrel::api::KerrelMessage;
using talvo::kerrel::api::MessageUtil;

// The process's one dispatcher, through which the end-point report reaches it.
IKerrelMessageDispatcher* g_dispatcher = nullptr;

constexpr size_t kReadSize = 8191;
// How much of a text that was not sent its note on standard error shows.
constexpr size_t kShownBytes = 60;

// Names on standard error a text that was not sent: its length, why, and its first bytes
// (bytes outside printable ASCII as \xNN, so that the note stays one line).
void ReportNotSent(const char* text, size_t length, const std::string& why) {
    std::string shown;
    for (size_t i = 0; i < length && i < kShownBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (length > kShownBytes) shown += "...";
    std::fprintf(stderr, "pingcourier: a text of %zu bytes was not sent: %s: %s\n", length, why.c_str(),
                 shown.c_str());
    std::fflush(stderr);
}

std::string XmlOf(const EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetXmlSize());
    endPoint.ToXml(buffer.data());
    return buffer.data();
}

}  // namespace

std::string ServiceFolderProblem() {
    try {
        const std::filesystem::path folder = talvo::kerrel::api::ServiceFolder();
        const std::string problem = platform::privatefolder::privateProblem(folder);
        if (problem.empty()) return "The service folder \"" + folder.string() + "\" is private, but no end point could be set up in it";
        return "The service folder \"" + folder.string() + "\" is refused: " + problem;
    } catch (const std::exception& e) {
        return std::string("The service folder cannot be found: ") + e.what();
    }
}

void ReportEndPoints(void*) {
    IKerrelMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return;
    const int32_t count = dispatcher->GetEndPointCount();
    std::string text = "<data><result><endPoints>";
    if (count > 0) {
        std::vector<EndPoint> endPoints(static_cast<size_t>(count));
        const int32_t filled = dispatcher->GetEndPoints(endPoints.data(), count);
        for (int32_t i = 0; i < filled; ++i) text += XmlOf(endPoints[size_t(i)]);
    }
    text += "</endPoints><source>" + XmlOf(dispatcher->GetOwnEndPoint()) + "</source></result></data>";

    talvo::kerrel::impl::GetEndPointsMessage reply;
    reply.ReadData(text.c_str());
    std::vector<char> xml(reply.GetXmlSize());
    reply.ToXml(xml.data());
    std::printf("%s", xml.data());
    std::fflush(stdout);
}

int Main(int argc, char** argv) {
    // With standard input closed, the dispatcher's socket would take descriptor 0 and the input
    // loop would read it: a closed stream is the null device, whose end ends the loop.
    tools::OpenClosedStandardStreams();
    if (argc < 2) {
        std::fputs("pingcourier Failed: Usage pingcourier appId", stderr);
        return 1;
    }
    static KerrelMessageListener listener;
    g_dispatcher = IKerrelMessageDispatcher::Create(argv[1], &listener, &listener);
    if (g_dispatcher == nullptr) {
        std::fprintf(stderr, "pingcourier Failed: Is Nv ServiceManager installed? IKerrelMessageDispatcher creation failed. %s.",
                     ServiceFolderProblem().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    static char input[kReadSize + 1];
    for (;;) {
        const ssize_t n = ::read(0, input, kReadSize);
        if (n <= 0) break;
        input[n] = '\0';
        if (input[0] == '\0') break;
        // A read is one text: two messages read at once, or the parts of a message longer than
        // one read, make no message; each such text is named.
        std::string problem;
        std::unique_ptr<KerrelMessage> message(MessageUtil::CreateMessage(input, &problem));
        if (!message) {
            ReportNotSent(input, size_t(n), problem);
            continue;
        }
        std::vector<char> type(message->GetTypeSize());
        message->GetType(type.data());
        if (std::strcmp(type.data(), talvo::kerrel::impl::kGetEndPointsType) == 0)
            g_dispatcher->RequestCallback(ReportEndPoints, nullptr);
        else if (!g_dispatcher->Send(message.get()))
            ReportNotSent(input, size_t(n), "no end point took the message");
    }
    IKerrelMessageDispatcher* dispatcher = g_dispatcher;
    delete dispatcher;
    g_dispatcher = nullptr;
    return 0;
}

}  // namespace pingcourier
