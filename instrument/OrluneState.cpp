// The instrument's part of the host state: parameter values, the page's UI
// state, the direct MIDI port names and the extension text, written and read
// through the codecs of StateChunk.h. Runs on the host's state thread while
// the audio thread may run: values are stored atomically and reach the
// engine through the hand-over to the audio thread.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Logger.h"
#include "instrument/AppMessages.h"
#include "instrument/MidiLearn.h"
#include "instrument/Orlune.h"
#include "params/ParamSpecs.h"
#include "instrument/SharedField.h"
#include "instrument/StateChunk.h"
#include "library/PatchRefs.h"
#include "platform/MainThread.h"

namespace {

std::span<const uint8_t> BytesOf(const plugin::IByteChunk& chunk)
{
    return {chunk.Data(), static_cast<size_t>(chunk.Size())};
}

// The page keeps a JSON object here; anything else is damage.
bool IsUsableUIState(const std::string& text)
{
    return text.empty() || nlohmann::json::parse(text, nullptr, false).is_object();
}

constexpr int kLastBlock = 1 + orl::state::kNumStringBlocks;

// "the UI state, MIDI input port and extension blocks" for blocks first..last.
std::string BlockNames(int first, int last)
{
    std::string names = "the ";
    for (int block = first; block <= last; ++block) {
        if (block > first)
            names += block == last ? " and " : ", ";
        names += orl::state::ChunkBlockName(block);
    }
    return names + (first == last ? " block" : " blocks");
}

const char* TakeDefaults(int first, int last)
{
    return first == last ? "takes its default" : "take their defaults";
}

// "a" list of names: "x", "x and y", "x, y and z".
std::string NameList(const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return list;
}

// A damaged length is named, with what became of the blocks from it on:
// found by the layout and kept, read from the bytes up to the end, or left to
// their defaults.
void LogChunkDamage(const orl::state::ChunkDamage& damage, int chunkEnd)
{
    if (damage.block == 0)
        return;
    const char* name = orl::state::ChunkBlockName(damage.block);
    std::string what = "State: the length of the " + std::string(name) + " block is damaged (" +
                       std::to_string(damage.length) + " at byte " + std::to_string(damage.at);
    if (damage.length > orl::state::kMaxBlockTextBytes)
        what += ", more than the " + std::to_string(orl::state::kMaxBlockTextBytes) + " bytes a block holds";
    if (!damage.recovered) {
        orl::Logger::instance().log("%s); %s cannot be read and %s", what.c_str(),
                                    BlockNames(damage.block, kLastBlock).c_str(),
                                    TakeDefaults(damage.block, kLastBlock));
        return;
    }
    const int lastFound = damage.block + damage.laterBlocksFound;
    if (damage.laterBlocksFound > 0) {
        what += "); " + BlockNames(damage.block, lastFound) + " were found by the chunk's layout and are kept";
    } else {
        const long long past = static_cast<long long>(damage.at) + 4 + damage.length - chunkEnd;
        if (damage.length > 0 && past > 0)
            what += ", " + std::to_string(past) + (past == 1 ? " byte" : " bytes") + " past the state's end";
        what += "); the " + std::to_string(damage.textBytes) + " bytes up to the state's end are read as the " + name;
    }
    if (lastFound < kLastBlock)
        what += "; " + BlockNames(lastFound + 1, kLastBlock) + " " + TakeDefaults(lastFound + 1, kLastBlock);
    orl::Logger::instance().log("%s", what.c_str());
}

// One value the extension's reader could not take as it stood: which, what
// it held, what was wrong and what the instance took instead.
std::string ExtValueFaultLine(const orl::state::ExtValueFault& fault)
{
    const std::string member = fault.member;
    const bool param = member == "params";
    std::string line = "State: the extension's \"" + member + "\" value \"" + fault.key + "\" is " + fault.value;
    if (fault.wrongType)
        line += param ? ", not a number" : ", not an integer";
    else
        line += ", outside " + std::to_string(fault.lo) + ".." + std::to_string(fault.hi);
    if (param)
        line += fault.wrongType ? "; the parameter takes its default" : "; it is clamped to that range";
    else
        line += member == "ccMap" ? "; its learned controller is cleared" : "; the action's controller is cleared";
    return line;
}

// Whatever the extension's reader could not take is told, with what the
// instance holds instead; an extension that is not there (an earlier
// layout) is no damage.
void LogExtensionRefusals(const std::string* text, const orl::state::ChunkExtension& ext)
{
    using orl::state::ExtMember;
    orl::Logger& log = orl::Logger::instance();
    const int n = orl::state::kNumExtParams;
    if (ext.unreadable) {
        log.log("State: the extension (%zu bytes) is not a JSON object; the %d LFO sync values take their defaults, "
                "their learned controllers and both action controllers are cleared",
                text->size(), n);
        return;
    }
    if (!text)
        return;
    if (ext.paramsMember == ExtMember::Missing)
        log.log("State: the extension has no \"params\"; the %d LFO sync values take their defaults", n);
    else if (ext.paramsMember == ExtMember::NotObject)
        log.log("State: the extension's \"params\" is not an object; the %d LFO sync values take their defaults", n);
    else if (ext.paramsAbsent > 0)
        log.log("State: the extension's \"params\" lacks %d of its %d values; they take their defaults",
                ext.paramsAbsent, n);
    if (ext.ccMapMember == ExtMember::NotObject)
        log.log("State: the extension's \"ccMap\" is not an object; the learned controllers of the %d LFO sync "
                "values are cleared", n);
    if (ext.ccActionsMember == ExtMember::NotObject)
        log.log("State: the extension's \"ccActions\" is not an object; both action controllers are cleared");
    for (const orl::state::ExtValueFault& fault : ext.faults)
        log.log("%s", ExtValueFaultLine(fault).c_str());
}

// Bytes that end inside a later block refuse the whole state, as a block 1
// cut short does: nothing is taken.
void LogRefusedCut(const orl::state::ChunkCut& cut, int chunkSize)
{
    std::string where = "State: the state ends inside its " + std::string(orl::state::ChunkBlockName(cut.block)) +
                        " block (at byte " + std::to_string(cut.at) + ": ";
    if (cut.blockBytes == 0)
        where += std::to_string(cut.bytesThere) + " of the 4 bytes of its length";
    else
        where += std::to_string(cut.bytesThere) + " of its " + std::to_string(cut.blockBytes) + " bytes";
    orl::Logger::instance().log("%s, %d bytes in all); it is cut short, so the state is refused and the instrument "
                                "keeps what it had",
                                where.c_str(), chunkSize);
}

// An earlier layout: where it ends and which blocks take their defaults. The
// bytes cannot tell it from a state cut at the start of the next block; what
// each missing block resets is named where it is reset.
void LogEarlierLayout(int lastBlock)
{
    const std::string after = lastBlock == 1 ? "parameter" : orl::state::ChunkBlockName(lastBlock);
    orl::Logger::instance().log("State: the state ends after its %s block, as states of earlier versions do; %s %s",
                                after.c_str(), BlockNames(lastBlock + 1, kLastBlock).c_str(),
                                TakeDefaults(lastBlock + 1, kLastBlock));
}

// A block 1 cut short refuses the whole state. Nothing of it is taken: a host
// that keeps its sound after a failed load must hear that sound, not the
// values up to the cut over it.
void LogRefusedParamBlock(const orl::state::StateChunkRead& read, int chunkSize)
{
    if (read.end != -1)
        return; // a negative start: nothing was read
    orl::Logger::instance().log("State: the parameter block is cut short (%d of its %d values, %d bytes in all); "
                                "the state is refused and the instrument keeps what it had",
                                read.paramValuesRead, orl::state::kParamBlockValues, chunkSize);
}

} // namespace

