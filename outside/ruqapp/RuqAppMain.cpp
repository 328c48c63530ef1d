// Stand-in for the application manager RuqApp, which shows the sign-in dialog. It does what the
// machine's account book says under "ruq" (see outside/kyrlib/KyrLib.h): records the user it
// names as the default user and an account, then ends with the exit code given there (0 when
// the book says nothing). Before that it records its arguments and the text of the parameter
// file named by --params in <CommonAppData>/Talvo/Kyr/RuqApp.txt: the arguments one a line,
// then "params:" and the file's text (or "params: missing").
#include "outside/kyrlib/KyrBook.h"

#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    std::filesystem::create_directories(kyr::Book::Folder());
    std::ofstream record(kyr::Book::Folder() / "RuqApp.txt", std::ios::app);
    std::string params;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        record << argument << '\n';
        if (argument.rfind("--params=", 0) == 0)
            params = argument.substr(9);
    }
    std::ifstream in(params);
    if (params.empty() || !in) {
        record << "params: missing\n";
    } else {
        std::stringstream text;
        text << in.rdbuf();
        record << "params: " << text.str() << '\n';
    }
    record.close();
    const kyr::Book book = kyr::Book::Read();
    if (!book.ruqUser.empty()) {
        kyr::AddEntry("default " + book.ruqUser);
        kyr::AddEntry("account " + book.ruqUser);
    }
    return book.ruqGiven ? book.ruqExitCode : 0;
}
