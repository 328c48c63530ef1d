#include "outside/kyrlib/KyrBook.h"

#include "platform/shell/ShellFolders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kyr {

std::filesystem::path Book::Folder() {
    return platform::shell::knownFolder(platform::shell::KnownFolder::CommonAppData) / "Talvo" / "Kyr";
}

Book Book::Read() {
    Book book;
    std::ifstream in(Folder() / "KyrAccounts.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, first, second;
        words >> kind >> first >> second;
        if (kind == "default") {
            book.hasDefault = true;
            book.defaultUser = first;
        } else if (kind == "account" && !first.empty()) {
            book.accounts.push_back(first);
        } else if (kind == "token" && !first.empty()) {
            book.tokens[first] = second;
        } else if (kind == "refuse" && !first.empty()) {
            book.refused.push_back(first);
        } else if (kind == "noref") {
            book.noRef = true;
        } else if (kind == "ruq") {
            book.ruqGiven = true;
            book.ruqExitCode = std::atoi(first.c_str());
            book.ruqUser = second;
        }
    }
    return book;
}

void Record(const std::string& line) {
    std::filesystem::create_directories(Book::Folder());
    std::ofstream(Book::Folder() / "KyrCalls.txt", std::ios::app) << line << '\n';
}

void AddEntry(const std::string& line) {
    std::filesystem::create_directories(Book::Folder());
    std::ofstream(Book::Folder() / "KyrAccounts.txt", std::ios::app) << line << '\n';
}

}  // namespace kyr