void Orlune::recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                                   const nlohmann::json& lowerToneRef)
{
    orl::preset::PatchBankStateRefs(mUIStateMutex, mUIState, patchRef, upperToneRef, lowerToneRef);
}

std::string Orlune::uiState() const
{
    std::lock_guard<std::mutex> lock(mUIStateMutex);
    return mUIState;
}

void Orlune::setUIState(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mUIStateMutex);
    mUIState = text;
}

Steinberg::tresult Orlune::getProcessorState(Steinberg::IBStream* state)
{
    orl::platform::MainThreadScope mainThread;
    // A Bend Range sent by MIDI (control change 31) waits in its ring for the
    // pump's next tick to reach the parameter; a host that saves before that
    // tick (right after the block that carried it, or while its run loop is
    // busy with the save) must find it in the state. Taken here as the pump
    // takes it: the parameter, the host and the page.
    mLink.applyUnitParams(mEngine.bendRangeRing());
    return plugin::IPluginVST3::getProcessorState(state);
}

bool Orlune::SerializeChunkV1Params(plugin::IByteChunk& chunk) const
{
    for (int i = 0; i < orl::state::kParamBlockValues; ++i) {
        const double value = paramValue(orl::state::ParamIndexOfBlockValue(i));
        chunk.Put(&value);
    }
    return chunk.Size() > 0;
}

