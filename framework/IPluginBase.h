#pragma once
// Between the editor delegate and the API base: the plug-in's identity and
// the host's, version texts, the default state layout (one double per
// parameter, in index order), the preset slots, and helpers over ranges and
// groups of parameters. Main thread or the host's state calls only.
#include <cstdint>
#include <functional>

#include "framework/IByteChunk.h"
#include "framework/IPluginConfig.h"
#include "framework/ParamGroupList.h"
#include "framework/WebViewEditorDelegate.h"
#include "platform/WDL_PtrList.h"
#include "platform/WDL_String.h"

namespace plugin {

// One preset slot.
struct IPreset {
    static constexpr int kMaxNameLen = 256; // with the terminating zero

    bool mInitialized = false;
    char mName[kMaxNameLen] = "empty";
    IByteChunk mChunk; // the state in the layout of SerializeState

    void SetName(const char* name);
};

class IPluginBase : public WebViewEditorDelegate {
public:
    static constexpr int kMaxNameLen = 128; // plug-in, product and maker names

    IPluginBase(int nParams, int nPresets);
    ~IPluginBase() override;

    // --- identity and versions ---
    const char* GetPluginName() const { return mPluginName.Get(); }
    const char* GetProductName() const { return mProductName.Get(); }
    const char* GetMfrName() const { return mMfrName.Get(); }
    int GetUniqueID() const { return mUniqueID; }
    int GetMfrID() const { return mMfrID; }
    // The packed version, or major * 10000 + minor * 100 + revision.
    int GetPluginVersion(bool decimal) const;
    int GetHostVersion(bool decimal) const;
    // "v%d.%d.%d"
    void GetPluginVersionStr(WDL_String& str) const;
    void GetHostVersionStr(WDL_String& str) const;
    EAPI GetAPI() const { return mAPI; }
    // "VST3", "APP", ...; "" for an unknown value.
    const char* GetAPIStr() const;
    const char* GetArchStr() const { return "x86-64"; }
    // "<version> <API> (<arch>), built on <date> at <time, 5 characters> "
    void GetBuildInfoStr(WDL_String& str, const char* date, const char* time) const;
    EHostId GetHost() const { return mHost; }
    const char* GetHostName() const { return mHostName.Get(); }
    bool DoesStateChunks() const { return mStateChunks; }
    bool HasUI() const { return mHasUI; }
    bool GetHostResizeEnabled() const { return mHostResize; }
    const char* GetBundleID() const { return mBundleID.Get(); }
    const char* GetAppGroupID() const { return mAppGroupID.Get(); }

    // The parameter groups the host binding builds its units from.
    ParamGroupList& GetParamGroups() { return mParamGroups; }
    const ParamGroupList& GetParamGroups() const { return mParamGroups; }

    // --- state (the instrument replaces these) ---
    virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
    virtual int UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }
    // Where UnserializeState would stop reading chunk from startPos (-1 when
    // it would refuse it), and whether what it reads is an earlier, shorter
    // layout whose missing parts take their defaults. Changes nothing, so a
    // caller can refuse what follows that layout before anything is taken. A
    // plug-in that replaces UnserializeState replaces this too.
    struct StateExtent {
        int end = -1;
        bool earlierLayout = false;
    };
    virtual StateExtent ReadStateExtent(const IByteChunk& chunk, int startPos) const;
    // The most bytes SerializeState writes: a reader of a host stream reads no
    // further.
    virtual int MaxStateBytes() const { return NParams() * static_cast<int>(sizeof(double)); }
    // Appends every parameter's value as a double; false when a put fails.
    bool SerializeParams(IByteChunk& chunk) const;
    // Sets the parameters that fit, then OnParamReset(kPresetRecall); the end
    // of the block, or -1 when the chunk is short or pos is negative.
    int UnserializeParams(const IByteChunk& chunk, int startPos);

    // --- presets ---
    int NPresets() const { return mPresets.GetSize(); }
    int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
    // "" outside 0..NPresets() - 1.
    const char* GetPresetName(int idx) const;
    bool RestorePreset(int idx);
    bool RestorePreset(const char* name);
    virtual void OnPresetsModified() {}

