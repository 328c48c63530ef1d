// The one-object entry through which a host runs a compiled kernel, a compiled graph or
// graph-language text as an image pipeline: the facade owns its controller and Bedding, one
// node per graph node, one named input adapter per input image and one output adapter per
// output image, the connections between them and a parameter set mirroring the graph's (or the
// kernel's) parameters. Construction never throws for a graph that merely fails to compile or
// connect: the diagnostics (lines moved to the graph text) go to errorsAndWarnings() and the
// sticky state STATE_CONSTRUCTION_ERROR is set. Exceptions (source "QuentaGFacade") are for
// invalid arguments, broken invariants and calls out of order:
//   construction -> propagateDODs -> propagateROIs -> processFrame (-> processFrame ...)
// A failing frame resets the facade before its exception reaches the host. A facade is used by
// one thread at a time and takes no lock; facades of their own are built, run and destroyed on
// several threads at once (what they share, the compiler's front end and the node registry,
// locks itself).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeBackEndCompiler.h"
#include "framework/kernforge/graph/Graph.h"
#include "framework/kernforge/graph/GraphInterface.h"
#include "framework/kernforge/graph/KernelInfo.h"
#include "framework/kernforge/graph/LocationInfo.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/graph/Bedding.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/adapters/ImageInputAdapter.h"
#include "framework/sievelet/adapters/ImageOutputAdapter.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/NodeMetaData.h"
#include "framework/tidewire/ParameterBase.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"
#include "outside/qor_ogl/Context.h"

namespace Qor {

class QuentaGFacade {
public:
    enum teGraphFacadeMode { GPU_MODE = 0, CPU_MODE = 1, CPU_MODE_MULTITHREAD = 2 };
    enum teInputAdapterMode { CW_CPU_INPUT_ADAPTER_MODE = 0, CW_GPU_INPUT_ADAPTER_MODE = 1 };
    enum teOutputAdapterMode { CW_CPU_OUTPUT_ADAPTER_MODE = 0, CW_GPU_OUTPUT_ADAPTER_MODE = 1 };
    // Bits; 0 is the idle state.
    enum teFacadeExecutionState {
        STATE_UNDER_CONSTRUCTION = 1,
        STATE_CONSTRUCTION_ERROR = 2,
        STATE_DOD_DONE = 4,
        STATE_ROI_DONE = 8,
        STATE_PROCESSING = 16
    };

    // One pipeline node made from a graph node or from the single kernel (adapters are not).
    struct FacadeNode {
        std::shared_ptr<Tidewire::Node> node;  // co-owned; the controller only refers to it
        std::string id;
        std::shared_ptr<Kernforge::IR2VdxGeneralPurposeCompiledFunctions> compiledEvaluateParameters;
        // Clones of the node's parameters named "id::name", for the debug printer only.
        Tidewire::ParameterSet parameters;
    };
    using FacadeNodeMap = std::map<std::string, FacadeNode>;
    using KernelMap = std::map<Tidewire::NodeMetaData, std::shared_ptr<Kernforge::Kernel>, Tidewire::NodeMetaDataSorter>;

