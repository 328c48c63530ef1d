/*
 * Turns a small text language of nested nodes into a tree of controls with computed rectangles,
 * and runs a dialog built from it. The lexer hands the parser one token at a time, the parser
 * returns TextNodes, and BuildLaidOut creates the controls and places them from the leaves up.
 * Malformed text raises an exception: ParseEveScript stores its message in error_, while
 * UI_NodeBuilder::Build lets it reach the caller. The modal driver is shared by the dialogs and
 * guarded by a mutex.
 */
#include "outside/qelvui/Eve.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

#include "outside/mediahost/HostCore.h"
#include "outside/qelvui/Core.h"

namespace qelvui::text {

std::string TextNode::Prop(const std::string& key, const std::string& fallback) const {
    // The fallback covers a missing key only; a key present with an empty value returns the empty
    // string, which Num and Flag then treat as missing.
    auto it = props.find(key);
    return it == props.end() ? fallback : it->second;
}

namespace {

struct Token {
    enum Kind { Word, Id, String, Open, Close, End } kind;
    std::string text;
    int line;
};

class Lexer {
public:
    explicit Lexer(const std::string& text) : text_(text) {}
    Token Next() {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(uint8_t(text_[pos_]))) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < text_.size() && text_[pos_] == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
                // Goes round again because more blank space or another comment may follow; the
                // newline itself is left for the loop above, which counts it.
                continue;
            }
            break;
        }
        if (pos_ >= text_.size()) return {Token::End, {}, line_};
        const char c = text_[pos_];
        if (c == '{') return ++pos_, Token{Token::Open, "{", line_};
        if (c == '}') return ++pos_, Token{Token::Close, "}", line_};
        // Single quotes make an id, double quotes a string. Braced initialisers run in order, so a
        // token spanning several lines carries the line on which it ends.
        if (c == '\'' || c == '"') return {c == '\'' ? Token::Id : Token::String, Quoted(c), line_};
        std::string word;
        while (pos_ < text_.size() && !std::isspace(uint8_t(text_[pos_])) && text_[pos_] != '{' &&
               text_[pos_] != '}') {
            // A quoted value stays part of its word, so it may hold spaces and braces: text="a
            // {b}" becomes the single word text=a {b}. The word ends at the closing quote.
            if (text_[pos_] == '=' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                ++pos_;
                word += '=';
                word += Quoted('"');
                return {Token::Word, word, line_};
            }
            word += text_[pos_++];
        }
        return {Token::Word, word, line_};
    }
    int Line() const { return line_; }

private:
    std::string Quoted(char quote) {
        const int startLine = line_;
        ++pos_;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != quote) {
            // A backslash takes the next character as it stands, so \" gives a quote and \n gives
            // the letter n, not a newline.
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
            if (text_[pos_] == '\n') ++line_;
            out += text_[pos_++];
        }
        if (pos_ >= text_.size()) throw std::runtime_error("line " + std::to_string(startLine) + ": unclosed quote");
        ++pos_;
        return out;
    }
    // A reference, not a copy: the text has to outlive the lexer.
    const std::string& text_;
    size_t pos_ = 0;
    int line_ = 1;
};

class Parser {
public:
    explicit Parser(const std::string& text) : lex_(text) { Advance(); }
    // Reads nodes up to the end of the text or, when `nested`, up to the closing brace, which it
    // consumes. The caller has already consumed the opening one.
    std::vector<TextNode> Nodes(bool nested, int depth) {
        // Bounds the recursion, since each level of braces is one more call on the stack.
        if (depth > 64) Fail("nesting too deep");
        std::vector<TextNode> nodes;
        for (;;) {
            if (tok_.kind == Token::End) {
                if (nested) Fail("missing '}'");
                return nodes;
            }
            if (tok_.kind == Token::Close) {
                if (!nested) Fail("unexpected '}'");
                Advance();
                return nodes;
            }
            // The order within a node is fixed: kind, optional id, properties, optional block, as
            // in row 'r' spacing=4 { button 'ok' }. A word containing '=' at this point has no
            // node to belong to.
            if (tok_.kind != Token::Word || tok_.text.find('=') != std::string::npos) Fail("expected a node kind");
            TextNode node;
            node.kind = tok_.text;
            node.line = tok_.line;
            Advance();
            if (tok_.kind == Token::Id) {
                node.id = tok_.text;
                Advance();
            }
            while (tok_.kind == Token::Word && tok_.text.find('=') != std::string::npos) {
                const size_t eq = tok_.text.find('=');
                if (eq == 0) Fail("property without a name");
                // Splits at the first '=', so a=b=c gives the value b=c. When a name is repeated,
                // the last value stays.
                node.props[tok_.text.substr(0, eq)] = tok_.text.substr(eq + 1);
                Advance();
            }
            if (tok_.kind == Token::Open) {
                Advance();
                node.children = Nodes(true, depth + 1);
            }
            nodes.push_back(std::move(node));
        }
    }

private:
    void Advance() { tok_ = lex_.Next(); }
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("line " + std::to_string(tok_.line) + ": " + what);
    }
    Lexer lex_;
    Token tok_{Token::End, {}, 0};
};

}  // namespace