    // --- helpers over parameters ---
    void InitParamRange(int startIdx, int endIdx, int countStart, const char* nameFmtStr, double defaultVal,
                        double minVal, double maxVal, double step, const char* label = "", int flags = 0,
                        const char* group = "", const IParam::Shape& shape = IParam::ShapeLinear(),
                        IParam::EParamUnit unit = IParam::kUnitCustom, IParam::DisplayFunc displayFunc = nullptr);
    void CloneParamRange(int cloneStartIdx, int cloneEndIdx, int startIdx, const char* searchStr = "",
                         const char* replaceStr = "", const char* newGroup = "");
    void CopyParamValues(int startSrcIdx, int startDestIdx, int nParams);
    void CopyParamValues(const char* inGroup, const char* outGroup);
    void ForParamInRange(int startIdx, int endIdx, const std::function<void(int, IParam&)>& func);
    void ForParamInGroup(const char* paramGroup, const std::function<void(int, IParam&)>& func);
    void DefaultParamValues();
    void DefaultParamValues(int startIdx, int endIdx);
    void DefaultParamValues(const char* paramGroup);
    void RandomiseParamValues();
    void RandomiseParamValues(int startIdx, int endIdx);
    void RandomiseParamValues(const char* paramGroup);
    void PrintParamValues() {}

    // --- preset helpers ---
    // n times: the first uninitialized slot takes name (or "Empty") and the
    // current state.
    void MakeDefaultPreset(const char* name = nullptr, int nPresets = 1);
    void EnsureDefaultPreset();
    // A value (double) for every parameter, in index order.
    void MakePreset(const char* name, ...);
    // n pairs of (int parameter index, double value); the others keep their
    // current value.
    void MakePresetFromNamedParams(const char* name, int nParamsNamed, ...);
    void MakePresetFromChunk(const char* name, const IByteChunk& chunk);
    // size bytes decoded from base64.
    void MakePresetFromBlob(const char* name, const char* blob, int sizeOfChunk);
    void PruneUninitializedPresets();
    void ModifyCurrentPreset(const char* name = nullptr);
    // Each slot as name, int32 initialized flag, int32 byte count and bytes.
    bool SerializePresets(IByteChunk& chunk) const;
    // The position after the slots, or -1 for a short or damaged chunk.
    int UnserializePresets(const IByteChunk& chunk, int startPos);
    // Append source text that recreates the current state to a file.
    void DumpMakePresetSrc(const char* file) const;
    // paramEnumNames: one name per parameter, used in place of its index.
    void DumpMakePresetFromNamedParamsSrc(const char* file, const char* paramEnumNames[]) const;
    void DumpPresetBlob(const char* file) const;
    // VST2 preset and bank files.
    bool SavePresetAsFXP(const char* file) const;
    bool SaveBankAsFXB(const char* file) const;
    bool LoadPresetFromFXP(const char* file);
    bool LoadBankFromFXB(const char* file);

protected:
    // The first slot not initialized, or nullptr.
    IPreset* GetNextUninitializedPreset();
    // The current values as the default layout.
    void MakeParamsChunk(IByteChunk& chunk) const;
    static void GetVersionParts(int version, int& major, int& minor, int& revision);

    int mCurrentPresetIdx = 0;
    bool mStateChunks = false;
    WDL_String mPluginName;
    WDL_String mProductName;
    WDL_String mMfrName;
    int mUniqueID = 0;
    int mMfrID = 0;
    int mVersion = 0;
    int mHostVersion = 0;
    EHostId mHost = kHostUninit;
    WDL_String mHostName;
    EAPI mAPI = kAPIVST3;
    WDL_String mBundleID;
    WDL_String mAppGroupID;
    bool mHasUI = false;
    bool mHostResize = false;
    WDL_PtrList<IPreset> mPresets;
    ParamGroupList mParamGroups;
};

} // namespace plugin
