/*
 * Answers the host's component, processor and controller calls on one object. Buses live in four
 * lists, chosen by media type and direction through busList, and the bus calls check the index
 * against the chosen list before touching an entry. Parameters and units stay with
 * EditControllerEx1, which is reached only after a range check here. mInitialized pairs initialize
 * with terminate, and terminate also empties the bus lists. The last release runs
 * beforeDestruction and then deletes the object.
 */
#include "vst3/SingleComponentEffect.h"

#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace plugin {

using namespace Steinberg;
using namespace Steinberg::Vst;

SingleComponentEffect::SingleComponentEffect() = default;
SingleComponentEffect::~SingleComponentEffect() = default;

tresult SingleComponentEffect::initialize(FUnknown* context)
{
    // Some hosts initialize the object once as component and once more as
    // controller; the second call finds everything in place.
    if (mInitialized) return kResultOk;
    const tresult result = EditControllerEx1::initialize(context);
    // Set only on success, so after a failed initialize the next call tries again instead of
    // reporting success.
    if (result == kResultOk) mInitialized = true;
    return result;
}

tresult SingleComponentEffect::terminate()
{
    // Terminate undoes all that initialize built; a second terminate (hosts
    // that also terminate the controller) finds nothing left.
    if (!mInitialized) return kResultOk;
    // Cleared before the teardown, so a terminate call arriving during it returns at once.
    mInitialized = false;
    removeAllBusses();
    return EditControllerEx1::terminate();
}

tresult SingleComponentEffect::getControllerClassId(TUID /*classId*/)
{
    // There is no separate controller class to name; a host gets the controller by querying this
    // same object.
    return kNotImplemented;
}

tresult SingleComponentEffect::setIoMode(IoMode /*mode*/)
{
    return kNotImplemented;
}

// Returns null for a media type or direction outside the two known of each, so callers must test
// the result before using it.
BusList* SingleComponentEffect::busList(MediaType type, BusDirection dir)
{
    if (type == kAudio) return dir == kInput ? &mAudioInputs : dir == kOutput ? &mAudioOutputs : nullptr;
    if (type == kEvent) return dir == kInput ? &mEventInputs : dir == kOutput ? &mEventOutputs : nullptr;
    return nullptr;
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    const BusList* list = busList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    BusList* list = busList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
    Bus* bus = (*list)[static_cast<std::size_t>(index)];
    // The caller's type and direction are written first, and the bus then adds its own details to
    // the same record.
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/)
{
    return kNotImplemented;
}

tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = busList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
    (*list)[static_cast<std::size_t>(index)]->setActive(state);
    return kResultTrue;
}

tresult SingleComponentEffect::setActive(TBool /*state*/)
{
    return kResultOk;
}

tresult SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts)
{
    // Every check comes before the first change, so a refused request leaves all arrangements as
    // they were. Asking for two inputs where one exists gives kResultFalse; asking for fewer buses
    // than exist changes the leading ones and leaves the rest alone. A null array is accepted only
    // with a count of zero.
    if (numIns < 0 || numOuts < 0) return kInvalidArgument;
    if (numIns > static_cast<int32>(mAudioInputs.size()) || numOuts > static_cast<int32>(mAudioOutputs.size()))
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(mAudioInputs[static_cast<std::size_t>(i)].get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(mAudioOutputs[static_cast<std::size_t>(i)].get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = busList(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size())) return kInvalidArgument;
    // The cast relies on the audio lists holding nothing but AudioBus objects, which is what
    // addAudioInput and addAudioOutput put there.
    arr = static_cast<AudioBus*>((*list)[static_cast<std::size_t>(index)].get())->getArrangement();
    return kResultTrue;
}

tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // Asks the virtual method, so a derived class that narrows the sample sizes there narrows them
    // here too. A refused setup leaves the previous one in mProcessSetup.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    mProcessSetup = setup;
    return kResultOk;
}

uint32 SingleComponentEffect::getProcessContextRequirements()
{
    using R = IProcessContextRequirements;
    // A host may leave out context fields that are not requested, so processing code that starts
    // to read another field needs its flag added here.
    return R::kNeedContinousTimeSamples | R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedCycleMusic |
           R::kNeedTempo | R::kNeedTimeSignature | R::kNeedTransportState;
}

tresult SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= parameters.getParameterCount()) return kResultFalse;
    return EditControllerEx1::getParameterInfo(paramIndex, info);
}

tresult SingleComponentEffect::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || unitIndex >= static_cast<int32>(units.size())) return kResultFalse;
    return EditControllerEx1::getUnitInfo(unitIndex, info);
}

tresult SingleComponentEffect::queryInterface(const TUID _iid, void** obj)
{
    // A connection point would make hosts set up proxies to a peer that does not exist.
    if (FUnknownPrivate::iidEqual(_iid, IConnectionPoint::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    // Each macro adds a reference and returns when the id matches. These interfaces are not part
    // of the edit controller base, so they have to be answered before the call falls through to
    // it.
    QUERY_INTERFACE(_iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(_iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(_iid, obj, IProcessContextRequirements::iid, IProcessContextRequirements)
    if (FUnknownPrivate::iidEqual(_iid, IPluginBase::iid)) {
        // IPluginBase is inherited through both the component and the controller, so the cast must
        // name one path; initialize and terminate end in the same overrides either way.
        addRef();
        *obj = static_cast<IPluginBase*>(static_cast<IComponent*>(this));
        return kResultOk;
    }
    return EditControllerEx1::queryInterface(_iid, obj);
}

uint32 SingleComponentEffect::release()
{
    if (FUnknownPrivate::atomicAdd(refCount, -1) == 0) {
        // Keeps the count far from zero during teardown: a paired addRef and release made from
        // beforeDestruction go to -999 and back to -1000, and do not start a second delete.
        refCount = -1000;
        // Called while the object is still whole, so a derived override runs; from this class's
        // destructor the call would no longer reach it.
        beforeDestruction();
        delete this;
        return 0;
    }
    return static_cast<uint32>(refCount);
}

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    // Passing false makes the pointer adopt the creation reference instead of adding one. The list
    // is then the owner, and the returned pointer is valid only while the bus stays in the list or
    // the caller holds a reference.
    mAudioInputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arr);
    mAudioOutputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType type, int32 flags)
{
    // EventBus takes the flags before the channel count, the reverse of this method's parameters;
    // both are integers, so a swap would compile unnoticed.
    auto* bus = new EventBus(name, type, flags, channels);
    mEventInputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

EventBus* SingleComponentEffect::addEventOutput(const TChar* name, int32 channels, BusType type, int32 flags)
{
    auto* bus = new EventBus(name, type, flags, channels);
    mEventOutputs.push_back(IPtr<Vst::Bus>(bus, false));
    return bus;
}

// Event buses are kept, so the audio layout can be rebuilt on its own.
void SingleComponentEffect::removeAudioBusses()
{
    mAudioInputs.clear();
    mAudioOutputs.clear();
}

void SingleComponentEffect::removeAllBusses()
{
    removeAudioBusses();
    mEventInputs.clear();
    mEventOutputs.clear();
}

} // namespace plugin
