// The help command ("externalShowHelp"): opens the help home page through the help client
// library hevlin, in the interface language chosen at start-up. It never replies; what went
// wrong shows only in the log.
#pragma once

#include "kitharbor/Control/FyrCommand.h"

#include <cstdint>
#include <string>

class HelpCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalShowHelp"; }
    bool parseArguments() override { return AlwaysTrue(); }
    void execute() override { ShowHelp(); }

    // The work of execute: the help client's result for the home page, or -1 when the client
    // could not be initialised (nothing opened).
    static int32_t ShowHelp();
    // The locale as the help client takes it: "en_us" for an empty one, each character reduced
    // to its low byte, at most nine characters.
    static std::string HelpLocale(const std::u16string& locale);
};
