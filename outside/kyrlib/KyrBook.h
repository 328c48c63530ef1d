// The account book that the KyrLib stand-in and the RuqApp stand-in share (see KyrLib.h).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kyr {

struct Book {
    bool hasDefault = false;
    std::string defaultUser;  // may be empty: a default user whose id is empty
    std::vector<std::string> accounts;  // in the order of the file
    std::map<std::string, std::string> tokens;
    std::vector<std::string> refused;
    bool noRef = false;
    bool ruqGiven = false;
    int ruqExitCode = 0;
    std::string ruqUser;

    // The book of the machine; an absent file is an empty book.
    static Book Read();
    // <CommonAppData>/Talvo/Kyr
    static std::filesystem::path Folder();
};

// Appends `line` to <CommonAppData>/Talvo/Kyr/KyrCalls.txt.
void Record(const std::string& line);
// Appends an entry to the book (made when missing).
void AddEntry(const std::string& line);

}  // namespace kyr
