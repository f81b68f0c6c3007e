/*
 * Keeps a plug-in's parameter values and preset slots in step, and moves both through byte chunks,
 * generated source text and VST2 preset and bank files. A slot is filled from SerializeState or
 * from a list of values, and RestorePreset sends its chunk back through UnserializeState. The
 * default state is a bare row of doubles in parameter order, so chunk offsets follow from the
 * parameter index. VST2 files are built in memory by BEWriter and parsed by BEReader, with
 * DoesStateChunks choosing between opaque chunks and normalized floats. Code that replaces a slot
 * ends by notifying through OnPresetsModified and OnRestoreState where the live state changed too.
 */
#include "framework/IPluginBase.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/NumberText.h"

namespace plugin {

namespace {

// The first character lands in the top byte, so BEWriter::Int puts the four letters in the file in
// reading order: 'CcnK' becomes 0x43636E4B and is stored as 43 63 6E 4B. Going through uint8_t
// keeps a negative char from spreading its sign into the higher bytes.
constexpr int32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// VST2 preset and bank files: big-endian fields.
constexpr int32_t kCcnK = FourCC('C', 'c', 'n', 'K');
constexpr int32_t kFxCk = FourCC('F', 'x', 'C', 'k'); // program of parameters
constexpr int32_t kFPCh = FourCC('F', 'P', 'C', 'h'); // program as opaque chunk
constexpr int32_t kFxBk = FourCC('F', 'x', 'B', 'k'); // bank of programs
constexpr int32_t kFBCh = FourCC('F', 'B', 'C', 'h'); // bank as opaque chunk
// Counts the terminating zero, so a file name field carries at most 27 characters.
constexpr int kPrgNameLen = 28;
constexpr int kBankFutureLen = 128;
// ReadWholeFile checks this limit before it allocates, so a huge file is refused without reserving
// memory for it.
constexpr long kMaxVSTFileSize = 256L * 1024 * 1024;

// Collects the whole file in memory, because the size fields near the start are known only once
// the contents are written. Nothing reaches the disk before WriteTo, so a failed serialization
// leaves an existing file alone.
class BEWriter {
public:
    void Int(int32_t v)
    {
        // Shifting an unsigned value avoids sign extension, and each cast keeps the low 8 bits:
        // 0x01020304 is stored as 01 02 03 04 on a machine of either byte order.
        const auto u = static_cast<uint32_t>(v);
        mBytes.push_back(static_cast<uint8_t>(u >> 24));
        mBytes.push_back(static_cast<uint8_t>(u >> 16));
        mBytes.push_back(static_cast<uint8_t>(u >> 8));
        mBytes.push_back(static_cast<uint8_t>(u));
    }
    void Float(float f)
    {
        // The bit pattern is copied, not the value converted: 1.0f goes out as 0x3F800000, bytes
        // 3F 80 00 00.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Int(static_cast<int32_t>(u));
    }
    void Bytes(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), p, p + n);
    }
    void Zeros(std::size_t n) { mBytes.insert(mBytes.end(), n, 0); }
    // Writes exactly n bytes, zero-padded. n must lie in 1..kPrgNameLen, since the local buffer is
    // that long. At most n - 1 characters are copied, so a 40-character name with n = 28 keeps 27
    // and still ends in a zero; null text gives a field of zeros.
    void FixedText(const char* text, int n)
    {
        char field[kPrgNameLen] = {};
        const std::size_t length = text ? std::min(std::strlen(text), static_cast<std::size_t>(n - 1)) : 0;
        if (length > 0)
            std::memcpy(field, text, length);
        Bytes(field, static_cast<std::size_t>(n));
    }
    std::size_t Size() const { return mBytes.size(); }
    // Patches the byte size that follows the magic at start.
    void PatchByteSize(std::size_t start)
    {
        // The stored size leaves out the magic and the size field itself, hence the 8. A parameter
        // preset with two parameters is 28 + 28 + 8 = 64 bytes long and stores 56. At least 8
        // bytes must already be written from start on.
        const auto size = static_cast<uint32_t>(mBytes.size() - start - 8);
        mBytes[start + 4] = static_cast<uint8_t>(size >> 24);
        mBytes[start + 5] = static_cast<uint8_t>(size >> 16);
        mBytes[start + 6] = static_cast<uint8_t>(size >> 8);
        mBytes[start + 7] = static_cast<uint8_t>(size);
    }
    bool WriteTo(const char* file) const
    {
        if (!file)
            return false;
        FILE* fp = std::fopen(file, "wb");
        if (!fp)
            return false;
        const bool ok = std::fwrite(mBytes.data(), 1, mBytes.size(), fp) == mBytes.size();
        // fclose comes first in the expression so the file is closed even after a short write. Its
        // result counts too, because buffered bytes may fail to reach the disk only at that point.
        return (std::fclose(fp) == 0) && ok;
    }

private:
    std::vector<uint8_t> mBytes;
};

