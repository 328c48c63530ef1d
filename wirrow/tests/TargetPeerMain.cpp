// The application the server tests launch. Started by the server with
//   -specifier <s> -nostartupscreen -sender <x> [-count <n>] [-silent]
// it creates its mailslot, reads <n> messages (1 by default), then answers each one's sender
// through the server's TCP port with the body "GOT:" and the body it read. With -silent it
// ends at once without creating its mailslot (a launch that never becomes reachable).
// Folders come from the environment the server passes on. Exit status 0 on success.
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

#include "wirrow/MailslotTransport.h"
#include "wirrow/Message.h"
#include "wirrow/Settings.h"

using namespace talvo::wirrow;

int main(int argc, char** argv) {
    std::string specifier;
    int count = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-silent") return 0;
        if (arg == "-specifier" && i + 1 < argc) specifier = argv[++i];
        if (arg == "-count" && i + 1 < argc) count = std::stoi(argv[++i]);
    }
    if (specifier.empty()) return 1;
    alarm(60);  // never outlive a test run that went wrong

    Settings settings;
    settings.refresh();
    Transport<Mailslot> mailslot;
    mailslot.open(settings.userId, false, nullptr, specifier);
    if (!mailslot.isOpen()) return 2;

    // Every message is read from the mailslot before the TCP connection exists: once the server
    // knows this application by a socket connection, it sends it later messages there instead.
    std::vector<std::string> answers;
    std::vector<char> buffer(4096);
    boost::system::error_code ec;
    for (int n = 0; n < count; ++n) {
        const size_t size = mailslot.read_some(boost::asio::buffer(buffer), ec);
        if (ec) return 4;
        Message message;
        if (!message.read(settings, std::string(buffer.data(), size))) return 5;
        Message answer;
        answer.version = message.version;
        answer.target = message.sender;
        answer.sender = specifier;
        answer.body = "GOT:" + message.body;
        std::string wire;
        if (!answer.write(settings, wire)) return 6;
        answers.push_back(wire);
    }

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(settings.port))},
                   ec);
    if (ec) return 3;
    for (const std::string& wire : answers) {
        boost::asio::write(socket, boost::asio::buffer(wire), ec);
        if (ec) return 7;
    }
    // Wait for the server to close the connection, so every answer is read before it does.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    char sink[256];
    while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
    return 0;
}