bool Orlune::SerializeState(plugin::IByteChunk& chunk) const
{
    orl::state::StateChunkContents contents;
    for (int i = 0; i < orl::state::kParamBlockValues; ++i)
        contents.paramValues[static_cast<size_t>(i)] = paramValue(orl::state::ParamIndexOfBlockValue(i));
    contents.uiState = uiState();
    // Written up to its first zero byte. Longer than a reader takes, it would
    // make the state damaged: saved empty instead, and said.
    const std::size_t uiBytes = std::strlen(contents.uiState.c_str());
    if (uiBytes > static_cast<std::size_t>(orl::state::kMaxBlockTextBytes)) {
        orl::Logger::instance().log("State: the UI state (%zu bytes) is longer than a state holds (%d); it is saved "
                                    "empty",
                                    uiBytes, orl::state::kMaxBlockTextBytes);
        contents.uiState.clear();
    }
    // The names a load gave until its ports are chosen from them or the user
    // chooses others, so that a save before the pump opened them keeps them.
    contents.inputPort = mLink.inputNameToSave();
    contents.outputPort = mLink.outputNameToSave();
    contents.extension = BuildChunkExtJson();
    return orl::state::WriteStateChunk(chunk, contents);
}

// Every value rounded, clamped or (not finite) replaced by its parameter's
// default, then every parameter handed to the engine.
void Orlune::ApplyParamBlock(std::span<const double> values)
{
    int refused = 0;
    int clamped = 0;
    int firstBad = -1;
    double firstBadValue = 0.0;
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        const int index = orl::state::ParamIndexOfBlockValue(i);
        plugin::IParam* param = GetParam(index);
        const double value = values[static_cast<size_t>(i)];
        const bool finite = std::isfinite(value);
        const bool inRange = finite && value >= param->GetMin() && value <= param->GetMax();
        if (!inRange && firstBad < 0) {
            firstBad = index;
            firstBadValue = value;
        }
        // A NaN or infinity in a damaged chunk takes the default, not a bound.
        if (finite) {
            clamped += !inRange;
            param->Set(value);
        } else {
            ++refused;
            param->SetToDefault();
        }
    }
    if (firstBad >= 0)
        orl::Logger::instance().log("State: %d parameter values not finite (defaults taken), %d out of range "
                                    "(clamped); the first is parameter %d = %g",
                                    refused, clamped, firstBad, firstBadValue);
    for (int i = 0; i < kNumParams; ++i) OnParamChange(i);
    mParamsReset.store(true, std::memory_order_release);
}

int Orlune::UnserializeChunkV1Params(const plugin::IByteChunk& chunk, int startPos)
{
    const orl::state::StateChunkRead read = orl::state::ReadStateChunk(BytesOf(chunk), startPos);
    if (!read.paramBlockComplete) {
        LogRefusedParamBlock(read, chunk.Size());
        return read.end;
    }
    ApplyParamBlock(read.paramValues);
    return startPos + orl::state::kParamBlockBytes;
}

plugin::IPluginBase::StateExtent Orlune::ReadStateExtent(const plugin::IByteChunk& chunk, int startPos) const
{
    const orl::state::StateChunkRead read = orl::state::ReadStateChunk(BytesOf(chunk), startPos);
    StateExtent extent;
    if (!read.paramBlockComplete || read.end < 0)
        return extent;
    extent.end = read.end;
    extent.earlierLayout = read.lastBlock > 0 && read.lastBlock < kLastBlock;
    return extent;
}

int Orlune::MaxStateBytes() const
{
    return orl::state::kMaxStateChunkBytes;
}

int Orlune::UnserializeState(const plugin::IByteChunk& chunk, int startPos)
{
    // Read whole before anything is applied, so that a refusal changes nothing.
    const orl::state::StateChunkRead read = orl::state::ReadStateChunk(BytesOf(chunk), startPos);
    if (!read.paramBlockComplete) {
        LogRefusedParamBlock(read, chunk.Size());
        return read.end;
    }
    if (read.cut.block != 0) {
        LogRefusedCut(read.cut, chunk.Size());
        return -1;
    }
    ApplyParamBlock(read.paramValues);
    LogChunkDamage(read.damage, chunk.Size());
    if (read.lastBlock > 0 && read.lastBlock < kLastBlock)
        LogEarlierLayout(read.lastBlock);

    mBindings.rebuild(mParams, false);
    SetEditorSize(kDefaultEditorWidth, kDefaultEditorHeight);

    if (!read.uiState) {
        if (!uiState().empty())
            orl::Logger::instance().log("State: without the UI state block, the editor's view (its tone tab, the "
                                        "expanded tones, the patch and tone names shown) takes its default");
        setUIState("");
        mEditor.expandedTones.store(false);
        UpdateEditorSizeConstraintsForExpandedState();
        RestoreChunkExtParams(nullptr);
        return read.end;
    }
    if (IsUsableUIState(*read.uiState)) {
        setUIState(*read.uiState);
    } else {
        orl::Logger::instance().log("State: the UI state (%zu bytes) is not a JSON object; the default is used",
                                    read.uiState->size());
        setUIState("");
    }
    mEditor.expandedTones.store(orl::ExtractExpandedTonesFromJson(uiState()));
    UpdateEditorSizeConstraintsForExpandedState();

    if (!read.inputPort) {
        mLink.clearPortsToRestore();
        RestoreChunkExtParams(nullptr);
        return read.end;
    }
    if (!read.outputPort) {
        const std::string open = mLink.chosenOutputName();
        if (!open.empty())
            orl::Logger::instance().log("State: without the MIDI output port block, the output port \"%s\" is "
                                        "closed",
                                        open.c_str());
    }
    mLink.setPortsToRestore(*read.inputPort, read.outputPort.value_or(std::string()));

    RestoreChunkExtParams(read.extension ? &*read.extension : nullptr);
    return read.end;
}