// Bounds-checked big-endian reader; any short read sets the failed flag.
class BEReader {
public:
    // The reader keeps a reference, so the vector must outlive it and must not be resized while it
    // is in use.
    explicit BEReader(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}
    // Once a read has failed, this returns 0 and no longer advances. A caller can therefore read a
    // whole header and test Failed() once at the end.
    int32_t Int()
    {
        if (!Has(4))
            return 0;
        const uint8_t* p = &mBytes[mPos];
        mPos += 4;
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                    (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
    }
    float Float()
    {
        const auto u = static_cast<uint32_t>(Int());
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // The result points into the vector given to the constructor; nothing is copied. Null means
    // that fewer than n bytes were left.
    const uint8_t* Bytes(std::size_t n)
    {
        if (!Has(n))
            return nullptr;
        const uint8_t* p = &mBytes[mPos];
        mPos += n;
        return p;
    }
    // out needs room for n + 1 bytes, since the terminator goes after the n bytes of the field.
    void Text(char* out, int n)
    {
        const uint8_t* p = Bytes(static_cast<std::size_t>(n));
        if (!p) {
            out[0] = '\0';
            return;
        }
        std::memcpy(out, p, static_cast<std::size_t>(n));
        out[n] = '\0';
    }
    bool Failed() const { return mFailed; }
    std::size_t Remaining() const { return mBytes.size() - mPos; }

private:
    bool Has(std::size_t n)
    {
        // mPos does not pass the end, so the subtraction cannot wrap, whereas mPos + n could
        // overflow for a huge n taken from a file. The failed flag stays set, so a shorter read
        // after a failure is refused as well.
        if (mFailed || mBytes.size() - mPos < n) {
            mFailed = true;
            return false;
        }
        return true;
    }
    const std::vector<uint8_t>& mBytes;
    std::size_t mPos = 0;
    bool mFailed = false;
};

bool ReadWholeFile(const char* file, std::vector<uint8_t>& bytes)
{
    if (!file)
        return false;
    FILE* fp = std::fopen(file, "rb");
    if (!fp)
        return false;
    bool ok = std::fseek(fp, 0, SEEK_END) == 0;
    // -1 stands for both a failed seek and a failed ftell, and the size >= 0 test below rejects
    // either.
    const long size = ok ? std::ftell(fp) : -1;
    ok = ok && size >= 0 && size <= kMaxVSTFileSize && std::fseek(fp, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        // A file that yields fewer bytes than its measured size counts as a failure. An empty file
        // succeeds with no bytes, and the header checks of the loaders then refuse it.
        ok = std::fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    }
    std::fclose(fp);
    return ok;
}

// Append mode creates a missing file and adds to an existing one, so repeated dumps collect in it.
// A null path or a failed open is silently ignored.
void AppendToFile(const char* file, const std::string& text)
{
    if (!file)
        return;
    if (FILE* fp = std::fopen(file, "a")) {
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
    }
}

std::string Fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point; with a sign, the point and the 6
    // decimals used by the dumps that makes 317 characters, which fits.
    char text[400];
    orl::platform::FormatFixed(value, decimals, text, sizeof(text));
    return text;
}

// Copies bytes of a chunk into another (IByteChunk has no assignment from bytes).
void CopyChunk(const IByteChunk& src, IByteChunk& dst)
{
    // Resetting first matters because PutBytes appends. src and dst must be different objects, or
    // the reset would empty the source.
    dst = IByteChunk();
    if (src.Size() > 0)
        dst.PutBytes(src.Data(), src.Size());
}

} // namespace

void IPreset::SetName(const char* name)
{
    // Longer names are cut to 255 characters plus the zero, and a null name becomes an empty one.
    std::snprintf(mName, sizeof(mName), "%s", name ? name : "");
}

IPluginBase::IPluginBase(int nParams, int nPresets) : WebViewEditorDelegate(nParams)
{
    // The slots are created here, uninitialized and named "empty". Later code fills or prunes them
    // but adds none, so nPresets is the upper limit on presets.
    for (int i = 0; i < nPresets; ++i)
        mPresets.Add(new IPreset());
}

IPluginBase::~IPluginBase()
{
    // The list holds plain pointers from new; passing true deletes the slots along with the list
    // entries.
    mPresets.Empty(true);
}

void IPluginBase::GetVersionParts(int version, int& major, int& minor, int& revision)
{
    // The packed form is 16 bits of major, 8 of minor and 8 of revision: 0x00010203 splits into 1,
    // 2 and 3. The unsigned copy keeps a major with its top bit set from coming out negative.
    const auto v = static_cast<uint32_t>(version);
    major = static_cast<int>((v >> 16) & 0xFFFF);
    minor = static_cast<int>((v >> 8) & 0xFF);
    revision = static_cast<int>(v & 0xFF);
}

