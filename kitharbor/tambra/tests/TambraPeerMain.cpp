// The application the endpoint tests talk to and launch: it serves the specifier its command
// line names ("-specifier"), answers every script message with the result "GOT:" + body, and
// ends on the body "QUIT" (or after a minute). When $TAMBRA_PEER_ARGS names a file, it first
// writes its arguments there, one per line.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/CorvaneTalkMessage.h"

namespace {

bool g_quit = false;

class Answer : public Tambra::CorvaneTalk::MsgHandler {
public:
    int32_t handle(int, Tambra::CorvaneTalk::Message& message, Tambra::TbString* result) override {
        if (message.body == "QUIT") g_quit = true;
        if (result) {
            *result = "GOT:";
            result->append(message.body);
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("TAMBRA_PEER_ARGS"); file && *file) {
        std::ofstream out(file, std::ios::binary);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    Tambra::CorvaneTalk::setCommandLineArguments(argc, argv);
    std::string specifier = "peer-1.0";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-specifier") specifier = argv[i + 1];
    {
        Tambra::CorvaneTalk endpoint(specifier.c_str(), new Answer, true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g_quit && std::chrono::steady_clock::now() < end) {
            Tambra::CorvaneTalk::pump(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The answer to the last message goes out before the endpoint closes.
        Tambra::CorvaneTalk::pump(3);
    }
    Tambra::CorvaneTalk::stopLibrary();
    return 0;
}
