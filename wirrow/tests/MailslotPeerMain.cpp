// A second process for the mailslot tests: opens the mailslot of <user id> and <specifier> in
// <runtime folder> for writing and sends the bytes of <file> as one message.
// Exit status: 0 sent, 1 usage, 2 mailslot not open, 3 write failed.
#include <fstream>
#include <iterator>
#include <string>

#include "platform/mailslot/Mailslot.h"
#include "wirrow/MailslotTransport.h"

int main(int argc, char** argv) {
    if (argc != 5) return 1;
    platform::mailslot::setRuntimeFolder(argv[1]);
    std::ifstream in(argv[4], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    talvo::wirrow::Transport<talvo::wirrow::Mailslot> transport;
    transport.open(argv[2], true, nullptr, argv[3]);
    if (!transport.isOpen()) return 2;
    return transport.writeBuffers(boost::asio::buffer(bytes)) == bytes.size() ? 0 : 3;
}