int IPluginBase::GetPluginVersion(bool decimal) const
{
    if (!decimal)
        return mVersion;
    int major, minor, revision;
    GetVersionParts(mVersion, major, minor, revision);
    // 0x00010203 gives 10203. The decimal digits stay separate as long as minor and revision are
    // below 100.
    return major * 10000 + minor * 100 + revision;
}

int IPluginBase::GetHostVersion(bool decimal) const
{
    if (!decimal)
        return mHostVersion;
    int major, minor, revision;
    GetVersionParts(mHostVersion, major, minor, revision);
    return major * 10000 + minor * 100 + revision;
}

void IPluginBase::GetPluginVersionStr(WDL_String& str) const
{
    int major, minor, revision;
    GetVersionParts(mVersion, major, minor, revision);
    str.SetFormatted(64, "v%d.%d.%d", major, minor, revision);
}

void IPluginBase::GetHostVersionStr(WDL_String& str) const
{
    int major, minor, revision;
    GetVersionParts(mHostVersion, major, minor, revision);
    str.SetFormatted(64, "v%d.%d.%d", major, minor, revision);
}

const char* IPluginBase::GetAPIStr() const
{
    // The order must match the numeric values of EAPI, and the bound of 8 below is the last index,
    // so a new name needs both places changed.
    static const char* const kNames[] = {"VST2", "VST3", "AU", "AUv3", "AAX", "APP", "WAM", "WEB", "CLAP"};
    const int api = static_cast<int>(mAPI);
    return (api >= 0 && api <= 8) ? kNames[api] : "";
}

void IPluginBase::GetBuildInfoStr(WDL_String& str, const char* date, const char* time) const
{
    WDL_String version;
    GetPluginVersionStr(version);
    // %.5s cuts a time such as "12:34:56" to "12:34".
    str.SetFormatted(1024, "%s %s (%s), built on %s at %.5s ", version.Get(), GetAPIStr(), GetArchStr(),
                     date ? date : "", time ? time : "");
}

// Values are added after whatever the chunk already holds, so a caller that wants them alone must
// start with an empty chunk. After a failed put, the values already written stay in it.
bool IPluginBase::SerializeParams(IByteChunk& chunk) const
{
    for (int i = 0; i < NParams(); ++i) {
        const double value = GetParam(i)->Value();
        if (chunk.Put(&value) <= 0)
            return false;
    }
    return true;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos)
{
    int pos = startPos;
    if (pos >= 0) {
        for (int i = 0; i < NParams(); ++i) {
            double value = 0.0;
            const int next = chunk.Get(&value, pos);
            if (next < 0) {
                // A short chunk stops the loop, but the parameters set before that keep their new
                // values; nothing is rolled back.
                pos = -1;
                break;
            }
            if (IParam* param = GetParam(i))
                param->Set(value);
            pos = next;
        }
    }
    // Runs on failure too, even for a negative startPos, because some parameters may already have
    // changed by then.
    OnParamReset(kPresetRecall);
    return pos;
}

IPluginBase::StateExtent IPluginBase::ReadStateExtent(const IByteChunk& chunk, int startPos) const
{
    StateExtent extent;
    // Computed in 64 bits so that a large startPos cannot overflow: 3 parameters from position 8
    // end at 8 + 3 * 8 = 32. Bytes after the end are allowed. earlierLayout stays false, as the
    // default layout has no shorter form.
    const std::int64_t end =
        static_cast<std::int64_t>(startPos) + std::int64_t{NParams()} * static_cast<std::int64_t>(sizeof(double));
    if (startPos >= 0 && end <= chunk.Size())
        extent.end = static_cast<int>(end);
    return extent;
}

const char* IPluginBase::GetPresetName(int idx) const
{
    const IPreset* preset = mPresets.Get(idx);
    return preset ? preset->mName : "";
}

// An initialized slot is loaded into the plug-in; an uninitialized one works the other way round
// and captures the current state as a new user preset.
bool IPluginBase::RestorePreset(int idx)
{
    IPreset* preset = mPresets.Get(idx);
    if (!preset)
        return false;
    if (!preset->mInitialized) {
        // Counted before renaming, so this slot still reads "empty".
        int nUserPresets = 0;
        for (int i = 0; i < NPresets(); ++i)
            if (std::strstr(mPresets.Get(i)->mName, "user preset"))
                ++nUserPresets;
        // Serialized into a local chunk first, so a failure leaves the slot uninitialized and its
        // name unchanged.
        IByteChunk chunk;
        if (!SerializeState(chunk))
            return false;
        preset->mInitialized = true;
        // The number is one more than the count of slots whose name contains "user preset": with
        // two of them present, the new slot becomes "user preset 3".
        std::snprintf(preset->mName, sizeof(preset->mName), "%s %d", "user preset", nUserPresets + 1);
        preset->mChunk = std::move(chunk);
    } else if (UnserializeState(preset->mChunk, 0) <= 0) {
        return false;
    }
    // The index moves only after the slot was captured or loaded, so a refused chunk leaves the
    // old selection in place.
    mCurrentPresetIdx = idx;
    OnPresetsModified();
    OnRestoreState();
    return true;
}

