// Visitors of the image-graph searches: a search calls `preVisitImageNode` when it reaches a
// node and `postVisitImageNode` when it is done with it. The node is given as an image filter,
// or as null when it is not one. Visitors own no filters.
#pragma once

#include "outside/qor_core/Memory.h"

namespace Qor {

class ImageFilter;

class Visitor {
public:
    virtual ~Visitor() = default;
    virtual void preVisitImageNode(ImageFilter* pImageFilter) = 0;
    virtual void postVisitImageNode(ImageFilter* pImageFilter) = 0;
};

// Stores each filter's computed domain of definition, producers first.
class PropagateDODVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    // InternalException "Enforce pImageFilter != NULL" for a node that is no image filter.
    void postVisitImageNode(ImageFilter* pImageFilter) override;
};

// Hands each filter's needs to its producers.
class PropagateROIVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter* pImageFilter) override;
    void postVisitImageNode(ImageFilter*) override {}
};

// Computes each filter's pixel extents, producers first.
class PropagatePixelExtentVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    // InternalException "Enforce pImageFilter != NULL" for a node that is no image filter.
    void postVisitImageNode(ImageFilter* pImageFilter) override;
};

// Updates each filter's dirty state, producers first.
class SetDirtyStateVisitor : public Visitor {
public:
    void preVisitImageNode(ImageFilter*) override {}
    void postVisitImageNode(ImageFilter* pImageFilter) override;
};

// Collects the nodes in the order of their post-visits (null for nodes that are no image filter).
class DFSPostStackVisitor : public Visitor {
public:
    using Stack = QorVector<ImageFilter*>;
    void preVisitImageNode(ImageFilter*) override {}
    void postVisitImageNode(ImageFilter* pImageFilter) override { stack_.push_back(pImageFilter); }
    Stack* stack() { return &stack_; }
    const Stack* stack() const { return &stack_; }

private:
    Stack stack_;
};

}  // namespace Qor
