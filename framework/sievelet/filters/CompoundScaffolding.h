// What the library's compound filters share beside loomrun's compound base and proxies: the
// hand-over of the outer OpenGL context to the inner controller, the typed setter of an inner
// node's parameter, the settings of a separable blur's passes, the inner run for the filter's region of interest, the pass-through region
// function and the creation of inner kernel nodes by client id.
#pragma once

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/tidewire/Controller.h"
#include "framework/tidewire/Node.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Geometry.h"

namespace Qor {

// Gives the inner controller of a GPU compound filter the outer controller's OpenGL context:
// InternalException "pControllerGPU" when the outer controller is not a LoomrunController,
// "pCompoundControllerGPU" when the inner one is not. An outer controller without a context
// leaves the inner one as it is.
void handOverContextGPU(Tidewire::Controller& outer, Tidewire::Controller* inner);

// Sets parameter `name` of an inner node to `value` (marks it changed only when the value
// differs); InternalException "pParam != NULL" (or the filter's own `failureText`) when the
// node has no Parameter<T> of that name.
template <typename T>
void setInnerParameter(Tidewire::Node& node, const char* name, const T& value, const char* failureText = "pParam != NULL") {
    auto* pParam = dynamic_cast<Tidewire::Parameter<T>*>(node.parameter(QorString(name)));
    QOR_CHECK(pParam != nullptr, failureText);
    pParam->setValue(value);
}

// Sets one pass of a separable blur kernel: its "direction" (0 horizontal, 1 vertical) and
// "doUnpremultiply"; InternalException with the filter's texts when either is missing.
void setUpBlurPass(ImageFilter& pass, int direction, bool unpremultiply, const char* directionFailure,
                   const char* unpremultiplyFailure);

// A GPU node of the node registry made by client id, as an image filter: null when the
// registry has none or the node is not an image filter (then deleted).
ImageFilter* createInnerFilterGPU(const char* clientID);

// The world region a pass-through compound filter needs of its input for an output region, and
// changes in its output for a changed input region: the region itself.
inline PositionExtentInWorldSpace passThroughRegion(const PositionExtentInWorldSpace& region) { return region; }

}  // namespace Qor
