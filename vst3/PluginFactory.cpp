/*
 * Serves class records and instances to the host from a list filled by registerClass, and keeps
 * one module-wide pointer to the living factory. The constructor publishes the object there and
 * the destructor withdraws it, so Current returns null once the last release has deleted it.
 * Instance creation finds the record by class id, runs its create function behind a catch-all and
 * hands over only the interface asked for. The host context is held with a reference of its own
 * until it is replaced or the factory goes.
 */
#include "vst3/PluginFactory.h"

#include <atomic>
#include <cstring>
#include <exception>

#include "framework/Logger.h"

namespace plugin {
using namespace Steinberg;

namespace {
std::atomic<PluginFactory*> gCurrentFactory{nullptr};
} // namespace

// Adds no reference: a caller that hands the pointer on must call addRef first, as
// GetPluginFactory does.
PluginFactory* PluginFactory::Current() { return gCurrentFactory.load(); }

PluginFactory::PluginFactory(const PFactoryInfo& info) : info_(info) {
    info_.flags |= PFactoryInfo::kUnicode;
    PluginFactory* none = nullptr;
    // Publishes this object only if the slot is empty, so a second factory does not displace the
    // first.
    gCurrentFactory.compare_exchange_strong(none, this);
}

PluginFactory::~PluginFactory() {
    PluginFactory* self = this;
    // Clears the slot only if it holds this object; destroying an unpublished factory leaves the
    // published one in place.
    gCurrentFactory.compare_exchange_strong(self, nullptr);
    if (hostContext_ != nullptr) hostContext_->release();
}

void PluginFactory::registerClass(const PClassInfo2& info, CreateInstanceFunc create) {
    classes_.push_back({info, create});
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    *info = info_;
    return kResultOk;
}

int32 PluginFactory::countClasses() { return static_cast<int32>(classes_.size()); }

tresult PluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    // With one class registered only index 0 passes; the check also keeps the cast to an unsigned
    // index from wrapping.
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    const PClassInfo2& c = classes_[static_cast<std::size_t>(index)].info;
    *info = PClassInfo();
    std::memcpy(info->cid, c.cid, sizeof(TUID));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof info->category);
    std::memcpy(info->name, c.name, sizeof info->name);
    return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    *info = classes_[static_cast<std::size_t>(index)].info;
    return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    info->fromAscii(classes_[static_cast<std::size_t>(index)].info);
    return kResultOk;
}

tresult PluginFactory::createInstance(FIDString cid, FIDString interfaceId, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || interfaceId == nullptr) return kInvalidArgument;
    for (const Entry& entry : classes_) {
        if (!FUnknownPrivate::iidEqual(entry.info.cid, cid)) continue;
        // No exception may cross into the host.
        FUnknown* instance = nullptr;
        try {
            instance = entry.create(nullptr);
        } catch (const std::exception& e) {
            orl::Logger::instance().log("createInstance failed: %s", e.what());
        } catch (...) {
            orl::Logger::instance().log("createInstance failed");
        }
        // Reached with null both when create returned null and when it threw, so either failure
        // gives the host the same code.
        if (instance == nullptr) return kOutOfMemory;
        // The interface the host asked for carries its own reference; the
        // creation reference is dropped, so the host ends up owning exactly one.
        const tresult result = instance->queryInterface(interfaceId, obj);
        // If the query failed, this drops the creation reference and the unused object with it.
        instance->release();
        if (result != kResultOk) *obj = nullptr;
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

tresult PluginFactory::setHostContext(FUnknown* context) {
    // The new context is referenced before the old one is released, so passing the same object
    // again cannot destroy it in between. Null just clears the stored context.
    if (context != nullptr) context->addRef();
    if (hostContext_ != nullptr) hostContext_->release();
    hostContext_ = context;
    return kResultOk;
}

tresult PluginFactory::queryInterface(const TUID _iid, void** obj) {
    if (FUnknownPrivate::iidEqual(_iid, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(_iid, IPluginFactory2::iid) ||
        FUnknownPrivate::iidEqual(_iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
        // The interfaces accepted here form one inheritance chain, so a single pointer serves them
        // all.
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PluginFactory::addRef() { return static_cast<uint32>(FUnknownPrivate::atomicAdd(refCount_, 1)); }

uint32 PluginFactory::release() {
    // atomicAdd returns the new count; deciding on that value lets exactly one caller see zero and
    // delete.
    const int32 left = FUnknownPrivate::atomicAdd(refCount_, -1);
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<uint32>(left);
}

} // namespace plugin