// The first slot with an exactly equal name wins when names repeat. A null or empty name is
// refused, even if some slot has an empty name.
bool IPluginBase::RestorePreset(const char* name)
{
    if (!name || !*name)
        return false;
    for (int i = 0; i < NPresets(); ++i)
        if (std::strcmp(mPresets.Get(i)->mName, name) == 0)
            return RestorePreset(i);
    return false;
}

void IPluginBase::InitParamRange(int startIdx, int endIdx, int countStart, const char* nameFmtStr,
                                 double defaultVal, double minVal, double maxVal, double step, const char* label,
                                 int flags, const char* group, const IParam::Shape& shape, IParam::EParamUnit unit,
                                 IParam::DisplayFunc displayFunc)
{
    for (int i = startIdx; i <= endIdx; ++i) {
        IParam* param = GetParam(i);
        if (!param)
            continue;
        WDL_String name;
        // The format should take a single int. With startIdx 4 and countStart 1, index 6 is
        // numbered 1 + (6 - 4) = 3. An index without a parameter is skipped but still uses up its
        // number.
        name.SetFormatted(32, nameFmtStr ? nameFmtStr : "", countStart + (i - startIdx));
        param->InitDouble(name.Get(), defaultVal, minVal, maxVal, step, label, flags, group, shape, unit,
                          displayFunc);
    }
}

void IPluginBase::CloneParamRange(int cloneStartIdx, int cloneEndIdx, int startIdx, const char* searchStr,
                                  const char* replaceStr, const char* newGroup)
{
    // Both ends are included: cloning 0..3 to startIdx 8 fills 8..11. Pairs where either side is
    // missing, or where both are the same parameter, are left out.
    for (int i = cloneStartIdx; i <= cloneEndIdx; ++i) {
        const IParam* src = GetParam(i);
        IParam* dst = GetParam(startIdx + (i - cloneStartIdx));
        if (!src || !dst || src == dst)
            continue;
        dst->Init(*src, searchStr, replaceStr, newGroup);
        // Set separately so the clone ends up with the source's current value, whatever Init
        // leaves in it.
        dst->Set(src->Value());
    }
}

void IPluginBase::CopyParamValues(int startSrcIdx, int startDestIdx, int nParams)
{
    // Copies run upward, which matters for overlapping ranges: copying 3 values from 0 to 1 puts
    // parameter 0 into 1, then that new value into 2 and 3.
    for (int i = 0; i < nParams; ++i) {
        const IParam* src = GetParam(startSrcIdx + i);
        IParam* dst = GetParam(startDestIdx + i);
        if (src && dst)
            dst->Set(src->Value());
    }
}

void IPluginBase::CopyParamValues(const char* inGroup, const char* outGroup)
{
    std::vector<int> in;
    std::vector<int> out;
    ForParamInGroup(inGroup, [&](int idx, IParam&) { in.push_back(idx); });
    ForParamInGroup(outGroup, [&](int idx, IParam&) { out.push_back(idx); });
    // Members are paired by their order within each group, the first with the first and so on. If
    // one group is longer, its extra members are left out.
    for (std::size_t k = 0; k < in.size() && k < out.size(); ++k)
        if (IParam* dst = GetParam(out[k]))
            dst->Set(GetParam(in[k])->Value());
}

// endIdx is included, so 0 to NParams() - 1 covers every parameter and is an empty range when
// there are none. Indices without a parameter are skipped.
void IPluginBase::ForParamInRange(int startIdx, int endIdx, const std::function<void(int, IParam&)>& func)
{
    for (int i = startIdx; i <= endIdx; ++i)
        if (IParam* param = GetParam(i))
            func(i, *param);
}

void IPluginBase::ForParamInGroup(const char* paramGroup, const std::function<void(int, IParam&)>& func)
{
    // A null group is treated as "", which selects the parameters whose group name is empty.
    const char* group = paramGroup ? paramGroup : "";
    for (int i = 0; i < NParams(); ++i)
        if (std::strcmp(GetParam(i)->GetGroup(), group) == 0)
            func(i, *GetParam(i));
}

void IPluginBase::DefaultParamValues()
{
    DefaultParamValues(0, NParams() - 1);
}

void IPluginBase::DefaultParamValues(int startIdx, int endIdx)
{
    // This changes the parameter objects and makes no OnParamReset call, unlike UnserializeParams.
    // A caller that relies on that notification must send it.
    ForParamInRange(startIdx, endIdx, [](int, IParam& param) { param.SetToDefault(); });
}

void IPluginBase::DefaultParamValues(const char* paramGroup)
{
    ForParamInGroup(paramGroup, [](int, IParam& param) { param.SetToDefault(); });
}

