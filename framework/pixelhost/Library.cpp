/*
 * Keeps one record per OpenGL context, holding that context's texture pool and shader manager, in
 * a single static list that stands for the whole runtime state. Initialising builds the list
 * privately and publishes it when complete; terminating unpublishes it and then frees it. Lookups
 * walk the list for a record whose context shares with the thread's current one. The list has no
 * lock, so start-up and shut-down must not overlap lookups on other threads.
 */
#include "framework/pixelhost/Library.h"

#include <sstream>

#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/BlockCache.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/ExtensionQuery.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Pixelhost {

QorVector<Library::DeviceObject>* Library::pvDeviceObject_ = nullptr;

void Library::release(QorVector<DeviceObject>* records) noexcept {
    if (records == nullptr) return;
    for (DeviceObject& record : *records) {
        // The function is noexcept, so an exception leaving the loop would end the process.
        try {
            // Made current first, because the GL objects about to be deleted belong to this
            // context. CPU-only records have no context to switch to.
            if (record.pContext_ != nullptr) record.pContext_->makeCurrent();
            deleteTagged(record.pTPool_);
            record.pTPool_ = nullptr;
            deleteTagged(record.pSMOGL_);
            record.pSMOGL_ = nullptr;
        } catch (...) {
            // The next record is released all the same.
        }
    }
    deleteTagged(records);
}

void Library::initialize(const ContextList& vpContext, const VideoMemory::Configuration& configuration) {
    // Declared first and so destroyed last, after every makeCurrent below, including those made by
    // release on failure.
    OGL::ScopedContextWrapper saved;
    QOR_ASSERT(Core::Library::isInitialized());
    QOR_ASSERT(OGL::Library::isInitialized());
    QOR_ASSERT(vpContext.size());
    QOR_ASSERT(!pvDeviceObject_);

    auto* records = QOR_NEW QorVector<DeviceObject>();
    try {
        for (const OGL::Context* c : vpContext) {
            if (c != nullptr) {
                c->makeCurrent();
                DeviceObject record{c, nullptr, nullptr};
                records->push_back(record);  // reserved first, so a failure below releases it
                // Without this support pTPool_ stays null: texturePool() then yields null for the
                // record while shaderManager() still works.
                if (OGL::ExtensionQuery::Instance().supportsNonPowerOfTwoTextures()) {
                    TexturePool::Configuration poolConfiguration;
                    poolConfiguration.setVideoMemoryListener(configuration.videoMemoryListener());
                    poolConfiguration.setMaximumFreelistSize(configuration.maximumTexturePoolSize());
                    poolConfiguration.setContext(c);
                    poolConfiguration.setProhibitReuseLargerTextures(configuration.prohibitReuseLargerTextures());
                    records->back().pTPool_ = QOR_NEW TexturePool(poolConfiguration);
                }
                records->back().pSMOGL_ = QOR_NEW ShaderManagerOGL();
            } else {
                // Null is accepted only as the sole entry: {null} selects CPU-only mode, {A, null}
                // fails the assertion.
                QOR_ASSERT(vpContext.size() == 1);
                records->push_back({nullptr, nullptr, nullptr});
            }
        }
    } catch (...) {
        release(records);
        throw;
    }
    // Published only once every record is complete. After a failure the pointer is still null, so
    // a retry passes the assertion above.
    pvDeviceObject_ = records;
}

void Library::initialize(const OGL::Context* context, const VideoMemory::Configuration& configuration) {
    ContextList list;
    list.push_back(context);
    // A null context becomes the one-entry list {null}, which starts CPU-only mode.
    initialize(list, configuration);
}

void Library::terminate() {
    OGL::ScopedContextWrapper saved;
    QOR_ASSERT(Core::Library::isInitialized());
    QOR_ASSERT(OGL::Library::isInitialized());
    QorVector<DeviceObject>* records = pvDeviceObject_;
    // Cleared before the release, so lookups made meanwhile return null instead of a half-deleted
    // record.
    pvDeviceObject_ = nullptr;
    release(records);
    // The large pixel blocks kept for the next render go back to the system.
    (void)Memory::releaseCachedBlocks();
}

bool Library::isInitialized() { return pvDeviceObject_ != nullptr; }

namespace {

[[noreturn]] void noSharingContext() {
    std::ostringstream text;
    text << "Current context of value " << static_cast<const void*>(OGL::Context::currentHandle())
         << " does not share with any context used to initialize pixelhost";
    QOR_THROW(text.str());
}

}  // namespace

TexturePool* Library::texturePool() {
    const QorVector<DeviceObject>* records = pvDeviceObject_;
    if (records == nullptr) return nullptr;
    for (const DeviceObject& record : *records) {
        // Must precede the sharing test: the CPU-only record has a null pContext_, which the next
        // line would dereference.
        if (record.pTPool_ == nullptr) return nullptr;
        // The first match wins. With contexts A and B and a current context sharing only with B, A
        // is passed over and B's pool is returned; with no match the lookup throws.
        if (record.pContext_->isSharingWithCurrentContext()) return record.pTPool_;
    }
    noSharingContext();
}

ShaderManagerOGL* Library::shaderManager() {
    const QorVector<DeviceObject>* records = pvDeviceObject_;
    if (records == nullptr) return nullptr;
    for (const DeviceObject& record : *records) {
        if (record.pSMOGL_ == nullptr) return nullptr;
        if (record.pContext_->isSharingWithCurrentContext()) return record.pSMOGL_;
    }
    noSharingContext();
}

Library::ContextList Library::initializationContextList() {
    ContextList list;
    if (pvDeviceObject_ != nullptr)
        for (const DeviceObject& record : *pvDeviceObject_) list.push_back(record.pContext_);
    return list;
}

AutoInitializer::AutoInitializer(const Library::ContextList& vpContext,
                                 const VideoMemory::Configuration& configuration)
    : terminate_(true) {
    // If this throws, the object was never constructed and its destructor does not run, so
    // terminate is not called.
    Library::initialize(vpContext, configuration);
}

AutoInitializer::AutoInitializer(const OGL::Context* context, const VideoMemory::Configuration& configuration)
    : terminate_(true) {
    Library::initialize(context, configuration);
}

AutoInitializer::~AutoInitializer() {
    if (!terminate_) return;
    // Destructors are noexcept by default, so an exception from terminate has to stop here.
    try {
        Library::terminate();
    } catch (...) {
    }
}

}  // namespace Qor::Pixelhost
