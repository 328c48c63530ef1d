#include "kitharbor/Control/CommandTable.h"

#include "kitharbor/Control/DoFileOperationCommand.h"
#include "kitharbor/Control/ExtensionCommands.h"
#include "kitharbor/Control/FrameworkCommands.h"
#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/HelpCommand.h"
#include "kitharbor/Control/MessagingCommands.h"
#include "kitharbor/Control/MigrationCommands.h"
#include "kitharbor/Control/ProductQueryCommands.h"

CommandTable* CommandTable::GetInstance() {
    static CommandTable* instance = new CommandTable();  // lives until the process ends
    return instance;
}

// The commands in the order of the table; the feature commands (package, install, disable,
// remove, enable, products, convert, configuration path, message pump, help, messages, command
// result, migration, load, last-version products, file operations, operation notices) take their
// places here as they are built.
CommandTable::CommandTable() {
    add(new CPackageCommand());
    add(new CInstallExCommand());
    add(new CDisableExCommand());
    add(new CRemoveExCommand());
    add(new CEnableExCommand());
    add(new CLIReadyCommand());
    add(new UpdateCLIErrorMessageCommand());
    add(new CPumpCorvaneTalkMessageCommand());
    add(new HelpCommand());
    add(new SendCTMessageCommand());
    add(new QueryCommandResultCommand());
    add(new CGetProductsCommand());
    add(new CConvertCommand());
    add(new CGetKhbConfigPath());
    add(new MigratePreferredExtensionCommand());
    add(new LoadExtensionCommand());
    add(new GetLastVersionProductsCommand());
    add(new CDoFileOperationCommand());
    add(new CNotifyOperationBeginOrEnd());
}

void CommandTable::add(CFyrCommand* command) { m_commands.emplace(command->GetName(), command); }

CFyrCommand* CommandTable::Find(const std::string& name) const {
    const auto found = m_commands.find(name);
    return found != m_commands.end() ? found->second : nullptr;
}