void IPluginBase::RandomiseParamValues()
{
    RandomiseParamValues(0, NParams() - 1);
}

void IPluginBase::RandomiseParamValues(int startIdx, int endIdx)
{
    // Dividing by 2^31 keeps the value below 1 as long as RAND_MAX is at most 2147483647. No seed
    // is set here, so without a call to srand each run produces the same sequence.
    ForParamInRange(startIdx, endIdx,
                    [](int, IParam& param) { param.SetNormalized(std::rand() / 2147483648.0); });
}

void IPluginBase::RandomiseParamValues(const char* paramGroup)
{
    ForParamInGroup(paramGroup, [](int, IParam& param) { param.SetNormalized(std::rand() / 2147483648.0); });
}

// The Make... helpers fill slots in index order through this search and do nothing once it returns
// null. The slot still belongs to mPresets, and pruning may delete it.
IPreset* IPluginBase::GetNextUninitializedPreset()
{
    for (int i = 0; i < NPresets(); ++i)
        if (!mPresets.Get(i)->mInitialized)
            return mPresets.Get(i);
    return nullptr;
}

void IPluginBase::MakeParamsChunk(IByteChunk& chunk) const
{
    // Cleared first because SerializeParams appends.
    chunk = IByteChunk();
    SerializeParams(chunk);
}

void IPluginBase::MakeDefaultPreset(const char* name, int nPresets)
{
    for (int n = 0; n < nPresets; ++n) {
        IPreset* preset = GetNextUninitializedPreset();
        if (!preset)
            return;
        IByteChunk chunk;
        SerializeState(chunk);
        preset->mInitialized = true;
        preset->SetName(name && *name ? name : "Empty");
        preset->mChunk = std::move(chunk);
    }
}

void IPluginBase::EnsureDefaultPreset()
{
    // NPresets() is just an upper bound: slots already initialized are kept, and the loop returns
    // as soon as no free slot is left.
    MakeDefaultPreset("Empty", NPresets());
}

// The caller must pass exactly NParams() arguments, each a double: write 1.0, not 1, since va_arg
// cannot check or convert them. The chunk has the layout of SerializeParams, so UnserializeState
// must accept that layout for the preset to load.
void IPluginBase::MakePreset(const char* name, ...)
{
    IPreset* preset = GetNextUninitializedPreset();
    if (!preset)
        return;
    IByteChunk chunk;
    va_list args;
    va_start(args, name);
    for (int i = 0; i < NParams(); ++i) {
        // Constrained before storing, so the slot holds what the parameter accepts rather than the
        // raw argument.
        const double value = GetParam(i)->Constrain(va_arg(args, double));
        chunk.Put(&value);
    }
    va_end(args);
    preset->mInitialized = true;
    preset->SetName(name);
    preset->mChunk = std::move(chunk);
}

void IPluginBase::MakePresetFromNamedParams(const char* name, int nParamsNamed, ...)
{
    IPreset* preset = GetNextUninitializedPreset();
    if (!preset)
        return;
    // Starts from the current values, so parameters that are not named still get an entry and the
    // chunk has its full length.
    std::vector<double> values(static_cast<std::size_t>(NParams()));
    for (int i = 0; i < NParams(); ++i)
        values[static_cast<std::size_t>(i)] = GetParam(i)->Value();
    va_list args;
    va_start(args, nParamsNamed);
    for (int n = 0; n < nParamsNamed; ++n) {
        // Both halves of the pair are read before the index is checked; otherwise an unknown index
        // would shift every argument after it. If an index is given twice, the later value stays.
        const int idx = va_arg(args, int);
        const double value = va_arg(args, double);
        if (const IParam* param = GetParam(idx))
            values[static_cast<std::size_t>(idx)] = param->Constrain(value);
    }
    va_end(args);
    IByteChunk chunk;
    for (double value : values)
        chunk.Put(&value);
    preset->mInitialized = true;
    preset->SetName(name);
    preset->mChunk = std::move(chunk);
}

// The bytes are copied, so the caller keeps its chunk. Their layout is not checked here; a chunk
// that does not fit shows up when RestorePreset reads it.
void IPluginBase::MakePresetFromChunk(const char* name, const IByteChunk& chunk)
{
    IPreset* preset = GetNextUninitializedPreset();
    if (!preset)
        return;
    preset->mInitialized = true;
    preset->SetName(name);
    CopyChunk(chunk, preset->mChunk);
}

void IPluginBase::MakePresetFromBlob(const char* name, const char* blob, int sizeOfChunk)
{
    if (!blob || sizeOfChunk <= 0)
        return;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(sizeOfChunk));
    // sizeOfChunk is the decoded byte count that DumpPresetBlob writes as the last argument, not
    // the length of the text.
    if (wdl_base64decode(blob, bytes.data(), sizeOfChunk) != sizeOfChunk)
        return; // a damaged blob makes no preset
    IByteChunk chunk;
    chunk.PutBytes(bytes.data(), sizeOfChunk);
    MakePresetFromChunk(name, chunk);
}

