// Part of the plug-in only: installs the settings dialog as the one that selector 38 runs.
#include "reelgate/core/SourceSettingsDialog.h"
#include "reelgate/dialog/VEDImporterSetupDialog.h"

namespace {

struct InstallDialog {
    InstallDialog() {
        reelgate::SetDialogRunner([](const std::u16string& id, reelgate::reelgateSetupDialogDataExchange& exchange) {
            static const qelvui::drawbot::Supplier supplier;
            try {
                Dialog::RunVEDImporterSetupDialog(id, &exchange, &supplier, nullptr);
            } catch (const std::exception&) {
                // A dialog that cannot be shown changes nothing.
                exchange.SetCancelled(1);
            }
        });
    }
} g_install;

}  // namespace
