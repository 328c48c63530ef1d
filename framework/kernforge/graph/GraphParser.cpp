/*
 * Reads a graph document in one pass with a callback-driven XML engine and fills a Graph while the
 * elements go by. The constructor does all the work: it registers static handlers, feeds the text,
 * runs the checks that need the whole document and copies the diagnostics into the graph. Start
 * handlers dispatch on the element name, the element stack tells a handler its parent, and text is
 * gathered in a buffer until the end tag. Most problems are recorded as diagnostics and reading
 * goes on, so one read can report several. Names are looked up among what has been read so far, so
 * images and nodes have to come before the connections that use them.
 */
#include "framework/kernforge/graph/GraphParser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/kernforge/backend_utils/RequiredKernelMetadata.h"
#include "framework/kernforge/glintwork/TypeConverter.h"
#include "framework/kernforge/graph/Mol8ExpatHelper.h"
#include "framework/kernforge/utils/ParameterCreate.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

namespace Mol8 = Mol8ExpatHelper;

QorString qorString(const std::string& s) { return QorString(s.begin(), s.end()); }

// The first attribute of that name, or null when there is none. The pointer leads into the given
// vector and is good only as long as that vector lives unchanged.
const GraphParser::Attribute* findAttribute(const std::vector<GraphParser::Attribute>& attributes,
                                            const char* name) {
    for (const GraphParser::Attribute& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

// Cuts at the last colon because a namespace put before the name can hold colons itself:
// "a:b:node" gives "node". A name without a colon comes back whole.
std::string localName(const std::string& name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Tests only the beginning of the name, so whatever follows the namespace text does not matter
// here. A name shorter than the namespace compares unequal.
bool isGraphNamespace(const std::string& name) {
    return name.compare(0, std::strlen(kGraphNamespaceURI), kGraphNamespaceURI) == 0;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isListBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The leading decimal digits of a version attribute (an optional sign first), 0 when there are
// none. Values beyond the int range saturate instead of overflowing.
int32_t leadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // The cap of 2^32 is applied after every digit, so the next multiplication by ten stays far
    // inside 64 bits. "2.1" stops at the point and gives 2; "99999999999" is held at 4294967296
    // here and clamped to 2147483647 below.
    for (; i < text.size() && isDigit(text[i]); ++i) value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT64_C(1) << 32);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Reads one item of a typed metadata value; false when the item does not read.
bool readFloat(const std::string& item, float& out) {
    size_t i = 0;
    bool negative = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
    if (i == item.size()) return false;  // a sign alone, or nothing
    float value = 0.0f;
    float scale = 0.1f;
    bool point = false;
    for (; i < item.size(); ++i) {
        const char c = item[i];
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (isDigit(c)) {
            if (point) {
                // Each digit after the point weighs a tenth of the one before it, so the scale
                // shrinks after every use.
                value += static_cast<float>(c - '0') * scale;
                scale *= 0.1f;
            } else {
                value = value * 10.0f + static_cast<float>(c - '0');
            }
        } else {
            return false;
        }
    }
    out = negative ? -value : value;
    return true;
}

bool readInt(const std::string& item, int& out) {
    size_t i = 0;
    bool negative = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
    if (i == item.size()) return false;
    int64_t value = 0;
    for (; i < item.size(); ++i) {
        if (!isDigit(item[i])) return false;
        value = value * 10 + (item[i] - '0');
        // Digits beyond the 32-bit range do not read.
        if (value > INT64_C(2147483648)) return false;
    }
    if (negative) value = -value;
    // The loop lets 2147483648 through because it is the size of the smallest int. With a minus
    // sign it reads as -2147483648; without one it is rejected here.
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int>(value);
    return true;
}

// Only the exact lower-case words read; "True", "1" and "0" do not.
bool readBool(const std::string& item, bool& out) {
    if (item == "true") return out = true, true;
    if (item == "false") return out = false, true;
    return false;
}

// Splits a value text into its items at ','; false when an item is empty (a list ending in a
// separator, two separators in a row, or nothing at all). Blanks, tabs and line feeds around
// an item are dropped.
bool splitItems(const std::string& text, std::vector<std::string>& items) {
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        size_t b = start, e = end;
        while (b < e && isListBlank(text[b])) ++b;
        while (e > b && isListBlank(text[e - 1])) --e;
        if (b == e) return false;
        items.push_back(text.substr(b, e - b));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

template <typename T, typename Read>
bool readItems(const std::vector<std::string>& items, Read read, QorVector<T>& values) {
    // Stops at the first item that does not read; values then holds only the items before it and
    // is not to be used.
    for (const std::string& item : items) {
        T v{};
        if (!read(item, v)) return false;
        values.push_back(v);
    }
    return true;
}

// Widens a single value to `count` elements; false when the count does not fit otherwise.
template <typename T>
bool fitCount(QorVector<T>& values, size_t count) {
    if (values.size() == 1) values.assign(count, values[0]);
    // For a count of 3, one value has become three by now and three pass as they are, while two
    // fail.
    return values.size() == count;
}

// Ends compare equal when they are of the same kind and their names (image, or node id and
// selection) are equal; the separators cannot occur in a kind mark.
std::string locationKey(const LocationInfo& l) {
    if (l.isImage()) return "I" + l.image();
    // The length of the node id keeps different splits of the same letters apart: node "ab" with
    // selection "c" gives "N2:abc", node "a" with selection "bc" gives "N1:abc".
    return "N" + std::to_string(l.node().size()) + ":" + l.node() + l.selection();
}

// The metadata names whose value has to have the type of the parameter they describe; other names
// may carry a value of another type.
bool isMetadataCheckedName(const std::string& name) {
    return name == "minValue" || name == "maxValue" || name == "defaultValue";
}

}  // namespace

// The graph exists before the first callback runs, since the handlers write straight into its
// private members.
GraphParser::GraphParser(const std::string& text) : pGraph_(makeGraph()) {
    Mol8::Mol8Initializer molInitializer;
    QOR_CHECK(molInitializer.pParser() != nullptr, "molInitializer.pParser()");
    parser_ = molInitializer.pParser();

    // The engine hands this pointer back to each static handler, which casts it to GraphParser to
    // reach the object.
    Mol8::call<Mol8SetUserDataProc>(Mol8Expat::SetUserDataEntry, parser_, static_cast<void*>(this));
    Mol8::call<Mol8SetBaseProc>(Mol8Expat::SetBaseEntry, parser_, "basicXML");
    Mol8::call<Mol8SetElementHandlerProc>(Mol8Expat::SetElementHandlerEntry, parser_,
                                          &GraphParser::staticStartElementHandler,
                                          &GraphParser::staticEndElementHandler);
    Mol8::call<Mol8SetProcessingInstructionHandlerProc>(Mol8Expat::SetProcessingInstructionHandlerEntry, parser_,
                                                        &GraphParser::staticProcessingInstructionHandler);
    Mol8::call<Mol8SetCommentHandlerProc>(Mol8Expat::SetCommentHandlerEntry, parser_,
                                          &GraphParser::staticCommentHandler);
    Mol8::call<Mol8SetCharacterDataHandlerProc>(Mol8Expat::SetCharacterDataHandlerEntry, parser_,
                                                &GraphParser::staticCharacterDataHandler);

    // One call for the whole text; a text longer than the engine's int length goes in pieces,
    // the last with the final flag.
    size_t offset = 0;
    bool parsed = true;
    // The body runs at least once, so an empty text still reaches the engine with the final flag
    // and gets its verdict. A text of 3000000000 bytes goes as pieces of 2147483647 and 852516353
    // bytes.
    do {
        const size_t piece = std::min<size_t>(text.size() - offset, INT_MAX);
        const bool last = offset + piece == text.size();
        parsed = Mol8::call<Mol8ParseProc>(Mol8Expat::ParseEntry, parser_, text.data() + offset,
                                           static_cast<int>(piece), last ? 1 : 0) != 0;
        offset += piece;
        // An exception caught in a handler is thrown again only here, once the engine's own call
        // has returned. It comes before the test of parsed, so it takes precedence over an XML
        // error.
        if (pending_) std::rethrow_exception(pending_);
    } while (parsed && offset < text.size());
    // Has to run while the engine still holds the state of the failed parse, as the position and
    // error code are asked from it.
    if (!parsed) addXmlDiagnostic(text);

    // These checks run even when the XML broke off early, so a malformed document can list them
    // after its XML error. They concern the whole document and not one place.
    checkRequiredKernelMetadata(pGraph_->graphInterface_.graphMetadata_, errorsAndWarnings_);
    if (pGraph_->graphInterface_.outputImages_.size() != 1)
        errorsAndWarnings_.emplace_back(0, 0, "Graph must have exactly one output image", kInfoError);
    // Copied last, after every check has added its entries: Graph::isValid() looks only at the
    // graph's own list, and an error added later would not make the graph invalid.
    pGraph_->errorsAndWarnings_ = errorsAndWarnings_;

    // From here on the engine must not be asked for a line or an error code, so currentLine(),
    // error() and addXmlDiagnostic() belong before this point.
    molInitializer.release();
    parser_ = nullptr;
}

GraphParser::~GraphParser() = default;

// ---- engine callbacks

void GraphParser::staticStartElementHandler(void* userData, const char* name, const char** attributes) {
    auto* self = static_cast<GraphParser*>(userData);
    if (self->pending_) return;
    try {
        self->startElementHandler(name, attributes);
    } catch (...) {
        self->pending_ = std::current_exception();
    }
}

void GraphParser::staticEndElementHandler(void* userData, const char* name) {
    auto* self = static_cast<GraphParser*>(userData);
    if (self->pending_) return;
    try {
        self->endElementHandler(name);
    } catch (...) {
        self->pending_ = std::current_exception();
    }
}

void GraphParser::staticCharacterDataHandler(void* userData, const char* text, int length) {
    auto* self = static_cast<GraphParser*>(userData);
    if (self->pending_) return;
    try {
        self->characterDataHandler(text, length);
    } catch (...) {
        self->pending_ = std::current_exception();
    }
}

// No try block is needed for comments and processing instructions, because the members called here
// have empty bodies.
void GraphParser::staticCommentHandler(void* userData, const char* text) {
    static_cast<GraphParser*>(userData)->commentHandler(text);
}

void GraphParser::staticProcessingInstructionHandler(void* userData, const char* target, const char* data) {
    static_cast<GraphParser*>(userData)->processingInstructionHandler(target, data);
}

void GraphParser::commentHandler(const char*) {}
void GraphParser::processingInstructionHandler(const char*, const char*) {}

void GraphParser::startElementHandler(const char* name, const char** rawAttributes) {
    const std::string element(name != nullptr ? name : "");
    const std::string local = localName(element);
    // Elements outside the graph namespace are passed over without touching the stack, and
    // endElementHandler skips them by the same test, so pushes and pops stay paired. Their
    // children are still examined, with the nearest graph element above them as parent. A "graph"
    // element outside the namespace gets its own message.
    if (!isGraphNamespace(element)) {
        if (local == "graph") error("The graph must be in the Glintwork namespace", "graph");
        return;
    }
    const Attributes attributes = createAttributeVector(rawAttributes);
    // Pushed before the dispatch, and for unrecognized elements too: the handlers find their own
    // element on top of the stack and the parent one below it.
    elementStack_.push_back(local);
    if (local == "graph") startGraphHandler(attributes);
    else if (local == "parameter") startParameterHandler(attributes);
    else if (local == "inputImage") startImageHandler(attributes, INPUT_IMAGE);
    else if (local == "outputImage") startImageHandler(attributes, OUTPUT_IMAGE);
    else if (local == "kernel") startEmbeddedKernelHandler();
    else if (local == "node") startNodeHandler(attributes);
    else if (local == "evaluateParameters") startEvaluateParametersHandler();
    else if (local == "connect") startConnectHandler(attributes);
    else if (local == "metadata") startMetadataHandler(attributes);
    else error("Element not recognized", local);
}

void GraphParser::endElementHandler(const char* name) {
    const std::string element(name != nullptr ? name : "");
    if (!isGraphNamespace(element)) return;
    const std::string local = localName(element);
    if (local == "kernel") endEmbeddedKernelHandler();
    else if (local == "node") endNodeHandler();
    else if (local == "evaluateParameters") endEvaluateParametersHandler();
    else if (local == "graph") endGraphHandler();
    // Popped after the end handlers have run, so they still see their own element on the stack.
    if (!elementStack_.empty()) elementStack_.pop_back();
}

void GraphParser::characterDataHandler(const char* text, int length) {
    // The engine may deliver one text in several pieces. The line is taken from the first piece
    // only, which marks where the kernel or function text begins; later pieces are just appended.
    if (collecting_) {
        recordedLine_ = currentLine();
        collecting_ = false;
    }
    // Text between other elements lands in the buffer as well. It does no harm to a kernel or
    // function text, because their start handlers clear the buffer.
    if (text != nullptr && length > 0) characterBuffer_.append(text, static_cast<size_t>(length));
}

GraphParser::Attributes GraphParser::createAttributeVector(const char** attributes) {
    Attributes result;
    // The engine passes names and values alternately in one array ended by a null pointer, hence
    // the step of two.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2)
        result.push_back({a[0], a[1]});
    return result;
}

// ---- element handlers

void GraphParser::startGraphHandler(const Attributes& attributes) {
    const Attribute* name = findAttribute(attributes, "name");
    if (name == nullptr) return error("graph must have a name");
    pGraph_->graphInterface_.name_ = name->value;
}

// Images can be judged unconnected only now, when the connections inside the graph element have
// been read.
void GraphParser::endGraphHandler() { checkImageConnections(); }

void GraphParser::startImageHandler(const Attributes& attributes, ImageType imageType) {
    const Attribute* type = findAttribute(attributes, "type");
    const Attribute* name = findAttribute(attributes, "name");
    if (type == nullptr) return error("parameter must have a type");
    if (name == nullptr) return error("parameter must have a name");
    static const char* const kImageTypes[] = {"image1", "image2", "image3", "image4"};
    int32_t channels = 0;
    for (int32_t i = 0; i < 4; ++i)
        if (type->value == kImageTypes[i]) channels = i + 1;
    // The channel count doubles as the match result: "image3" gives 3, and 0 is left when no type
    // name matched.
    if (channels == 0) return error("type is invalid", type->value);
    // Input and output images share one set of names, because a connection names an image without
    // saying which kind it is in its key.
    if (graphHasImage(name->value)) return error("graph already has an image of this name", name->value);
    GraphInterface& gi = pGraph_->graphInterface_;
    if (imageType == INPUT_IMAGE) {
        gi.inputImages_.emplace_back(name->value, channels);
        // Only input images get an entry in the declaration order list.
        gi.orderedImageParameters_.push_back(name->value);
        inputImageNames_.insert(name->value);
    } else {
        gi.outputImages_.emplace_back(name->value, channels);
        outputImageNames_.insert(name->value);
    }
}

void GraphParser::startParameterHandler(const Attributes& attributes) {
    const Attribute* type = findAttribute(attributes, "type");
    if (type == nullptr) return error("parameter must have a type");
    const Attribute* name = findAttribute(attributes, "name");
    if (name == nullptr) return error("parameter must have a name");
    // The type name is tested before it is converted; a parameter with an unknown type is reported
    // and not recorded.
    if (!GlintworkType::isValidType(type->value)) return error("type is invalid", type->value);
    GraphInterface& gi = pGraph_->graphInterface_;
    gi.parameters_.emplace_back(name->value, GlintworkType::type(type->value), ParserMetadataEntries());
    gi.orderedParameters_.push_back(name->value);
}

void GraphParser::startMetadataHandler(const Attributes& attributes) {
    // The metadata element itself is on top of the stack, so its parent is the second from the
    // top. With fewer than two elements the owner is empty and the test below reports it.
    const std::string owner = elementStack_.size() >= 2 ? elementStack_[elementStack_.size() - 2] : std::string();
    if (owner != "parameter" && owner != "graph") return error("metadata must be inside a parameter or graph");
    const Attribute* value = findAttribute(attributes, "value");
    if (value == nullptr) return error("metadata must have a value");
    const Attribute* name = findAttribute(attributes, "name");
    if (name == nullptr) return error("metadata must have a name");
    const Attribute* type = findAttribute(attributes, "type");
    std::shared_ptr<Tidewire::ParameterBase> parameter;
    // Without a type attribute the value is kept as a string, just as written; with one, the text
    // is parsed to that type.
    if (type == nullptr) parameter = Tidewire::Parameter<QorString>::create(qorString(value->value), qorString(name->value));
    else parameter = getParameter(name->value, type->value, value->value);
    // getParameter has already recorded the reason for a null result, so the entry is dropped
    // without a second message.
    if (!parameter) return;
    GraphInterface& gi = pGraph_->graphInterface_;
    if (owner == "parameter") {
        // No parameter has been recorded when, for example, the first one was refused for its
        // type.
        if (gi.parameters_.empty()) return;
        NameTypeMetadata& last = gi.parameters_.back();
        checkParameterMetadata(last, name->value, parameter);
        // The entries are copied, extended and put back in a rebuilt NameTypeMetadata, so they
        // keep document order. This also happens after a type mismatch, which only records an
        // error.
        ParserMetadataEntries entries = last.metadata();
        entries.emplace_back(parameter);
        last = NameTypeMetadata(last.name(), last.type(), std::move(entries));
    } else {
        gi.graphMetadata_.emplace_back(parameter);
    }
}

void GraphParser::checkParameterMetadata(const NameTypeMetadata& parameter, const std::string& metadataName,
                                         const std::shared_ptr<Tidewire::ParameterBase>& value) {
    if (!isMetadataCheckedName(metadataName)) return;
    const GlintworkType& type = parameter.type();
    // A metadata value is always of a value type or a string, so it never matches a graph
    // parameter of an image or region type.
    const bool valueType = !type.isArray() && type.basicType() <= GlintworkType::Float4x4;
    // valueTypeMatches throws for image and region types and does not look at arrayness, so
    // valueType has to be tested first. A float "minValue" on an int parameter is reported here,
    // and so is one without a type, since it is a string.
    if (!valueType || !TypeConverter::valueTypeMatches(type, value))
        error("type of metadata does not match type of parameter", metadataName);
}

void GraphParser::startEmbeddedKernelHandler() {
    // Tells characterDataHandler to note the line of the next text it gets.
    collecting_ = true;
    characterBuffer_.clear();
}

void GraphParser::endEmbeddedKernelHandler() {
    pGraph_->embeddedKernelVector_.emplace_back(characterBuffer_, recordedLine_);
    characterBuffer_.clear();
}

void GraphParser::startNodeHandler(const Attributes& attributes) {
    const Attribute* id = findAttribute(attributes, "id");
    if (id == nullptr) return error("node must have an id");
    // isValidName records its own message. As on the other early returns, currentNode_ stays
    // empty, and the end handlers then leave the node out.
    if (!isValidName(id->value)) return;
    const Attribute* name = findAttribute(attributes, "name");
    if (name != nullptr && !isValidName(name->value)) return error("invalid IDENTIFIER", name->value);
    // Missing attributes are recorded as errors in there, but the node is still created, so that
    // connections to it do not add "Node not found" messages.
    const Tidewire::NodeMetaData metaData = getNodeMetaData(attributes);
    currentNode_ = std::make_shared<NodeInfo>(id->value, metaData, currentLine());
}

void GraphParser::endNodeHandler() {
    if (currentNode_) {
        pGraph_->nodeVector_.push_back(*currentNode_);
        // The id becomes known only when the node element ends. A connection placed before the
        // node in the document is therefore reported as "Node not found".
        nodeIds_.insert(currentNode_->id());
    }
    currentNode_.reset();
}

void GraphParser::startEvaluateParametersHandler() {
    if (elementStack_.size() < 2 || elementStack_[elementStack_.size() - 2] != "node")
        return error("evaluateParameters must be inside a node");
    collecting_ = true;
    characterBuffer_.clear();
}

void GraphParser::endEvaluateParametersHandler() {
    // Empty when the enclosing node was refused; the function text is then discarded with it.
    if (currentNode_) {
        currentNode_->setEvaluateParametersFunction(characterBuffer_, recordedLine_);
        // A text of nothing but spaces and line feeds, or no text at all, counts as blank.
        if (characterBuffer_.find_last_not_of(" \n") == std::string::npos)
            error("evaluateParameters function is blank", "evaluateParameters");
    }
    characterBuffer_.clear();
}

void GraphParser::startConnectHandler(const Attributes& attributes) {
    // Both ends are parsed before either is tested, so mistakes in the two are reported together.
    const LocationInfo from = parseLocation(attributes, "fromImage", "fromNode", "fromOutput", true);
    const LocationInfo to = parseLocation(attributes, "toImage", "toNode", "toInput", false);
    const int32_t line = currentLine();
    if (!from.isValid() || !to.isValid()) return;
    // Has to come before the key is inserted below, or each connection would be found as its own
    // duplicate. A connection with an error is still recorded, and the error makes the graph
    // invalid.
    checkConnection(from, to);
    pGraph_->connectionVector_.emplace_back(from, to, line);
    connectionKeys_.insert({locationKey(from), locationKey(to)});
}

// ---- checks

LocationInfo GraphParser::parseLocation(const Attributes& attributes, const std::string& imageName,
                                        const std::string& nodeName, const std::string& selectionName,
                                        bool fromEnd) {
    if (const Attribute* image = findAttribute(attributes, imageName.c_str())) {
        if (image->value.empty()) {
            error("The fromImage attribute to connect cannot be an empty string", imageName);
            return LocationInfo();
        }
        // A connection starts at an input image and ends at an output image, so the end decides
        // which set of names is searched.
        if (!checkImageExists(image->value, fromEnd ? INPUT_IMAGE : OUTPUT_IMAGE))
            error("Image not found", image->value);
        return LocationInfo(image->value);
    }
    const Attribute* node = findAttribute(attributes, nodeName.c_str());
    const Attribute* selection = findAttribute(attributes, selectionName.c_str());
    if (node == nullptr) {
        error("missing attribute in connect", nodeName);
        return LocationInfo();
    }
    if (selection == nullptr) {
        error("missing attribute in connect", selectionName);
        return LocationInfo();
    }
    if (node->value.empty()) {
        error("The fromNode attribute to connect cannot be an empty string", nodeName);
        return LocationInfo();
    }
    if (selection->value.empty()) {
        error("The fromOutput attribute to connect cannot be an empty string", selectionName);
        return LocationInfo();
    }
    if (!checkNodeExists(node->value)) error("Node not found", node->value);
    return LocationInfo(node->value, selection->value);
}

void GraphParser::checkConnection(const LocationInfo& from, const LocationInfo& to) {
    // Returns before the images are marked as connected, so a pair joined only in this way is also
    // reported by checkImageConnections.
    if (from.isImage() && to.isImage())
        return error("connection is not supported in version 1.0", from.image() + "->" + to.image());
    if (isDuplicateConnection(from, to)) {
        const std::string& a = from.isImage() ? from.image() : from.node();
        const std::string& b = to.isImage() ? to.image() : to.node();
        error("no duplicate connections allowed in graph", "from " + a + " to " + b);
    }
    if (!from.isImage() && !to.isImage() && from.node() == to.node()) error("no self-loop allowed in graph", from.node());
    if (to.isImage()) {
        connectedOutputSet_.insert(to.image());
        // The first node connected to an output image becomes the output node, and later
        // connections to an output image have to come from it. With a -> out followed by b -> out,
        // b is reported; another output of a passes this test.
        if (outputNode_.empty()) outputNode_ = from.node();
        else if (outputNode_ != from.node()) error("multiple output nodes are not allowed in graph", from.node());
    }
    if (from.isImage()) {
        connectedInputSet_.insert(from.image());
    }
}

bool GraphParser::isDuplicateConnection(const LocationInfo& from, const LocationInfo& to) const {
    // Both ends have to agree, including the selections: two connections between the same nodes
    // but with different inputs are not duplicates.
    return connectionKeys_.count({locationKey(from), locationKey(to)}) != 0;
}

bool GraphParser::checkNodeExists(const std::string& id) const { return nodeIds_.count(id) != 0; }

bool GraphParser::checkImageExists(const std::string& name, ImageType type) const {
    return (type == INPUT_IMAGE ? inputImageNames_ : outputImageNames_).count(name) != 0;
}

bool GraphParser::graphHasImage(const std::string& name) const {
    return checkImageExists(name, INPUT_IMAGE) || checkImageExists(name, OUTPUT_IMAGE);
}

// Used for node ids and node names: a letter or underscore first, then letters, digits and
// underscores, ASCII only. "_a1" passes; "1a" and "a-b" are reported, each with the first rule it
// breaks.
bool GraphParser::isValidName(const std::string& text) {
    if (text.empty() || !(isAsciiLetter(text[0]) || text[0] == '_')) {
        error("node id can only start with letters, or underscores", text);
        return false;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (!(isAsciiLetter(text[i]) || isDigit(text[i]) || text[i] == '_')) {
            error("only letters, numbers, and underscores are allowed in node id", text);
            return false;
        }
    }
    return true;
}

Tidewire::NodeMetaData GraphParser::getNodeMetaData(const Attributes& attributes) {
    // Passing null for the message marks an attribute as optional. A missing attribute gives an
    // empty string either way.
    auto value = [&](const char* key, const char* missing) {
        const Attribute* a = findAttribute(attributes, key);
        if (a == nullptr && missing != nullptr) error(missing);
        return a != nullptr ? qorString(a->value) : QorString();
    };
    const QorString name = value("name", "node must have a name");
    const QorString nameSpace = value("namespace", "node must have a namespace");
    const QorString vendor = value("vendor", "node must have a vendor");
    const Attribute* version = findAttribute(attributes, "version");
    // Description and clientID are read only when there is a version; without it they are left out
    // even if the element has them.
    if (version == nullptr) return Tidewire::NodeMetaData(name, nameSpace, vendor);
    return Tidewire::NodeMetaData(name, nameSpace, vendor, static_cast<uint32_t>(leadingInteger(version->value)),
                                  value("description", nullptr), value("clientID", nullptr));
}

std::shared_ptr<Tidewire::ParameterBase> GraphParser::getParameter(const std::string& name,
                                                                   const std::string& typeName,
                                                                   const std::string& valueText) {
    if (!GlintworkType::isValidType(typeName)) return error("type is invalid", typeName), nullptr;
    const GlintworkType type = GlintworkType::type(typeName);
    // Relies on the order of the enumeration: value types run up to Float4x4, and image and region
    // types lie beyond it. Arrays are refused too, so the count below is that of a single value.
    if (type.isArray() || type.basicType() > GlintworkType::Float4x4) return error("type is invalid", typeName), nullptr;

    std::vector<std::string> items;
    const bool listed = splitItems(valueText, items);
    // The count comes from the type, and the scalar type picks the reader. A float3 with "1, 2, 3"
    // is taken as it stands, "0.5" is widened to three equal values, and "1, 2" gives "incorrect
    // number of values".
    const size_t count = static_cast<size_t>(type.nElements());
    const GlintworkType::BasicType scalar = GlintworkType::getVectorType(type.basicType(), 1);
    if (scalar == GlintworkType::Float) {
        QorVector<float> values;
        if (!listed || !readItems(items, readFloat, values)) return error("incorrect values", valueText), nullptr;
        if (!fitCount(values, count)) return error("incorrect number of values", valueText), nullptr;
        // The float case also passes the type, because the count alone is ambiguous: four floats
        // can be a float4 or a float2x2.
        return ParameterCreate::constructFloat(values, name, type);
    }
    if (scalar == GlintworkType::Int) {
        QorVector<int> values;
        if (!listed || !readItems(items, readInt, values)) return error("incorrect values", valueText), nullptr;
        if (!fitCount(values, count)) return error("incorrect number of values", valueText), nullptr;
        return ParameterCreate::constructInt(values, name);
    }
    // Only bool is left, since the type was limited to value types above and float and int have
    // returned.
    QorVector<bool> values;
    if (!listed || !readItems<bool>(items, readBool, values)) return error("incorrect values", valueText), nullptr;
    if (!fitCount(values, count)) return error("incorrect number of values", valueText), nullptr;
    return ParameterCreate::constructBool(values, name);
}

void GraphParser::checkImageConnections() {
    const GraphInterface& gi = pGraph_->graphInterface_;
    auto report = [&](const std::vector<ImageInfo>& images, const std::set<std::string>& connected) {
        for (const ImageInfo& image : images)
            if (connected.count(image.name) == 0)
                errorsAndWarnings_.emplace_back(0, 0, "image '" + image.name + "' is not connected", kInfoError);
    };
    report(gi.inputImages_, connectedInputSet_);
    report(gi.outputImages_, connectedOutputSet_);
}

// ---- diagnostics

int32_t GraphParser::currentLine() const {
    // Asks the engine for its present position, so it gives the line of the element or text being
    // handled and needs a live parser_.
    const unsigned long line =
        Mol8::call<Mol8GetCurrentLineNumberProc>(Mol8Expat::GetCurrentLineNumberEntry, parser_);
    return static_cast<int32_t>(std::min<unsigned long>(line, INT32_MAX));
}

void GraphParser::error(const std::string& message, const std::string& token) {
    // The token stands in quotes before the message, as in "'image7' : type is invalid". The
    // overload without a token leaves the quotes empty.
    errorsAndWarnings_.emplace_back(0, currentLine(), "'" + token + "' : " + message, kInfoError);
}

void GraphParser::error(const std::string& message) { error(message, std::string()); }

// Records why the engine stopped. The token is the rest of the line from the error position,
// without its line feed. It stays empty when the engine gives no position or one at or behind the
// end of the text.
void GraphParser::addXmlDiagnostic(const std::string& text) {
    const long index = Mol8::call<Mol8GetCurrentByteIndexProc>(Mol8Expat::GetCurrentByteIndexEntry, parser_);
    std::string token;
    if (index >= 0 && static_cast<unsigned long>(index) < text.size()) {
        const size_t start = static_cast<size_t>(index);
        const size_t end = text.find('\n', start);
        token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    const int code = Mol8::call<Mol8GetErrorCodeProc>(Mol8Expat::GetErrorCodeEntry, parser_);
    const char* message = Mol8::call<Mol8ErrorStringProc>(Mol8Expat::ErrorStringEntry, code);
    // The engine may have no text for a code; the null is replaced because it cannot be appended
    // to a string.
    errorsAndWarnings_.emplace_back(0, currentLine(), "'" + token + "' : " + (message != nullptr ? message : ""),
                                    kInfoError);
}

}  // namespace Qor::Kernforge