void IPluginBase::PruneUninitializedPresets()
{
    // Going from the last slot down means a deletion shifts only slots that were already visited.
    for (int i = NPresets() - 1; i >= 0; --i)
        if (!mPresets.Get(i)->mInitialized)
            mPresets.Delete(i, true);
    // Keeps the index inside the shortened list: with 2 slots left, a current index of 4 becomes
    // 1. An empty list gives 0.
    if (mCurrentPresetIdx >= NPresets())
        mCurrentPresetIdx = NPresets() > 0 ? NPresets() - 1 : 0;
}

void IPluginBase::ModifyCurrentPreset(const char* name)
{
    IPreset* preset = mPresets.Get(mCurrentPresetIdx);
    if (!preset)
        return;
    // The state goes into a local chunk first, so a failed serialization leaves the slot as it
    // was. A null or empty name keeps the present one.
    IByteChunk chunk;
    if (!SerializeState(chunk))
        return;
    preset->mChunk = std::move(chunk);
    preset->mInitialized = true;
    if (name && *name)
        preset->SetName(name);
}

bool IPluginBase::SerializePresets(IByteChunk& chunk) const
{
    // The number of slots is not stored, so the reading side must have the same number.
    // Uninitialized slots are written as well, to keep the positions aligned.
    for (int i = 0; i < NPresets(); ++i) {
        const IPreset* preset = mPresets.Get(i);
        const int32_t initialized = preset->mInitialized ? 1 : 0;
        const int32_t size = preset->mChunk.Size();
        chunk.PutString(preset->mName);
        chunk.Put(&initialized);
        chunk.Put(&size);
        if (size > 0 && chunk.PutBytes(preset->mChunk.Data(), size) <= 0)
            return false;
    }
    return true;
}

int IPluginBase::UnserializePresets(const IByteChunk& chunk, int startPos)
{
    int pos = startPos;
    for (int i = 0; i < NPresets() && pos >= 0; ++i) {
        IPreset* preset = mPresets.Get(i);
        WDL_String name;
        int32_t initialized = 0;
        int32_t size = 0;
        // A failed read turns pos into -1, and the following steps pass it on, so one test after
        // the third read covers them all.
        pos = chunk.GetString(name, pos);
        pos = pos < 0 ? -1 : chunk.Get(&initialized, pos);
        pos = pos < 0 ? -1 : chunk.Get(&size, pos);
        // size comes from the data, so it is compared with the bytes left before anything is
        // copied; subtracting avoids the overflow that pos + size could cause.
        if (pos < 0 || size < 0 || size > chunk.Size() - pos)
            return -1;
        IByteChunk state;
        if (size > 0)
            state.PutBytes(chunk.Data() + pos, size);
        pos += size;
        // A slot is changed only once its whole record has been read. Slots before a damaged
        // record keep their new contents even though -1 is returned.
        preset->SetName(name.Get());
        preset->mInitialized = initialized != 0;
        preset->mChunk = std::move(state);
    }
    return pos;
}

void IPluginBase::DumpMakePresetSrc(const char* file) const
{
    std::string text = std::string("  MakePreset(\"") + GetPresetName(mCurrentPresetIdx) + "\"";
    // The six decimals make each argument a double literal, as the va_arg reads in MakePreset
    // require. Finer differences are rounded away.
    for (int i = 0; i < NParams(); ++i)
        text += ", " + Fixed(GetParam(i)->Value(), 6);
    text += ");\n";
    AppendToFile(file, text);
}

void IPluginBase::DumpMakePresetFromNamedParamsSrc(const char* file, const char* paramEnumNames[]) const
{
    std::string text = std::string("  MakePresetFromNamedParams(\"") + GetPresetName(mCurrentPresetIdx) + "\", " +
                       std::to_string(NParams());
    for (int i = 0; i < NParams(); ++i) {
        // A given array must have NParams() entries. Without an array, or for a null entry, the
        // index itself is printed, as in "3, 0.500000".
        const char* name = paramEnumNames ? paramEnumNames[i] : nullptr;
        text += ",\n    " + (name ? std::string(name) : std::to_string(i)) + ", " + Fixed(GetParam(i)->Value(), 6);
    }
    text += ");\n";
    AppendToFile(file, text);
}

void IPluginBase::DumpPresetBlob(const char* file) const
{
    IByteChunk chunk;
    SerializeState(chunk);
    // Base64 turns each started group of 3 bytes into 4 characters, plus one for the terminator:
    // 10 bytes need 4 * 4 + 1 = 17.
    std::string blob(static_cast<std::size_t>((chunk.Size() + 2) / 3) * 4 + 1, '\0');
    if (chunk.Size() > 0)
        wdl_base64encode(chunk.Data(), blob.data(), chunk.Size());
    // Cuts the string at the terminator, so no zero byte ends up in the generated source.
    blob.resize(std::strlen(blob.c_str()));
    AppendToFile(file, std::string("MakePresetFromBlob(\"") + GetPresetName(mCurrentPresetIdx) + "\", \"" + blob +
                           "\", " + std::to_string(chunk.Size()) + ");\n");
}

