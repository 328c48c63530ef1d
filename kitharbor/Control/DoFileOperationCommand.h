// "externalDoFileOperation": the interface content asks the native side to create, delete or
// copy files and folders. Argument 1 is a batch: operations separated by ":::", each of fields
// separated by "::" (verb, kind, path[, target]); every operation runs through the
// file-operation layer (in the process first, then the elevated daemon), and one code answers
// for the whole batch: "0" when every operation succeeded, else "1".
#pragma once

#include "kitharbor/Control/FyrCommand.h"

#include <string>

class CDoFileOperationCommand : public CFyrCommand {
public:
    const char* GetName() const override { return "externalDoFileOperation"; }
    // Always true; a call without argument 1 runs an empty batch (and answers "0").
    bool parseArguments() override;
    void execute() override;
    bool ChangesHost() const override { return true; }
    // One operation; true on success.
    bool doOperation(const std::u16string& operation);
    void SendResponse(bool ok);

private:
    // The batch of the given values (argument 1 converted to UTF-16; empty without it). False
    // when argument 1 is not valid UTF-8.
    static bool readOperations(const talvo::ValueArray& values, std::u16string& operations);
};
