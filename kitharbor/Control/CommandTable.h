// The table from call names of the interface content to their command objects. It is built on
// first use with one object of each command class; objects and table live until the process
// ends. Lookup is by exact, case-sensitive name.
#pragma once

#include <map>
#include <string>

class CFyrCommand;

class CommandTable {
public:
    static CommandTable* GetInstance();
    // The command of exactly that name, or null.
    CFyrCommand* Find(const std::string& name) const;

private:
    CommandTable();
    void add(CFyrCommand* command);

    std::map<std::string, CFyrCommand*> m_commands;
};