    // A one-node pipeline around a compiled kernel (ParameterException "kernel->isValid()").
    // A kernel whose block names no metadata key is taken under its name with empty namespace,
    // vendor and client id and version 1.
    QuentaGFacade(std::shared_ptr<Kernforge::Kernel> kernel, const OGL::Context* context, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    // Graph-language text, compiled here.
    QuentaGFacade(const std::string& graphText, const OGL::Context* context, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    // A compiled graph (ParameterException "graph->isValid()"); its own diagnostics are not copied.
    QuentaGFacade(std::shared_ptr<Kernforge::Graph> graph, const OGL::Context* context, teGraphFacadeMode mode,
                  teInputAdapterMode inputMode, teOutputAdapterMode outputMode);
    virtual ~QuentaGFacade();
    QuentaGFacade(const QuentaGFacade&) = delete;
    QuentaGFacade& operator=(const QuentaGFacade&) = delete;

    // Facade parameters: InternalException "p1" for a name that is none, "p2" for a value of
    // another type (no conversion). The nodes see new values at the next propagateDODs.
    void setParameter(const std::string& name, const float& value);
    void setParameter(const std::string& name, const float2& value);
    void setParameter(const std::string& name, const float3& value);
    void setParameter(const std::string& name, const float4& value);
    void setParameter(const std::string& name, const float2x2& value);
    void setParameter(const std::string& name, const float3x3& value);
    void setParameter(const std::string& name, const float4x4& value);
    void setParameter(const std::string& name, const int& value);
    void setParameter(const std::string& name, const int2& value);
    void setParameter(const std::string& name, const int3& value);
    void setParameter(const std::string& name, const int4& value);
    void setParameter(const std::string& name, const bool& value);
    void setParameter(const std::string& name, const bool2& value);
    void setParameter(const std::string& name, const bool3& value);
    void setParameter(const std::string& name, const bool4& value);
    // The value of another parameter of the same type.
    void setParameter(const std::string& name, const std::shared_ptr<Tidewire::ParameterBase>& value);

    // The node parameters refreshed when facade parameters changed (the evaluate-parameters
    // functions run), then pixel extents and domains propagated.
    void propagateDODs();
    void propagateROIs(const PositionExtentInWorldSpace& region);
    void setOutputPixelExtent(const PixelExtentInWorldSpace& extent);
    void processFrame();
    // Flushes the graph, puts the facade parameters back to their defaults, state 0.
    void reset();
    void setPrecisionHint(ImageFilter::teOutputPrecisionHint hint);
    bool setNumberOfThreads(std::size_t count);
    std::size_t getNumberOfThreads() const;

    int getState() const { return state_; }
    const std::vector<Kernforge::ErrorWarningInfo>& errorsAndWarnings() const { return errorsAndWarnings_; }
    const Tidewire::ParameterSet& parameters() const { return parameters_; }
    const std::map<std::string, ImageInputAdapter*>& inputs() const { return inputAdapters_; }
    const std::map<std::string, ImageOutputAdapter*>& outputs() const { return outputAdapters_; }
    // InternalException "input not found" / "output not found".
    ImageInputAdapter& input(const std::string& name);
    const ImageInputAdapter& input(const std::string& name) const;
    ImageOutputAdapter& output(const std::string& name);
    const ImageOutputAdapter& output(const std::string& name) const;
    // ParameterException "imageName unknown in graph in QuentaGFacade::channelCount".
    int channelCount(const std::string& imageName) const;
    // The single output adapter's sink: "Facade must have exactly one sink node", "pImageFilter".
    ImageFilter* pSink() const;
    PositionExtentInWorldSpace sinkDomainOfDefinition() const;
    std::shared_ptr<Kernforge::Kernel> pKernel() const;
    std::shared_ptr<Kernforge::Graph> pGraph() const;
    const std::vector<std::string>& orderedParameters() const;
    const std::vector<std::string>& orderedImageParameters() const;

    friend std::ostream& operator<<(std::ostream& os, const QuentaGFacade& facade);

private:
    void start(const OGL::Context* context);
    void setState(int state);
    void createControllerAndBedding(const OGL::Context* context);
    void compileGlintwork();
    static std::string convertKerneltoGraphString(std::string text);
    void buildPipeline();
    void runGraphChecks();
    void plant();
    void addParameter(const Kernforge::NameTypeMetadata& parameter);
    void addInputAdapterNode(const Kernforge::ImageInfo& imageInfo);
    void addOutputAdapterNode(const Kernforge::ImageInfo& imageInfo);
    void addNode(const Kernforge::NodeInfo& nodeInfo);
    KernelMap::iterator kernelFind(const Tidewire::NodeMetaData& metaData);
    void connectNodes(const Kernforge::ConnectionInfo& connection);
    Tidewire::OutputConnector* getOutputConnector(const Kernforge::LocationInfo& from, int lineNumber);
    Tidewire::InputConnector* getInputConnector(const Kernforge::LocationInfo& to, int lineNumber);
    void addError(int lineNumber, const std::string& text);
    void runEvaluateParameters(const FacadeNode& facadeNode);
    template <typename T>
    void setTypedParameter(const std::string& name, const T& value);

    int state_ = STATE_UNDER_CONSTRUCTION;
    bool parametersDirty_ = true;
    std::vector<Kernforge::ErrorWarningInfo> errorsAndWarnings_;
    std::string graphString_;
    teGraphFacadeMode mode_;
    teInputAdapterMode inputAdapterMode_;
    teOutputAdapterMode outputAdapterMode_;
    std::shared_ptr<OGL::Context> pipelineContextGL_;
    FacadeNodeMap nodes_;
    std::shared_ptr<Kernforge::Graph> pGraph_;
    Tidewire::ParameterSet parameters_;
    std::map<std::string, ImageFilter*> outputNodes_;
    std::vector<std::shared_ptr<ImageInputAdapter>> inputAdapterHolders_;
    std::vector<ImageFilter*> emitters_;
    KernelMap kernels_;
    std::map<std::string, ImageInputAdapter*> inputAdapters_;
    std::map<std::string, ImageOutputAdapter*> outputAdapters_;
    std::shared_ptr<LoomrunController> pipelineController_;
    std::shared_ptr<Bedding> pipelineBedding_;
    std::shared_ptr<ImageOutputAdapter> pOutput_;
    // Every output adapter made, so none is freed while the pipeline refers to its nodes.
    std::vector<std::shared_ptr<ImageOutputAdapter>> outputAdapterHolders_;
    PixelExtentInWorldSpace outputPixelExtent_;
};

std::ostream& operator<<(std::ostream& os, QuentaGFacade::teFacadeExecutionState state);
std::ostream& operator<<(std::ostream& os, QuentaGFacade::teGraphFacadeMode mode);
std::ostream& operator<<(std::ostream& os, QuentaGFacade::teInputAdapterMode mode);
std::ostream& operator<<(std::ostream& os, QuentaGFacade::teOutputAdapterMode mode);
std::ostream& operator<<(std::ostream& os, const QuentaGFacade::FacadeNode& node);
std::ostream& operator<<(std::ostream& os, const QuentaGFacade& facade);

}  // namespace Qor
