/*
 * Copies the archive text between two pointers, builds nodes from it, and keeps the root and
 * identifier map; a default supplier replaces a null one.
 */
#include "reelgate/dialog/SubViewBuilder.h"

namespace Dialog {

SubViewBuilder::SubViewBuilder(const qelvui::drawbot::Supplier* supplier, const char* first, const char* last,
                               const qelvui::ui::CustomNodeFactory& factory) {
    std::string text(first, last);
    qelvui::ui::UI_NodeBuilder builder(std::move(text));
    const qelvui::drawbot::Supplier fallback;
    root_ = builder.Build(supplier ? *supplier : fallback, map, factory);
}

}  // namespace Dialog
