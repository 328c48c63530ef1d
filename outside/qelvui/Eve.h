// Layout-script dialogs and node archives, both written in the toolkit's one text form:
//
//     kind 'identifier' key=value key="text" { children }
//
// A node is a kind word, an optional quoted identifier, properties and optional children in
// braces; '#' starts a comment. Texts are localised ("$$$/key=text"; in archives the key may
// stand in parentheses). Kinds: dialog, row, column, divider, image, text, popup (children
// `item text=…`), slider, number, checkbox, radiogroup (children `radio 'id' text=… selected=true`),
// button, picturebutton, subview, section. Sizes come from width/height, min=WxH or length;
// rows place children left to right and columns top to bottom, `spacing` apart.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/qelvui/Controls.h"

namespace qelvui::text {

struct TextNode {
    std::string kind, id;
    std::map<std::string, std::string> props;
    std::vector<TextNode> children;
    int line = 0;
    std::string Prop(const std::string& key, const std::string& fallback = {}) const;
};

// Parses the text form; throws std::runtime_error ("line N: …") on a malformed text.
std::vector<TextNode> Parse(const std::string& text);

}  // namespace qelvui::text

namespace qelvui::ui {

using NodeMap = std::map<std::string, UI_NodePtr>;
using CustomNodeFactory = std::function<UI_NodePtr(const std::u16string& id)>;

// Builds nodes from a text form, laying them out.
UI_NodePtr BuildNodes(const text::TextNode& node, NodeMap* map, const CustomNodeFactory& factory);

// A node archive: a header node `archive UINodeArchive=1 format=4` and one root node.
class UI_NodeBuilder {
public:
    explicit UI_NodeBuilder(std::string text) : text_(std::move(text)) {}
    // The root of the built tree (null for a text that is not an archive); every node with an
    // identifier is put into `map`; the factory is asked first for each identified node.
    UI_NodePtr Build(const drawbot::Supplier& supplier, NodeMap& map, const CustomNodeFactory& factory);

private:
    std::string text_;
};

}  // namespace qelvui::ui

namespace qelveve {

using qelvui::ui::UI_NodePtr;

class UI_EveDialog : public qelvui::ui::UI_Container {
public:
    explicit UI_EveDialog(std::string id) : UI_Container("dialog", std::move(id)) {}
    using PostClosedFunction = std::function<bool(int32_t response)>;
    void SetOnHandlePostClosedFnx(PostClosedFunction f) { postClosed_ = std::move(f); }
    // The dialog's own close operation (ends the modal run).
    void Close() { closed_ = true; }
    // The toolkit's close path (close box, Escape, …): the post-closed handler gets the response.
    void CloseByToolkit(int32_t response);
    bool IsClosed() const { return closed_; }
    std::u16string title;

private:
    PostClosedFunction postClosed_;
    bool closed_ = false;
};

// What runs the modal loop of a dialog in this headless toolkit: the test's script, given the
// dialog and its view. When it returns with the dialog still open, the toolkit closes it with
// response 0 (cancel). Without a driver a dialog closes at once that way.
class UI_Eve;
using ModalDriver = std::function<void(UI_Eve& dialog, UI_EveDialog& view)>;
void SetModalDriver(ModalDriver driver);

class UI_Eve {
public:
    UI_Eve(std::u16string name, const qelvui::drawbot::Supplier* supplier, qelvui::ui::UI_Node* parent);
    virtual ~UI_Eve();

    virtual void ConstructControls() {}
    virtual void Destruction() {}
    virtual void InstallCloseHandler() {}

    // Parses the layout, builds the view, calls the construction hook and the close-handler
    // hook, runs the dialog modally and returns once it has closed. A layout that cannot be
    // parsed, or a construction hook that raises, ends it without a modal run; the error is
    // kept (LastError).
    void ParseEveScript(std::istream& stream, bool);
    UI_EveDialog* GetView() const { return view_.get(); }
    UI_NodePtr GetUINodePtr(const std::string& id, bool deep) const;
    const qelvui::drawbot::Supplier* GetDrawSupplier() const { return supplier_; }
    qelvui::ui::UI_Node* GetParentNode() const { return parent_; }
    const std::u16string& Name() const { return name_; }
    const std::string& LastError() const { return error_; }
    bool RanModally() const { return ranModally_; }

private:
    std::u16string name_;
    const qelvui::drawbot::Supplier* supplier_;
    qelvui::ui::UI_Node* parent_;
    std::shared_ptr<UI_EveDialog> view_;
    std::string error_;
    bool ranModally_ = false;
};

}  // namespace qelveve
