/*
 * Ties one step of graph work to each kind of visit: steps that need the producers' results run at
 * the post-visit, while regions are handed down at the pre-visit, before the search goes on to the
 * producers. Domains and pixel extents refuse a null node; the other two skip it.
 */
#include "framework/loomrun/graph/Visitor.h"

#include "framework/loomrun/nodes/ImageFilter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

void PropagateDODVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    QOR_ENFORCE_NOT_NULL(pImageFilter);
    pImageFilter->setDomainOfDefinition(pImageFilter->computeDomainOfDefinition());
}

void PropagateROIVisitor::preVisitImageNode(ImageFilter* pImageFilter) {
    if (pImageFilter != nullptr) pImageFilter->computeAndSetChildROIs();
}

void PropagatePixelExtentVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    QOR_ENFORCE_NOT_NULL(pImageFilter);
    pImageFilter->computePixelExtents();
}

void SetDirtyStateVisitor::postVisitImageNode(ImageFilter* pImageFilter) {
    if (pImageFilter != nullptr) pImageFilter->updateDirtyState();
}

}  // namespace Qor
