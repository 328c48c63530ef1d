/*
 * Turns one kernel, a graph text or a ready graph into a connected image pipeline and drives it.
 * Construction makes the controller and bedding, then parameters, image adapters and nodes, then
 * the connections, and last plants the tree at the single output adapter. To run, a caller sets
 * parameters, then calls propagateDODs, propagateROIs and processFrame in that order; state_
 * records the progress and the later steps check it. Parameter values wait in parameters_ until
 * propagateDODs brings them into the nodes. Diagnostics gather in errorsAndWarnings_, and
 * STATE_CONSTRUCTION_ERROR, once set, stays and blocks running.
 */
#include "framework/sievelet/facade/QuentaGFacade.h"

#include <cstring>
#include <sstream>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeRuntime.h"
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"
#include "framework/kernforge/general_purpose/GeneralPurposeParseTree.h"
#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/kernforge/utils/ParameterCreate.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/sievelet/cinderwave/CwImageInputAdapter.h"
#include "framework/sievelet/cinderwave/CwImageOutputAdapter.h"
#include "framework/sievelet/facade/GraphAnalyzer.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/glintwork/GlintworkLibrarian.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace {

const char* const kSource = "QuentaGFacade";

// The do/while makes the check a single statement, so it can stand in an unbraced if/else.
// __LINE__ expands where the macro is used, so the exception carries the line of the failed check.
#define FACADE_CHECK(cond, text)                                                 \
    do {                                                                         \
        if (!(cond)) throw InternalException(kSource, __LINE__, (text));         \
    } while (false)

using Kernforge::ErrorWarningInfo;

// Gives the key under which a kernel is filed in kernels_ and named by its node. The fallback uses
// version 1 with empty namespace and vendor, so a node has to ask for the kernel in those terms to
// find it.
std::unique_ptr<Tidewire::NodeMetaData, QorDeleter> metaDataOf(const std::shared_ptr<Kernforge::Kernel>& kernel) {
    std::unique_ptr<Tidewire::NodeMetaData, QorDeleter> meta(Sievelet::GlintworkLibrarian::GetMetaDataFromKernel(kernel));
    // A kernel whose block names no key is taken under its name alone.
    if (!meta) {
        const QorString name(kernel->name().c_str());
        meta.reset(QOR_NEW Tidewire::NodeMetaData(name, QorString(), QorString(), 1, QorString(), QorString()));
    }
    return meta;
}

// Recognises the two kinds by parameter type, not by name. addNode uses it in both of its
// parameter loops, which must skip the same parameters so that the declared outputs of the
// evaluate-parameters text match the clones kept in the FacadeNode.
bool isRegionOrPrecision(const Tidewire::ParameterBase& parameter) {
    return dynamic_cast<const Tidewire::Parameter<ImageFilter::teOutputPrecisionHint>*>(&parameter) != nullptr ||
           dynamic_cast<const Tidewire::Parameter<PositionExtentInWorldSpace>*>(&parameter) != nullptr;
}