std::vector<TextNode> Parse(const std::string& text) { return Parser(text).Nodes(false, 0); }

}  // namespace qelvui::text

namespace qelvui::ui {
namespace {

using namespace qelvui::controls;
using text::TextNode;

float Num(const TextNode& n, const std::string& key, float fallback) {
    const std::string v = n.Prop(key);
    if (v.empty()) return fallback;
    try {
        // std::stof reads a leading number and ignores the rest, so 12px counts as 12; text with
        // no leading number, or one out of range, raises the error below.
        return std::stof(v);
    } catch (...) {
        throw std::runtime_error("line " + std::to_string(n.line) + ": " + key + " is not a number");
    }
}

bool Flag(const TextNode& n, const std::string& key, bool fallback) {
    const std::string v = n.Prop(key);
    // Exactly "true" counts as true; any other non-empty value, such as "1", is false even when
    // the fallback is true.
    return v.empty() ? fallback : v == "true";
}

// A size "WxH".
bool Size(const TextNode& n, const std::string& key, float& w, float& h) {
    const std::string v = n.Prop(key);
    const size_t x = v.find('x');
    // Without an 'x' this is not a size, and w and h keep the caller's values. LeafSize depends on
    // that for sliders and numbers, whose "min" is a plain number giving the range.
    if (v.empty() || x == std::string::npos) return false;
    try {
        w = std::stof(v.substr(0, x)), h = std::stof(v.substr(x + 1));
    } catch (...) {
        throw std::runtime_error("line " + std::to_string(n.line) + ": " + key + " is not a size");
    }
    return true;
}

// Archive texts may carry their key in parentheses.
std::u16string Text(const std::string& raw) {
    std::string t = raw;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    return qelvcore::config::Localizer::Localize(t);
}

// Makes the bare control; BuildLaidOut adds its rectangle and child nodes. The children of popup
// and radiogroup are the exception: they are read here as entries and never become nodes.
UI_NodePtr Make(const TextNode& n) {
    const std::string& k = n.kind;
    if (k == "dialog") {
        auto d = std::make_shared<qelveve::UI_EveDialog>(n.id);
        d->title = Text(n.Prop("name"));
        return d;
    }
    if (k == "row" || k == "column" || k == "divider") return std::make_shared<UI_Container>(k, n.id);
    if (k == "subview") return std::make_shared<UI_SubView>(n.id);
    if (k == "image") {
        auto c = std::make_shared<UI_StaticImage>(n.id);
        c->text = Text(n.Prop("text"));
        return c;
    }
    if (k == "text") {
        auto c = std::make_shared<UI_StaticText>(n.id);
        c->SetText(Text(n.Prop("text")));
        return c;
    }
    if (k == "popup") {
        auto c = std::make_shared<UI_Popup>(n.id);
        c->label = Text(n.Prop("label"));
        for (const TextNode& item : n.children) {
            if (item.kind != "item") throw std::runtime_error("line " + std::to_string(item.line) + ": not an item");
            c->AddItem(Text(item.Prop("text")));
        }
        // Set after the items are added, so the popup already holds its entries when the value
        // arrives.
        c->SetValue(int32_t(Num(n, "value", 0)));
        return c;
    }
    if (k == "slider" || k == "number") {
        std::shared_ptr<UI_NumberControl> c;
        if (k == "slider") c = std::make_shared<UI_SliderT>(n.id);
        else c = std::make_shared<UI_HotTextNumberT>(n.id);
        c->SetRange(Num(n, "min", 0), Num(n, "max", 1));
        c->SetValue(Num(n, "value", 0));
        return c;
    }
    if (k == "checkbox") {
        auto c = std::make_shared<UI_Checkbox>(n.id);
        c->text = Text(n.Prop("text"));
        return c;
    }
    if (k == "radiogroup") {
        auto c = std::make_shared<UI_RadioGroup>(n.id);
        for (size_t i = 0; i < n.children.size(); ++i) {
            const TextNode& b = n.children[i];
            if (b.kind != "radio") throw std::runtime_error("line " + std::to_string(b.line) + ": not a radio");
            c->buttons.push_back({b.id, Text(b.Prop("text"))});
            // The button is appended first, so index i already refers to an entry.
            if (Flag(b, "selected", false)) c->SetIndex(int32_t(i));
        }
        return c;
    }
    if (k == "button") {
        auto c = std::make_shared<UI_Button>(n.id);
        c->text = Text(n.Prop("text"));
        return c;
    }
    if (k == "picturebutton") {
        auto c = std::make_shared<UI_PictureButton>(n.id);
        c->tooltip = Text(n.Prop("tooltip"));
        return c;
    }
    if (k == "section") {
        auto c = std::make_shared<UI_SectionView>(n.id);
        c->headerText = Text(n.Prop("text"));
        // The default of 18 must match the one BuildLaidOut uses to place a section's children
        // below its header.
        c->SetHeaderHeight(Num(n, "header", 18));
        c->openable = Flag(n, "openable", true);
        c->SetOpened(Flag(n, "opened", true));
        return c;
    }
    throw std::runtime_error("line " + std::to_string(n.line) + ": unknown kind '" + k + "'");
}

// The natural size of a leaf.
void LeafSize(const TextNode& n, float& w, float& h) {
    const std::string& k = n.kind;
    w = 100, h = 20;
    if (k == "button") w = 90, h = 22;
    else if (k == "popup") w = 200, h = 22;
    else if (k == "slider") w = Num(n, "length", 150), h = 15;
    else if (k == "number") w = 60;
    else if (k == "checkbox") w = 200;
    else if (k == "picturebutton") w = 32, h = 32;
    else if (k == "divider") w = 2, h = 2;
    // Later settings win: the kind's default, then "min", then "width" and "height". A popup with
    // min=120x18 and width=300 ends up 300 by 18. For a leaf, "min" replaces the default size; for
    // a node with children it is a lower bound.
    Size(n, "min", w, h);
    w = Num(n, "width", w), h = Num(n, "height", h);
}

// Builds a node and its children, giving each child its rectangle; returns the node's size.
UI_NodePtr BuildLaidOut(const TextNode& n, NodeMap* map, const CustomNodeFactory& factory, float& w, float& h,
                        int depth) {
    if (depth > 64) throw std::runtime_error("nesting too deep");
    UI_NodePtr node;
    // The factory is asked first, and just for nodes with an id; when it returns null, Make builds
    // the standard control. Either way the node gets its properties and layout below.
    if (factory && !n.id.empty()) node = factory(Qbx::MakeString(n.id));
    if (!node) node = Make(n);
    for (const auto& [key, value] : n.props) node->properties.push_back({key, value});
    // These children were already consumed as entries; building them as nodes would fail with an
    // unknown kind.
    const bool leafChildren = n.kind == "popup" || n.kind == "radiogroup";
    if (n.children.empty() || leafChildren) {
        LeafSize(n, w, h);
        // Room for 20 per radio button, even above an explicit height: three buttons need at least
        // 60.
        if (n.kind == "radiogroup") h = std::max(h, 20.f * float(n.children.size()));
    } else {
        const bool across = n.kind == "row";
        const float spacing = Num(n, "spacing", n.kind == "dialog" ? 15 : 8);
        // Two 90 by 22 buttons in a dialog (margin 15, spacing 15) sit at y = 15 and y = 52. After
        // the loop y is 89; taking off the trailing spacing and adding the margin gives height 89,
        // and the width is 15 + 90 + 15 = 120.
        const float margin = n.kind == "dialog" ? 15 : 0;
        const float top = n.kind == "section" ? Num(n, "header", 18) + 4 : margin;
        float x = n.kind == "section" ? 4 : margin, y = top, extent = 0;
        for (size_t i = 0; i < n.children.size(); ++i) {
            float cw = 0, ch = 0;
            // The child is built before it is placed because its size is known only once its own
            // children are laid out. Its rectangle is relative to this node.
            UI_NodePtr child = BuildLaidOut(n.children[i], map, factory, cw, ch, depth + 1);
            child->UI_SetLocalRectF({x, y, cw, ch});
            node->ChildPushBack(child);
            if (across) x += cw + spacing, extent = std::max(extent, ch);
            else y += ch + spacing, extent = std::max(extent, cw);
        }
        if (across) w = x - spacing + margin, h = top + extent + margin;
        else w = x + extent + margin, h = y - spacing + margin + (n.kind == "section" ? 4 : 0);
        float mw = 0, mh = 0;
        if (Size(n, "min", mw, mh)) w = std::max(w, mw), h = std::max(h, mh);
        // An explicit width or height comes last and wins, even when it is smaller than the
        // content or "min".
        w = Num(n, "width", w), h = Num(n, "height", h);
    }
    // Children are entered before their parent, so when an id occurs twice the node finished later
    // replaces the earlier one.
    if (map && !n.id.empty()) (*map)[n.id] = node;
    return node;
}

}  // namespace

UI_NodePtr BuildNodes(const text::TextNode& node, NodeMap* map, const CustomNodeFactory& factory) {
    float w = 0, h = 0;
    UI_NodePtr root = BuildLaidOut(node, map, factory, w, h, 0);
    root->UI_SetLocalRectF({0, 0, w, h});
    return root;
}

UI_NodePtr UI_NodeBuilder::Build(const drawbot::Supplier&, NodeMap& map, const CustomNodeFactory& factory) {
    const std::vector<text::TextNode> nodes = text::Parse(text_);
    // An archive is two top-level nodes side by side: a header of kind "archive" marked
    // UINodeArchive=1, then the root of the tree. The root is not nested in the header.
    if (nodes.size() != 2 || nodes[0].kind != "archive" || nodes[0].Prop("UINodeArchive") != "1")
        throw std::runtime_error("not a node archive");
    return BuildNodes(nodes[1], &map, factory);
}

}  // namespace qelvui::ui

