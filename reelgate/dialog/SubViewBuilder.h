// Builds the scroll area's node archive into toolkit nodes and keeps the identifier-to-node map
// through which the dialog finds the section controls.
#pragma once

#include <string>

#include "outside/qelvui/Eve.h"

namespace Dialog {

class SubViewBuilder {
public:
    SubViewBuilder(const qelvui::drawbot::Supplier* supplier, const char* first, const char* last,
                   const qelvui::ui::CustomNodeFactory& factory);
    qelvui::ui::UI_NodePtr GetRoot() const { return root_; }
    qelvui::ui::NodeMap map;

private:
    qelvui::ui::UI_NodePtr root_;
};

}  // namespace Dialog