// Saves the live state under the current slot's name; the chunk stored in that slot is not
// consulted, so unsaved edits are included.
bool IPluginBase::SavePresetAsFXP(const char* file) const
{
    BEWriter out;
    out.Int(kCcnK);
    out.Int(0); // byte size, patched below
    if (DoesStateChunks()) {
        IByteChunk state;
        if (!SerializeState(state))
            return false;
        out.Int(kFPCh);
        out.Int(1);
        out.Int(mUniqueID);
        out.Int(GetPluginVersion(true));
        out.Int(NParams());
        out.FixedText(GetPresetName(mCurrentPresetIdx), kPrgNameLen);
        out.Int(state.Size());
        out.Bytes(state.Data(), static_cast<std::size_t>(state.Size()));
    } else {
        out.Int(kFxCk);
        out.Int(1);
        out.Int(mUniqueID);
        out.Int(GetPluginVersion(true));
        out.Int(NParams());
        out.FixedText(GetPresetName(mCurrentPresetIdx), kPrgNameLen);
        // This form stores normalized values as 4-byte floats, so it is less precise than the
        // doubles in a state chunk.
        for (int i = 0; i < NParams(); ++i)
            out.Float(static_cast<float>(GetParam(i)->GetNormalized()));
    }
    out.PatchByteSize(0);
    return out.WriteTo(file);
}

bool IPluginBase::SaveBankAsFXB(const char* file) const
{
    BEWriter out;
    out.Int(kCcnK);
    out.Int(0);
    if (DoesStateChunks()) {
        IByteChunk bank;
        if (!SerializePresets(bank))
            return false;
        out.Int(kFBCh);
        out.Int(2);
        out.Int(mUniqueID);
        out.Int(GetPluginVersion(true));
        out.Int(NPresets());
        out.Zeros(kBankFutureLen);
        out.Int(bank.Size());
        out.Bytes(bank.Data(), static_cast<std::size_t>(bank.Size()));
    } else {
        out.Int(kFxBk);
        out.Int(1);
        out.Int(mUniqueID);
        out.Int(GetPluginVersion(true));
        out.Int(NPresets());
        out.Zeros(kBankFutureLen);
        for (int p = 0; p < NPresets(); ++p) {
            const IPreset* preset = mPresets.Get(p);
            // Each program has its own size field, patched from its own start. The bank header
            // takes 7 * 4 + 128 = 156 bytes, so the first program starts at 156 and its size goes
            // to bytes 160 to 163.
            const std::size_t start = out.Size();
            out.Int(kCcnK);
            out.Int(0);
            out.Int(kFxCk);
            out.Int(1);
            out.Int(mUniqueID);
            out.Int(GetPluginVersion(true));
            out.Int(NParams());
            out.FixedText(preset->mName, kPrgNameLen);
            // Slots hold the default layout; a missing value is the current one.
            for (int i = 0; i < NParams(); ++i) {
                // The default layout puts parameter i at byte i * 8, so parameter 3 is read from
                // byte 24. The slot holds plain values, which is why they are normalized before
                // being written.
                double value = GetParam(i)->Value();
                if (preset->mInitialized)
                    preset->mChunk.Get(&value, i * static_cast<int>(sizeof(double)));
                out.Float(static_cast<float>(GetParam(i)->ToNormalized(value)));
            }
            out.PatchByteSize(start);
        }
    }
    // Patched last, since the bank's size covers every program inside it.
    out.PatchByteSize(0);
    return out.WriteTo(file);
}