namespace qelveve {

namespace {
std::mutex g_driverLock;
ModalDriver& Driver() {
    static ModalDriver driver;
    return driver;
}
}  // namespace

void SetModalDriver(ModalDriver driver) {
    std::lock_guard<std::mutex> lock(g_driverLock);
    Driver() = std::move(driver);
}

void UI_EveDialog::CloseByToolkit(int32_t response) {
    // A dialog that is already closed ignores further closes, so the first response stands. The
    // callback runs before closed_ is set.
    if (closed_) return;
    if (postClosed_) postClosed_(response);
    closed_ = true;
}

UI_Eve::UI_Eve(std::u16string name, const qelvui::drawbot::Supplier* supplier, qelvui::ui::UI_Node* parent)
    : name_(std::move(name)), supplier_(supplier), parent_(parent) {}

UI_Eve::~UI_Eve() = default;

// Reads the layout, builds the dialog, runs it and closes it, all before returning. If reading or
// setup fails, error_ is set and the driver is not run.
void UI_Eve::ParseEveScript(std::istream& stream, bool) {
    std::stringstream buffer;
    buffer << stream.rdbuf();
    try {
        const auto nodes = qelvui::text::Parse(buffer.str());
        if (nodes.size() != 1 || nodes[0].kind != "dialog") throw std::runtime_error("a layout holds one dialog");
        // The cast holds because the kind was checked just above and no factory is passed, so Make
        // creates the UI_EveDialog. view_ has to be set before ConstructControls, since
        // GetUINodePtr finds nothing without it.
        view_ = std::static_pointer_cast<UI_EveDialog>(qelvui::ui::BuildNodes(nodes[0], nullptr, {}));
        ConstructControls();
        InstallCloseHandler();
    } catch (const std::exception& e) {
        error_ = e.what();
        return;
    }
    ModalDriver driver;
    {
        // The driver is copied under the lock and called after its release. Holding the
        // non-recursive mutex during the call would deadlock a driver that opens another dialog or
        // calls SetModalDriver.
        std::lock_guard<std::mutex> lock(g_driverLock);
        driver = Driver();
    }
    ranModally_ = true;
    if (driver) {
        try {
            driver(*this, *view_);
        } catch (const std::exception& e) {
            // A failing driver is noted but does not skip the close below.
            error_ = e.what();
        }
    }
    // Closes a dialog the driver left open; if it was already closed, this call changes nothing.
    view_->CloseByToolkit(0);
    qelvui::ui::UI_NodeManager::Get(true)->EndInputCapture(false);
}

UI_NodePtr UI_Eve::GetUINodePtr(const std::string& id, bool) const {
    return view_ ? view_->Find(id) : nullptr;
}

}  // namespace qelveve