// Node "blur" with parameter "sigma" gives "blur::sigma"; an empty id gives "sigma".
// runEvaluateParameters strips the same prefix again, so both must use the same separator.
std::string qualified(const std::string& id, const QorString& name) {
    const std::string plain(name.c_str(), name.size());
    return id.empty() ? plain : id + "::" + plain;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

void QuentaGFacade::start(const OGL::Context* context) { createControllerAndBedding(context); }

// Builds the smallest pipeline: one node named after the kernel, with an adapter for each of its
// images. A kernel Blur with input src and output dst yields the connections src to Blur::src and
// Blur::dst to dst. pGraph_ stays null, which is how the queries below tell this case from a
// graph-built facade, and GraphAnalyzer is not run.
QuentaGFacade::QuentaGFacade(std::shared_ptr<Kernforge::Kernel> kernel, const OGL::Context* context,
                             teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode)
    : mode_(mode), inputAdapterMode_(inputMode), outputAdapterMode_(outputMode) {
    OGL::ScopedContextWrapper guard;
    start(context);
    if (!kernel || !kernel->isValid()) throw ParameterException(kSource, __LINE__, "kernel->isValid()");
    const auto meta = metaDataOf(kernel);
    const std::string k = kernel->name();
    const Kernforge::KernelInterface& ki = kernel->kernelInterface();
    for (const auto& [name, parameter] : ki.parameterMap()) addParameter(parameter);
    // Connections are collected first and made later, because connectNodes looks up both ends and
    // the kernel's node does not exist until addNode has run.
    std::vector<Kernforge::ConnectionInfo> connections;
    for (const auto& [name, image] : ki.inputMap()) {
        addInputAdapterNode(Kernforge::ImageInfo(name, image.nChannels()));
        connections.emplace_back(Kernforge::LocationInfo(name), Kernforge::LocationInfo(k, name), 0);
    }
    for (const auto& [name, image] : ki.outputMap()) {
        addOutputAdapterNode(Kernforge::ImageInfo(name, image.nChannels()));
        connections.emplace_back(Kernforge::LocationInfo(k, name), Kernforge::LocationInfo(name), 0);
    }
    // Must come before addNode, whose kernelFind looks here first; without the entry the node
    // would be sought in the library.
    kernels_[*meta] = kernel;
    addNode(Kernforge::NodeInfo(k, *meta, 0));
    for (const Kernforge::ConnectionInfo& c : connections) connectNodes(c);
    plant();
    if (state_ != STATE_CONSTRUCTION_ERROR) setState(0);
}

// Each stage runs only if the one before left no construction error. A text that does not compile
// therefore still yields an object, in STATE_CONSTRUCTION_ERROR and with the messages in
// errorsAndWarnings_, while failed FACADE_CHECKs still throw.
QuentaGFacade::QuentaGFacade(const std::string& graphText, const OGL::Context* context, teGraphFacadeMode mode,
                             teInputAdapterMode inputMode, teOutputAdapterMode outputMode)
    : graphString_(graphText),
      mode_(mode),
      inputAdapterMode_(inputMode),
      outputAdapterMode_(outputMode) {
    OGL::ScopedContextWrapper guard;
    start(context);
    compileGlintwork();
    if (state_ != STATE_CONSTRUCTION_ERROR) buildPipeline();
    if (state_ != STATE_CONSTRUCTION_ERROR) runGraphChecks();
}

QuentaGFacade::QuentaGFacade(std::shared_ptr<Kernforge::Graph> graph, const OGL::Context* context,
                             teGraphFacadeMode mode, teInputAdapterMode inputMode, teOutputAdapterMode outputMode)
    : mode_(mode), inputAdapterMode_(inputMode), outputAdapterMode_(outputMode) {
    // A null or invalid graph is refused before a controller or context is made. Here the caller
    // gets an exception, whereas the text constructor records compile errors in the object.
    if (!graph || !graph->isValid()) throw ParameterException(kSource, __LINE__, "graph->isValid()");
    OGL::ScopedContextWrapper guard;
    start(context);
    pGraph_ = std::move(graph);
    buildPipeline();
    runGraphChecks();
}

QuentaGFacade::~QuentaGFacade() = default;

// Zero, error and processing replace the whole state; the other values are added as bits, so
// DOD_DONE followed by ROI_DONE leaves both set. The error state is final: every later call
// returns at once, even one with 0.
void QuentaGFacade::setState(int state) {
    if (state_ == STATE_CONSTRUCTION_ERROR) return;
    if (state == 0 || state == STATE_CONSTRUCTION_ERROR || state == STATE_PROCESSING) state_ = state;
    else state_ |= state;
}

// Runs before any adapter is created, since it may change the adapter modes they are built with.
// The controller comes first because the bedding is constructed on a reference to it.
void QuentaGFacade::createControllerAndBedding(const OGL::Context* context) {
    pipelineController_ = makeShared<LoomrunController>();
    if (mode_ == CPU_MODE) pipelineController_->setSingleThreadMode(true);
    // Multithreaded CPU mode overrides the adapter modes the caller asked for: both sides become
    // CPU adapters.
    if (mode_ == CPU_MODE_MULTITHREAD) {
        inputAdapterMode_ = CW_CPU_INPUT_ADAPTER_MODE;
        outputAdapterMode_ = CW_CPU_OUTPUT_ADAPTER_MODE;
    }
    FACADE_CHECK(pipelineController_.get() != nullptr, "Enforce pipelineController_.get() != NULL");
    // In CPU-only mode no GL context is created at all; pipelineContextGL_ stays null and the
    // bedding is built from the controller alone.
    if (Loomrun::Library::cpuOnlyMode()) {
        pipelineBedding_ = makeShared<Bedding>(*pipelineController_);
    } else {
        // Without a context to share with, the pipeline gets a context of its own.
        if (context != nullptr) pipelineContextGL_ = makeShared<OGL::ContextOffscreen>(*context);
        else pipelineContextGL_ = makeShared<OGL::Context>();
        FACADE_CHECK(pipelineContextGL_.get() != nullptr, "Enforce pipelineContextGL_.get() != NULL");
        pipelineBedding_ = makeShared<Bedding>(*pipelineContextGL_, *pipelineController_);
    }
    outputPixelExtent_ = PixelExtentInWorldSpace(1.0f, 1.0f);
}

std::string QuentaGFacade::convertKerneltoGraphString(std::string text) { return text; }

// Replaces errorsAndWarnings_ instead of appending, so it has to run before the steps that add
// messages of their own. Warnings alone do not stop construction. The graph is kept even when it
// has errors, so the facade can still be printed with it.
void QuentaGFacade::compileGlintwork() {
    graphString_ = convertKerneltoGraphString(graphString_);
    Kernforge::GraphCompiler compiler(graphString_);
    pGraph_ = compiler.pGraph();
    errorsAndWarnings_ = pGraph_->errorsAndWarnings();
    if (Kernforge::nErrors(errorsAndWarnings_) != 0) setState(STATE_CONSTRUCTION_ERROR);
}

// The order follows the lookups: kernels before the nodes that use them, adapters and nodes before
// the connections that name them. Errors are counted again before each later stage, so all
// embedded kernels and nodes are tried and their messages collected before the build gives up.
void QuentaGFacade::buildPipeline() {
    const Kernforge::Graph& graph = *pGraph_;
    const Kernforge::GraphInterface& gi = graph.graphInterface();
    for (const Kernforge::NameTypeMetadata& p : gi.parameters()) addParameter(p);
    for (const Kernforge::ImageInfo& image : gi.inputImages()) addInputAdapterNode(image);
    for (const Kernforge::ImageInfo& image : gi.outputImages()) addOutputAdapterNode(image);
    for (const Kernforge::KernelInfo& info : graph.embeddedKernelVector()) {
        // Each embedded text must hold exactly one kernel; none or several throws instead of
        // adding a diagnostic.
        Kernforge::KernelFrontEndCompiler compiler(info.kernelString(), nullptr, std::map<std::string, std::string>());
        FACADE_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
        const std::shared_ptr<Kernforge::Kernel> kernel = compiler.kernels().front();
        // The kernel was compiled as a text of its own, so its diagnostics are adjusted by
        // info.line(), the kernel's place in the graph. They are recorded for an invalid kernel
        // too, which is then left out of kernels_.
        for (const ErrorWarningInfo& d : kernel->errorsAndWarnings())
            errorsAndWarnings_.push_back(Kernforge::adjustLineNumber(d, info.line()));
        if (kernel->isValid()) {
            const auto meta = metaDataOf(kernel);
            // A later kernel with equal metadata replaces an earlier one, description and all.
            kernels_.erase(*meta);
            // The erase above is needed because emplace leaves an existing entry alone, and
            // assigning through operator[] would change the kernel but keep the old key.
            kernels_.emplace(*meta, kernel);
        }
    }
    for (const Kernforge::NodeInfo& node : graph.nodeVector()) addNode(node);
    // With a node missing, every connection naming it would add a "not found" message on top of
    // the real cause, so connections wait for an error-free node list.
    if (Kernforge::nErrors(errorsAndWarnings_) == 0)
        for (const Kernforge::ConnectionInfo& c : graph.connectionVector()) connectNodes(c);
    // connectNodes may have added errors, hence the fresh count. Planting also needs exactly one
    // output adapter: a graph with two differently named output images passes the count but throws
    // in pSink.
    if (Kernforge::nErrors(errorsAndWarnings_) == 0) plant();
    if (Kernforge::nErrors(errorsAndWarnings_) != 0) setState(STATE_CONSTRUCTION_ERROR);
}

// Runs after the nodes exist, because the analyzer compares the graph's connections with the
// connectors of the nodes in nodes_. A clean result moves the facade to idle; otherwise the
// analyzer's messages are appended behind those already gathered.
void QuentaGFacade::runGraphChecks() {
    GraphAnalyzer analyzer(pGraph_, nodes_);
    if (analyzer.isValid()) {
        if (state_ != STATE_CONSTRUCTION_ERROR) setState(0);
        return;
    }
    setState(STATE_CONSTRUCTION_ERROR);
    errorsAndWarnings_.insert(errorsAndWarnings_.end(), analyzer.errorsAndWarnings().begin(),
                              analyzer.errorsAndWarnings().end());
}

// The tree's root is the output node of the only output adapter, as returned by pSink.
void QuentaGFacade::plant() { pipelineBedding_->plantMasterTree(*pSink()); }

// Creates the facade's own parameter object from name, type and metadata. setParameter later finds
// it here by name; the nodes keep separate parameters, which runEvaluateParameters fills.
void QuentaGFacade::addParameter(const Kernforge::NameTypeMetadata& parameter) {
    const std::shared_ptr<Tidewire::ParameterBase> newParameter = GlintworkParameter::constructIntervalParameter(
        QorString(parameter.name().c_str()), parameter.type(), parameter.metadata());
    FACADE_CHECK(newParameter.get() != nullptr, "newParameter.get()");
    parameters_.insert(newParameter);
}

// inputAdapterHolders_ owns the adapter, while inputAdapters_ and emitters_ keep raw pointers that
// are good only as long as the holder lives. The adapter has two ends: its input node is emitted
// by processFrame, and its output node is what getOutputConnector joins to the graph.
void QuentaGFacade::addInputAdapterNode(const Kernforge::ImageInfo& imageInfo) {
    auto adapter = makeShared<CwImageInputAdapter>(imageInfo.name.c_str(), pipelineController_.get(), mode_ == GPU_MODE,
                                                   inputAdapterMode_ == CW_GPU_INPUT_ADAPTER_MODE, true);
    inputAdapters_[imageInfo.name] = adapter.get();
    inputAdapterHolders_.push_back(adapter);
    emitters_.push_back(adapter->inputNode());
}

// pOutput_ ends up as the adapter added last; since plant accepts a single output adapter, that is
// also the sink. outputNodes_ keeps the adapter's input node, the end that connections lead to,
// while pSink returns the output node.
void QuentaGFacade::addOutputAdapterNode(const Kernforge::ImageInfo& imageInfo) {
    pOutput_ = makeShared<CwImageOutputAdapter>(imageInfo.name.c_str(), pipelineController_, mode_ == GPU_MODE,
                                                outputAdapterMode_ == CW_GPU_OUTPUT_ADAPTER_MODE, true);
    outputAdapterHolders_.push_back(pOutput_);
    outputNodes_[imageInfo.name] = pOutput_->inputNode();
    outputAdapters_[imageInfo.name] = pOutput_.get();
    FACADE_CHECK(outputAdapters_[imageInfo.name] != nullptr, "outputAdapters_[ imageInfo.name_ ] != NULL");
}

// Finds a kernel by metadata. With a version given, only that exact version matches; without one,
// the highest version of the same name, namespace and vendor wins. The second case relies on the
// map ordering entries by version within one name, namespace and vendor.
QuentaGFacade::KernelMap::iterator QuentaGFacade::kernelFind(const Tidewire::NodeMetaData& metaData) {
    if (metaData.hasVersion()) {
        const auto it = kernels_.find(metaData);
        return it != kernels_.end() && it->first.version() == metaData.version() ? it : kernels_.end();
    }
    // The probe carries the largest 32-bit version, so it sorts behind every smaller version of
    // the same kernel. With versions 1 and 3 stored, upper_bound lands just past 3 and the step
    // back yields 3.
    const Tidewire::NodeMetaData probe(metaData.name(), metaData.nameSpace(), metaData.vendor(), 4294967295u,
                                       QorString(), QorString());
    auto it = kernels_.upper_bound(probe);
    // Nothing sorts before the probe, so there is no entry to step back to; decrementing begin()
    // would be undefined.
    if (it == kernels_.begin()) return kernels_.end();
    --it;
    // The entry before the probe may belong to another kernel when this one is not stored at all,
    // so its identity is compared before it is returned.
    if (it->first.name() == metaData.name() && it->first.nameSpace() == metaData.nameSpace() &&
        it->first.vendor() == metaData.vendor())
        return it;
    return kernels_.end();
}

// Only records the message. Entering the error state is left to the caller: addNode does it at
// once, buildPipeline by counting errors at its end.
void QuentaGFacade::addError(int lineNumber, const std::string& text) {
    errorsAndWarnings_.emplace_back(0, lineNumber, text, Kernforge::kInfoError);
}

// Creates the node, registers it with the controller and files it under its id. Kernels in
// kernels_ take precedence over library nodes with the same metadata. An unknown node is reported
// and gets no entry in nodes_; a node whose evaluate-parameters text fails is still entered, with
// the error state set.
void QuentaGFacade::addNode(const Kernforge::NodeInfo& nodeInfo) {
    const bool gpu = mode_ == GPU_MODE;
    Tidewire::Node* node = nullptr;
    const auto found = kernelFind(nodeInfo.metaData());
    if (found == kernels_.end()) {
        node = Tidewire::NodeLibrarian::Instance().createNodeByMetadata(
            &nodeInfo.metaData(), gpu ? Tidewire::eNodeTargetGPU : Tidewire::eNodeTargetCPU);
        // A filter without inputs has nothing upstream to start it, so processFrame must emit it
        // itself, like the input adapters. The same holds for a kernel without input images below.
        if (node != nullptr && node->numberOfInputs() == 0)
            if (auto* filter = dynamic_cast<ImageFilter*>(node)) emitters_.push_back(filter);
    } else {
        const std::shared_ptr<Kernforge::Kernel>& kernel = found->second;
        ImageFilter* filter = nullptr;
        if (gpu) filter = QOR_NEW GlintworkFilterGPU(kernel);
        else filter = QOR_NEW GlintworkFilterCPU(kernel, GlintworkFilterCPU::BACKEND_VDX);
        node = filter;
        if (kernel->kernelInterface().inputMap().empty()) emitters_.push_back(filter);
    }
    if (node == nullptr) {
        addError(nodeInfo.line(), "metadata does not match any library node");
        setState(STATE_CONSTRUCTION_ERROR);
        return;
    }
    // Ownership passes to the shared pointer before the controller is called, so an exception from
    // addNode or from the check still releases the node.
    const std::shared_ptr<Tidewire::Node> held(node, QorDeleter());
    const bool bAdded = pipelineController_->addNode(node);
    FACADE_CHECK(bAdded, "bAdded");

    FacadeNode facadeNode{held, nodeInfo.id(), nullptr, Tidewire::ParameterSet()};
    // The text is compiled as a function whose inputs are the graph's parameters and whose outputs
    // are this node's parameters under qualified names, so it can compute for instance blur::sigma
    // from a graph parameter. Without such a text the node later takes parameters of equal name
    // directly.
    if (!nodeInfo.evaluateParametersFunction().empty()) {
        std::vector<Kernforge::NameTypeMetadata> graphParameters;
        // Without a graph, as in a facade made from a single kernel, the list of inputs stays
        // empty.
        if (pGraph_) graphParameters = pGraph_->graphInterface().parameters();
        std::vector<Kernforge::ParameterNameType> inputs;
        for (const Kernforge::NameTypeMetadata& p : graphParameters) inputs.push_back({p.name(), p.type()});
        std::vector<Kernforge::ParameterNameType> outputs;
        for (const auto& parameter : node->parameters()) {
            if (isRegionOrPrecision(*parameter)) continue;
            outputs.push_back({qualified(nodeInfo.id(), parameter->name()), Kernforge::ParameterCreate::getType(parameter)});
        }
        Kernforge::GeneralPurposeFrontEndCompiler compiler(nodeInfo.evaluateParametersFunction(), inputs, outputs,
                                                           std::map<std::string, std::string>());
        const auto tree = compiler.pParseTree();
        for (const ErrorWarningInfo& d : tree->errorsAndWarnings())
            errorsAndWarnings_.push_back(Kernforge::adjustLineNumber(d, nodeInfo.evaluateParametersStartLineNumber()));
        // Looks at this tree's own errors, not at errorsAndWarnings_, which may already hold
        // errors from earlier kernels or nodes and would condemn a sound text.
        if (Kernforge::nErrors(tree->errorsAndWarnings()) != 0) {
            setState(STATE_CONSTRUCTION_ERROR);
        } else {
            Kernforge::IR2VdxGeneralPurposeBackEndCompiler backEnd(tree, "evaluateParameters", graphParameters, {});
            facadeNode.compiledEvaluateParameters = backEnd.pCompiledFunctions();
            // A text of helpers alone (or a misspelt name) has nothing to run at propagation.
            if (!facadeNode.compiledEvaluateParameters || facadeNode.compiledEvaluateParameters->pFunction_ == nullptr) {
                facadeNode.compiledEvaluateParameters.reset();
                addError(nodeInfo.evaluateParametersStartLineNumber(),
                         "node " + nodeInfo.id() + ": the evaluate-parameters text defines no evaluateParameters function");
                setState(STATE_CONSTRUCTION_ERROR);
            }
        }
        // The FacadeNode gets clones under qualified names; the node's own parameters keep their
        // plain names and are not touched here.
        for (const auto& parameter : node->parameters()) {
            if (isRegionOrPrecision(*parameter)) continue;
            const std::string name = qualified(nodeInfo.id(), parameter->name());
            facadeNode.parameters.insert(parameter->clone(QorString(name.c_str())));
        }
    }
    nodes_[nodeInfo.id()] = facadeNode;
}

// Both ends are looked up before either is tested, so a connection wrong at both ends gives two
// messages. The connection is made at once, because getOutputConnector decides by what is already
// connected.
void QuentaGFacade::connectNodes(const Kernforge::ConnectionInfo& connection) {
    Tidewire::OutputConnector* out = getOutputConnector(connection.from(), connection.lineNumber());
    Tidewire::InputConnector* in = getInputConnector(connection.to(), connection.lineNumber());
    if (out != nullptr && in != nullptr) Tidewire::Connect(*out, *in);
}

// Resolves the source of a connection: the output node of an input adapter for an image, otherwise
// a named output of a node. A name that does not resolve adds an error at the connection's line
// and returns null; a null pointer stored in the maps is an internal fault and throws.
Tidewire::OutputConnector* QuentaGFacade::getOutputConnector(const Kernforge::LocationInfo& from, int lineNumber) {
    std::ostringstream location;
    location << from;
    Tidewire::OutputConnector* output = nullptr;
    Tidewire::Node* owner = nullptr;
    if (from.isImage()) {
        const auto it = inputAdapters_.find(from.image());
        if (it != inputAdapters_.end()) {
            FACADE_CHECK(it->second != nullptr, "FROM image for connection is not an image");
            owner = it->second->outputNode();
            if (owner != nullptr) output = it->second->outputNode()->imageOutput();
        }
        if (output == nullptr) {
            addError(lineNumber, "input image " + location.str() + " not found");
            return nullptr;
        }
    } else {
        const auto it = nodes_.find(from.node());
        if (it == nodes_.end()) {
            addError(lineNumber, "node " + from.node() + " not found");
            return nullptr;
        }
        owner = it->second.node.get();
        FACADE_CHECK(owner != nullptr, "FROM node for connection invalid");
        output = owner->output(QorString(from.selection().c_str()));
        if (output == nullptr) {
            addError(lineNumber, "node connector " + location.str() + " not found");
            return nullptr;
        }
    }
    // The first consumer gets the output itself. If src feeds a and then b, connectNodes has
    // already joined src to a when b is handled, so connectedInput is set and b gets a clone.
    if (output->connectedInput() == nullptr) return output;
    // Fan-out: a further consumer reads a clone of the image output.
    auto* filter = dynamic_cast<ImageFilter*>(owner);
    // Cloning is offered by ImageFilter, so a second consumer on any other kind of node throws.
    FACADE_CHECK(filter != nullptr, "FROM node is not ImageFilter");
    Tidewire::OutputConnector* pOutput = filter->cloneImageOutput();
    FACADE_CHECK(pOutput != nullptr, "pOutput");
    return pOutput;
}

// Counterpart of getOutputConnector for the receiving end. It does not look at whether the input
// already has a feeder; for graph-built facades GraphAnalyzer reports that afterwards.
Tidewire::InputConnector* QuentaGFacade::getInputConnector(const Kernforge::LocationInfo& to, int lineNumber) {
    std::ostringstream location;
    location << to;
    if (to.isImage()) {
        const auto it = outputNodes_.find(to.image());
        Tidewire::InputConnector* input = nullptr;
        if (it != outputNodes_.end()) {
            FACADE_CHECK(it->second != nullptr, "TO node for connection invalid");
            // An output image is received by the first input of the adapter's input node. The cast
            // selects the overload taking an index, since input() also accepts a name.
            if (it->second->numberOfInputs() > 0) input = it->second->input(uint64_t(0));
        }
        if (input == nullptr) addError(lineNumber, "output image " + location.str() + " not found");
        return input;
    }
    const auto it = nodes_.find(to.node());
    if (it == nodes_.end()) {
        addError(lineNumber, "node " + to.node() + " not found");
        return nullptr;
    }
    FACADE_CHECK(it->second.node != nullptr, "TO node for connection invalid");
    Tidewire::InputConnector* input = it->second.node->input(QorString(to.selection().c_str()));
    if (input == nullptr) addError(lineNumber, "node connector " + location.str() + " not found");
    return input;
}

// ---- parameters, propagation, running -----------------------------------------------------

template <typename T>
void QuentaGFacade::setTypedParameter(const std::string& name, const T& value) {
    const auto p1 = parameters_.getParameter(QorString(name.c_str()));
    FACADE_CHECK(p1 != nullptr, "p1");
    auto* p2 = dynamic_cast<Tidewire::Parameter<T>*>(p1.get());
    FACADE_CHECK(p2 != nullptr, "p2");
    p2->setValue(value);
    parametersDirty_ = true;
}

// The argument's type picks the overload and with it T. For a float parameter, 1.0f works, while
// the literal 1 selects the int overload and fails the type check.
void QuentaGFacade::setParameter(const std::string& n, const float& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float2& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float3& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float4& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float2x2& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float3x3& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const float4x4& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const int& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const int2& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const int3& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const int4& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const bool& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const bool2& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const bool3& v) { setTypedParameter(n, v); }
void QuentaGFacade::setParameter(const std::string& n, const bool4& v) { setTypedParameter(n, v); }

// Here the type is not known at compile time, so the transfer is left to setValueFromParameter and
// no type check is made in this method.
void QuentaGFacade::setParameter(const std::string& name, const std::shared_ptr<Tidewire::ParameterBase>& value) {
    const auto p1 = parameters_.getParameter(QorString(name.c_str()));
    FACADE_CHECK(p1 != nullptr, "p1");
    FACADE_CHECK(value != nullptr, "value");
    p1->setValueFromParameter(*value);
    parametersDirty_ = true;
}

// First step of a run, refused while a frame is processing or after a failed construction.
// Parameters are brought into the nodes before anything is propagated, because the propagation
// works on the nodes.
void QuentaGFacade::propagateDODs() {
    FACADE_CHECK((getState() & (STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0,
                 "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
    if (parametersDirty_) {
        for (const auto& [id, node] : nodes_) runEvaluateParameters(node);
        // Cleared only after all nodes are done: if an evaluation throws, the flag stays set and
        // the next call evaluates every node again.
        parametersDirty_ = false;
    }
    pipelineBedding_->propagatePixelExtents();
    pipelineBedding_->propagateDODs();
    setState(STATE_DOD_DONE);
}

// Second step: passes the requested region to the bedding. It needs STATE_DOD_DONE from
// propagateDODs and adds its own bit beside it.
void QuentaGFacade::propagateROIs(const PositionExtentInWorldSpace& region) {
    FACADE_CHECK((getState() & (STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0,
                 "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
    FACADE_CHECK(getState() & STATE_DOD_DONE, "getState() & STATE_DOD_DONE");
    pipelineBedding_->propagateROIs(region);
    setState(STATE_ROI_DONE);
}

// Last step: emits the sources and lets the bedding process. Both propagation bits must be set.
// They are set again on success, so another frame with unchanged parameters and region can follow
// without propagating again.
void QuentaGFacade::processFrame() {
    OGL::ScopedContextWrapper guard;
    FACADE_CHECK((getState() & (STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0,
                 "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
    FACADE_CHECK((getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE),
                 "(getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE)");
    // Replaces the propagation bits, so until the frame ends the checks above refuse a further
    // propagation or frame.
    setState(STATE_PROCESSING);
    try {
        for (ImageFilter* emitter : emitters_) emitter->emit();
        pipelineBedding_->process();
    } catch (...) {
        // A failed frame is flushed out of the controller, the facade's parameters return to their
        // defaults and the state to 0. The caller sees the original exception, unless the flush
        // fails too, and must set its parameters and propagate again before the next frame.
        reset();
        throw;
    }
    // The two calls below only add bits, so STATE_PROCESSING has to be cleared first; otherwise it
    // would remain set and the next frame would be refused.
    setState(0);
    setState(STATE_DOD_DONE);
    setState(STATE_ROI_DONE);
}

// Flushes before touching parameters or state, so if the controller reports failure the exception
// leaves both as they were. An object in STATE_CONSTRUCTION_ERROR stays there, since setState
// ignores the 0.
void QuentaGFacade::reset() {
    const bool bGraphFlushed = pipelineController_->flushGraph();
    FACADE_CHECK(bGraphFlushed, "bGraphFlushed");
    for (const auto& parameter : parameters_) parameter->resetToDefaultValue();
    setState(0);
}

// Fills a node's parameters in one of two ways. With a compiled function, the function computes
// them from parameters_; without one, each node parameter takes the facade parameter of the same
// name and type. The two are not mixed: parameters the function does not produce keep their
// values.
void QuentaGFacade::runEvaluateParameters(const FacadeNode& facadeNode) {
    Tidewire::Node& node = *facadeNode.node;
    if (facadeNode.compiledEvaluateParameters) {
        Kernforge::IR2VdxGeneralPurposeRuntime runtime(facadeNode.compiledEvaluateParameters, nullptr);
        Tidewire::ParameterSet produced;
        runtime.runFunction(parameters_, produced);
        const std::string prefix = facadeNode.id + "::";
        for (const auto& parameter : produced) {
            const QorString full = parameter->name();
            const std::string name(full.c_str(), full.size());
            // For node "blur" the prefix is "blur::", six characters, so "blur::sigma" becomes
            // "sigma". Names without the prefix, such as those of a node with an empty id, are
            // used as they are.
            const std::string local = name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
            const auto renamed = parameter->clone(QorString(local.c_str()));
            // A produced name that the node does not have is passed over without an error.
            if (Tidewire::ParameterBase* target = node.parameter(QorString(local.c_str())))
                target->setValueFromParameter(*renamed);
        }
        return;
    }
    for (const auto& parameter : node.parameters()) {
        const auto source = parameters_.getParameter(parameter->name());
        // Equal names are not enough: a float radius in the graph does not reach an int radius in
        // a node, which silently keeps its own value.
        if (source && std::strcmp(source->data_type_name(), parameter->data_type_name()) == 0)
            parameter->setValueFromParameter(*source);
    }
}

// Sets the extent on both ends of the output adapter and on the filter that feeds it. That filter
// is found by going back from the adapter's only image input, so the pipeline must be connected
// before this is called.
void QuentaGFacade::setOutputPixelExtent(const PixelExtentInWorldSpace& extent) {
    FACADE_CHECK(pOutput_ != nullptr, "pOutput_");
    outputPixelExtent_ = extent;
    pOutput_->inputNode()->setOutputPixelExtent(extent);
    pOutput_->outputNode()->setOutputPixelExtent(extent);
    FACADE_CHECK(pOutput_->inputNode()->numberOfImageInputs() == 1,
                 "pOutput_->inputNode()->numberOfImageInputs() == 1");
    const Tidewire::OutputConnector* feeder = pOutput_->inputNode()->imageInput(uint64_t(0))->connectedOutput();
    // An unconnected adapter and a feeder that is no ImageFilter both end as null here and throw
    // at the check below.
    auto* pLastNodeAsImageFilter = feeder == nullptr ? nullptr : dynamic_cast<ImageFilter*>(feeder->node());
    FACADE_CHECK(pLastNodeAsImageFilter != nullptr, "pLastNodeAsImageFilter");
    pLastNodeAsImageFilter->setOutputPixelExtent(extent);
}

// Walks the controller's nodes instead of nodes_, so it reaches every filter registered there.
// Nodes that are no ImageFilter are skipped, but a filter without an OutputPrecisionHint parameter
// of the expected type throws, with the filters before it already changed.
void QuentaGFacade::setPrecisionHint(ImageFilter::teOutputPrecisionHint hint) {
    for (auto it = pipelineController_->nodesBegin(); it != pipelineController_->nodesEnd(); ++it) {
        auto* filter = dynamic_cast<ImageFilter*>(*it);
        if (filter == nullptr) continue;
        auto* pParmPrecisionHint = dynamic_cast<Tidewire::Parameter<ImageFilter::teOutputPrecisionHint>*>(
            filter->parameter(QorString("OutputPrecisionHint")));
        FACADE_CHECK(pParmPrecisionHint != nullptr, "pParmPrecisionHint");
        pParmPrecisionHint->setValue(hint);
    }
}

// The count belongs to the Tidewire controller class, not to this facade: the call names no
// controller object, so a change made through one facade is not limited to it.
bool QuentaGFacade::setNumberOfThreads(std::size_t count) { return Tidewire::Controller::setNumberOfThreads(count); }

std::size_t QuentaGFacade::getNumberOfThreads() const { return Tidewire::Controller::getNumberOfThreads(); }

// ---- queries ------------------------------------------------------------------------------

namespace {
// Takes the caller's line so the exception points at the failed lookup. As it does not return,
// callers can dereference their iterator right after the test.
[[noreturn]] void notFound(int line, const char* what) {
    std::ostringstream text;
    text << what << " not found";
    throw InternalException(kSource, line, text.str());
}
}  // namespace

// Uses find instead of operator[], so asking for an unknown name throws and does not leave an
// empty entry in the map.
ImageInputAdapter& QuentaGFacade::input(const std::string& name) {
    const auto it = inputAdapters_.find(name);
    if (it == inputAdapters_.end() || it->second == nullptr) notFound(__LINE__, "input");
    return *it->second;
}

// Shares the lookup of the non-const overload. The const_cast holds only while that overload
// changes nothing in the facade; the same goes for output() below.
const ImageInputAdapter& QuentaGFacade::input(const std::string& name) const {
    return const_cast<QuentaGFacade*>(this)->input(name);
}

ImageOutputAdapter& QuentaGFacade::output(const std::string& name) {
    const auto it = outputAdapters_.find(name);
    if (it == outputAdapters_.end() || it->second == nullptr) notFound(__LINE__, "output");
    return *it->second;
}

const ImageOutputAdapter& QuentaGFacade::output(const std::string& name) const {
    return const_cast<QuentaGFacade*>(this)->output(name);
}

// For a graph-built facade only the graph's own images count, not those of its embedded kernels.
// Inputs are searched before outputs, so a name used on both sides gives the input's channel
// count. An unknown name throws ParameterException.
int QuentaGFacade::channelCount(const std::string& imageName) const {
    if (pGraph_) {
        const Kernforge::GraphInterface& gi = pGraph_->graphInterface();
        for (const auto* images : {&gi.inputImages(), &gi.outputImages()})
            for (const Kernforge::ImageInfo& image : *images)
                if (image.name == imageName) return image.nChannels;
    } else {
        for (const auto& [meta, kernel] : kernels_) {
            const Kernforge::KernelInterface& ki = kernel->kernelInterface();
            if (const auto in = ki.inputMap().find(imageName); in != ki.inputMap().end()) return in->second.nChannels();
            if (const auto out = ki.outputMap().find(imageName); out != ki.outputMap().end())
                return out->second.nChannels();
        }
    }
    std::ostringstream text;
    text << "imageName unknown in graph in QuentaGFacade::channelCount";
    throw ParameterException(kSource, __LINE__, text.str());
}

// Checks the count before using begin(), so a facade without outputs throws instead of
// dereferencing an empty map.
ImageFilter* QuentaGFacade::pSink() const {
    if (outputAdapters_.size() != 1) {
        std::ostringstream text;
        text << "Facade must have exactly one sink node";
        throw InternalException(kSource, __LINE__, text.str());
    }
    ImageFilter* pImageFilter = outputAdapters_.begin()->second->outputNode();
    FACADE_CHECK(pImageFilter != nullptr, "pImageFilter");
    return pImageFilter;
}

PositionExtentInWorldSpace QuentaGFacade::sinkDomainOfDefinition() const { return pSink()->domainOfDefinition(); }

// Returns null for a graph-built facade, even if the graph embeds a single kernel. After a failed
// construction it throws, so null does not stand for an error.
std::shared_ptr<Kernforge::Kernel> QuentaGFacade::pKernel() const {
    FACADE_CHECK(getState() != STATE_CONSTRUCTION_ERROR, "getState() != STATE_CONSTRUCTION_ERROR");
    if (pGraph_) return nullptr;
    FACADE_CHECK(kernels_.size() == 1, "kernels_.size() == 1");
    return kernels_.begin()->second;
}

// Null for a facade built from a kernel; throws after a failed construction, as pKernel does.
std::shared_ptr<Kernforge::Graph> QuentaGFacade::pGraph() const {
    FACADE_CHECK(getState() != STATE_CONSTRUCTION_ERROR, "getState() != STATE_CONSTRUCTION_ERROR");
    return pGraph_;
}

// The reference leads into the graph or kernel that the facade holds, so it should not be kept
// beyond the facade's lifetime. There is no state check here, unlike in pKernel.
const std::vector<std::string>& QuentaGFacade::orderedParameters() const {
    if (pGraph_) return pGraph_->graphInterface().orderedParameters();
    FACADE_CHECK(kernels_.size() == 1, "kernels_.size() == 1");
    return kernels_.begin()->second->kernelInterface().orderedParameters();
}

const std::vector<std::string>& QuentaGFacade::orderedImageParameters() const {
    if (pGraph_) return pGraph_->graphInterface().orderedImageParameters();
    FACADE_CHECK(kernels_.size() == 1, "kernels_.size() == 1");
    return kernels_.begin()->second->kernelInterface().orderedImageParameters();
}

// ---- printing -----------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, QuentaGFacade::teFacadeExecutionState state) {
    const int bits = int(state);
    if (bits == 0) return os << "idle";
    const char* const names[] = {"STATE_UNDER_CONSTRUCTION ", "STATE_CONSTRUCTION_ERROR ", "STATE_DOD_DONE ",
                                 "STATE_ROI_DONE ", "STATE_PROCESSING "};
    for (int i = 0; i < 5; ++i)
        if (bits & (1 << i)) os << names[i];
    return os;
}

// There is no default case, so a value outside the enumerators prints nothing. The two adapter
// mode printers below behave the same way.
std::ostream& operator<<(std::ostream& os, QuentaGFacade::teGraphFacadeMode mode) {
    switch (mode) {
    case QuentaGFacade::GPU_MODE: return os << "GPU_MODE";
    case QuentaGFacade::CPU_MODE: return os << "CPU_MODE";
    case QuentaGFacade::CPU_MODE_MULTITHREAD: return os << "CPU_MODE_MULTITHREAD";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, QuentaGFacade::teInputAdapterMode mode) {
    switch (mode) {
    case QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE: return os << "CW_CPU_INPUT_ADAPTER_MODE";
    case QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE: return os << "CW_GPU_INPUT_ADAPTER_MODE";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, QuentaGFacade::teOutputAdapterMode mode) {
    switch (mode) {
    case QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE: return os << "CW_CPU_OUTPUT_ADAPTER_MODE";
    case QuentaGFacade::CW_GPU_OUTPUT_ADAPTER_MODE: return os << "CW_GPU_OUTPUT_ADAPTER_MODE";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const QuentaGFacade::FacadeNode& node) {
    os << "Facade node id : " << node.id << "\n";
    if (node.node) node.node->debugWrite(os);
    os << "Parameters : " << node.parameters;
    return os;
}

// Writes a full dump for diagnosis and works in every state, including after a failed
// construction, so pointers that may be null are tested before they are followed.
std::ostream& operator<<(std::ostream& os, const QuentaGFacade& facade) {
    // Both streams end in os, but this one buffers. It has to be flushed before os is written
    // again, or the indented parts would appear behind text that should follow them.
    Logging::FilteringOStream indented(os, Logging::LoggingInserter(2));
    os << "Start QuentaGFacade ---------------------------\n";
    // The cast selects the printer that spells out the bits; state_ itself would print as a
    // number.
    os << "State : " << QuentaGFacade::teFacadeExecutionState(facade.state_) << "\n";
    os << "Graphic mode : " << facade.mode_ << "\n";
    os << "Input adapter mode : " << facade.inputAdapterMode_ << "\n";
    os << "Output adapter mode :" << facade.outputAdapterMode_ << "\n";
    os << "Parameters dirty : " << (facade.parametersDirty_ ? 1 : 0) << "\n";
    os << "Parameters : " << facade.parameters_ << "\n";
    os << facade.errorsAndWarnings_.size() << " Errors and warnings\n";
    Kernforge::operator<<(indented, facade.errorsAndWarnings_);
    indented.flush();
    for (const auto& [meta, kernel] : facade.kernels_) {
        os << "Kernel " << meta << "\n";
        indented << *kernel;
        indented.flush();
    }
    if (facade.pipelineContextGL_) os << "OGL context : " << static_cast<const void*>(facade.pipelineContextGL_.get()) << "\n";
    else os << "OGL context : NULL\n";
    for (const auto& [id, node] : facade.nodes_) {
        os << "FacadeNode " << id << "\n";
        indented << node;
        indented.flush();
    }
    for (const auto& [name, node] : facade.outputNodes_) {
        os << "Output " << name << "\n";
        if (node != nullptr) node->debugWrite(indented);
        indented.flush();
    }
    os << facade.emitters_.size() << " emitters\n";
    for (const auto& [name, adapter] : facade.outputAdapters_) {
        os << "Output adapter " << name << "\n";
        if (adapter != nullptr) os << *adapter;
    }
    if (facade.pOutput_) os << *facade.pOutput_;
    if (facade.pGraph_) os << *facade.pGraph_ << "\n";
    else os << "Not built from a graph\n";
    os << "Graph string : " << facade.graphString_ << "\n";
    os << "End QuentaGFacade ---------------------------\n";
    return os;
}

}  // namespace Qor