bool IPluginBase::LoadPresetFromFXP(const char* file)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes))
        return false;
    BEReader in(bytes);
    const int32_t magic = in.Int();
    in.Int(); // byte size
    const int32_t fxMagic = in.Int();
    in.Int(); // format version
    const int32_t fxID = in.Int();
    in.Int(); // plug-in version
    const int32_t numParams = in.Int();
    char name[kPrgNameLen + 1];
    in.Text(name, kPrgNameLen);
    // Text already ends the string after 28 bytes; this limits it to the 27 characters that
    // FixedText writes.
    name[kPrgNameLen - 1] = '\0';
    // Checked before any parameter is touched. A file made for another plug-in ID is refused even
    // when its structure is sound.
    if (in.Failed() || magic != kCcnK || fxID != mUniqueID)
        return false;

    if (fxMagic == kFPCh) {
        const int32_t size = in.Int();
        // A negative size has to be caught before the cast, which would turn it into an enormous
        // unsigned count.
        const uint8_t* data = size >= 0 ? in.Bytes(static_cast<std::size_t>(size)) : nullptr;
        if (in.Failed() || !data)
            return false;
        IByteChunk state;
        state.PutBytes(data, size);
        if (UnserializeState(state, 0) <= 0)
            return false;
    } else if (fxMagic == kFxCk) {
        // The count comes from the file: it must fit in what the file holds.
        if (numParams < 0 || static_cast<std::size_t>(numParams) > in.Remaining() / 4)
            return false;
        // The check above bounds this allocation: a count of 1000 is accepted only if at least
        // 4000 bytes remain.
        std::vector<float> values(static_cast<std::size_t>(numParams));
        for (float& v : values)
            v = in.Float();
        if (in.Failed())
            return false;
        // Values are applied after every one has been read, so a truncated file changes nothing.
        // Parameters beyond the file's count keep their values, and surplus values in the file are
        // ignored.
        for (int i = 0; i < NParams() && i < numParams; ++i)
            if (IParam* param = GetParam(i))
                param->SetNormalized(values[static_cast<std::size_t>(i)]);
        // The chunk branch gets this call from the default UnserializeState, while setting
        // parameters directly needs it made here.
        OnParamReset(kPresetRecall);
    } else {
        return false;
    }
    // Serializes the state again into the current slot, so the slot holds the plug-in's own layout
    // whichever form the file had.
    ModifyCurrentPreset(name);
    OnPresetsModified();
    OnRestoreState();
    return true;
}

bool IPluginBase::LoadBankFromFXB(const char* file)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes))
        return false;
    BEReader in(bytes);
    const int32_t magic = in.Int();
    in.Int();
    const int32_t fxMagic = in.Int();
    in.Int();
    const int32_t fxID = in.Int();
    in.Int();
    const int32_t numPrograms = in.Int();
    // Steps over the reserved block that SaveBankAsFXB fills with zeros; its contents are ignored.
    in.Bytes(kBankFutureLen);
    if (in.Failed() || magic != kCcnK || fxID != mUniqueID || numPrograms < 0)
        return false;

    // Slots hold the layout of this plug-in's state: a bank of the other kind
    // would not read back.
    if (fxMagic == kFBCh && DoesStateChunks()) {
        const int32_t size = in.Int();
        const uint8_t* data = size >= 0 ? in.Bytes(static_cast<std::size_t>(size)) : nullptr;
        if (in.Failed() || !data)
            return false;
        IByteChunk bank;
        bank.PutBytes(data, size);
        // The number of slots decides how many records are read here, not numPrograms. On failure,
        // slots read before the damage stay replaced.
        if (UnserializePresets(bank, 0) < 0)
            return false;
    } else if (fxMagic == kFxBk && !DoesStateChunks()) {
        // Programs beyond the last slot are still parsed, because each must be stepped over and a
        // damaged one fails the load, but their values are dropped.
        for (int p = 0; p < numPrograms; ++p) {
            const int32_t progMagic = in.Int();
            in.Int();
            const int32_t progFx = in.Int();
            in.Int();
            in.Int(); // id
            in.Int(); // version
            const int32_t numParams = in.Int();
            char name[kPrgNameLen + 1];
            in.Text(name, kPrgNameLen);
            name[kPrgNameLen - 1] = '\0';
            if (in.Failed() || progMagic != kCcnK || progFx != kFxCk || numParams < 0)
                return false;
            IByteChunk chunk;
            // The count needs no check against the file size, as nothing is allocated from it and
            // the loop ends at the first short read.
            for (int i = 0; i < numParams; ++i) {
                const float normalized = in.Float();
                if (in.Failed())
                    return false;
                if (const IParam* param = GetParam(i)) {
                    // Slots store plain doubles, so the normalized float is converted back. Values
                    // past this plug-in's own parameters are read to keep the position right, then
                    // ignored.
                    const double value = param->FromNormalized(normalized);
                    chunk.Put(&value);
                }
            }
            // Parameters the file lacks keep their current value.
            for (int i = numParams; i < NParams(); ++i) {
                const double value = GetParam(i)->Value();
                chunk.Put(&value);
            }
            // Each slot is replaced as soon as its program is complete, so an error in a later
            // program leaves the earlier slots changed.
            if (IPreset* preset = mPresets.Get(p)) {
                preset->SetName(name);
                preset->mInitialized = true;
                preset->mChunk = std::move(chunk);
            }
        }
    } else {
        return false;
    }
    OnPresetsModified();
    const int current = mCurrentPresetIdx < NPresets() ? mCurrentPresetIdx : 0;
    // The initialized test matters: on an uninitialized slot RestorePreset would store the current
    // state as a user preset instead of loading one. Its result is ignored, so the bank counts as
    // loaded even if this slot's state is refused.
    if (NPresets() > 0 && mPresets.Get(current)->mInitialized)
        RestorePreset(current);
    return true;
}

} // namespace plugin
