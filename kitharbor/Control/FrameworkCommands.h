// The commands of the framework that belong to no feature: the command-line hand-over
// ("fyrCommandLineRequestReady"), the error texts of a silent run
// ("externalUpdateFyrErrorMessageToCLI"), and the program's own questions to the content about
// the start-up command line ("fyrParseSuppress", "fyrParseLocale") and the interface locales
// ("fyrGetLocaleList").
#pragma once

#include "kitharbor/Control/FyrCommand.h"

#include <string>

// Runs once the content can take command lines: hands over the start-up line, enables the
// interface, marks the request-id manager ready and hands over a line that arrived meanwhile.
// A start-up line that cannot be handed over for want of memory fails the start (the program
// ends with its start-up failure code and says so).
class CLIReadyCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrCommandLineRequestReady"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override;
};

// Values [request id, error text]: the error text of a silent run. It becomes the reply text owed
// to the requester and, in a silent run, a line on the standard error stream. A call without the
// text is dropped without a reply.
class UpdateCLIErrorMessageCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalUpdateFyrErrorMessageToCLI"; }
    bool parseArguments() override;
    void execute() override;

private:
    // The error text of the current values (value 1 with "&apos;" as an apostrophe); empty with
    // an ERROR line when it is missing or no valid UTF-8.
    std::u16string readErrorText(bool log) const;
};

// The question whether the start-up command line runs silently.
class CLIParseSuppressCmd : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrParseSuppress"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}
};

// The question which locale the start-up command line asks for.
class CLIParseLocaleCmd : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrParseLocale"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}
};

// The request for the locales the interface supports.
class CGetSupportedLocalList : public CFyrCommand {
public:
    const char* GetName() const override { return "fyrGetLocaleList"; }
    const char* GetCallBackName() const override { return "externalCallBack"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override {}
    // Asks the content and waits (executor thread); true when the answer filled the supported
    // locale list.
    bool RequestLocaleList();
};