std::string Orlune::BuildChunkExtJson() const
{
    std::array<double, orl::state::kNumExtParams> normalized{};
    std::array<double, orl::state::kNumExtParams> ccMapValues{};
    for (size_t i = 0; i < orl::state::kChunkExtParamIds.size(); ++i) {
        const int idx = orl::state::kChunkExtParamIds[i].paramIdx;
        normalized[i] = std::clamp(paramNormalized(idx), 0.0, 1.0);
        ccMapValues[i] = paramValue(orl::params::ccMapParam(idx));
    }
    return orl::state::BuildChunkExtJson(normalized, ccMapValues, mBindings.actionCcs());
}

// Everything the extension holds that stands apart from its default now,
// by name: logged when a missing or unreadable extension resets it all.
void Orlune::LogExtensionResets(const char* why) const
{
    std::vector<std::string> values, bindings, actions;
    for (const orl::state::ChunkExtParam& ext : orl::state::kChunkExtParamIds) {
        const plugin::IParam* param = GetParam(ext.paramIdx);
        if (param == nullptr) continue;
        if (param->Value() != param->GetDefault())
            values.emplace_back(param->GetName());
        const int cc = orl::learn::RoundHalfAwayFromZero(paramValue(orl::params::ccMapParam(ext.paramIdx)));
        if (cc >= 0)
            bindings.push_back(std::string(param->GetName()) + " (CC " + std::to_string(cc) + ")");
    }
    const std::array<int, 2> actionCcs = mBindings.actionCcs();
    for (std::size_t a = 0; a < actionCcs.size(); ++a)
        if (actionCcs[a] >= 0)
            actions.push_back(std::string(orl::learn::kActionLabels[a]) + " (CC " + std::to_string(actionCcs[a]) + ")");
    orl::Logger& log = orl::Logger::instance();
    if (!values.empty())
        log.log("State: %s, %s %s", why, NameList(values).c_str(),
                values.size() == 1 ? "takes its default" : "take their defaults");
    if (!bindings.empty())
        log.log("State: %s, the learned %s of %s %s cleared", why,
                bindings.size() == 1 ? "controller" : "controllers", NameList(bindings).c_str(),
                bindings.size() == 1 ? "is" : "are");
    if (!actions.empty())
        log.log("State: %s, the %s of %s %s cleared", why, actions.size() == 1 ? "controller" : "controllers",
                NameList(actions).c_str(), actions.size() == 1 ? "is" : "are");
}

void Orlune::RestoreChunkExtParams(const std::string* text)
{
    const orl::state::ChunkExtension ext = orl::state::ParseChunkExtJson(text);
    LogExtensionRefusals(text, ext);
    if (!text)
        LogExtensionResets("without the extension block");
    else if (ext.unreadable)
        LogExtensionResets("with the extension unreadable");
    for (size_t i = 0; i < orl::state::kChunkExtParamIds.size(); ++i) {
        const int idx = orl::state::kChunkExtParamIds[i].paramIdx;
        plugin::IParam* param = GetParam(idx);
        param->Set(param->FromNormalized(ext.normalized[i].value_or(param->GetDefault(true))));
        // Through the hand-over, like every other change from this thread.
        OnParamChange(idx);
        GetParam(orl::params::ccMapParam(idx))->Set(ext.ccMap[i]);
        OnParamChange(orl::params::ccMapParam(idx));
    }
    mLearn.setActionAssignment(0, ext.actionCcs[0]);
    mLearn.setActionAssignment(1, ext.actionCcs[1]);
    mBindings.rebuild(mParams, false);
}
