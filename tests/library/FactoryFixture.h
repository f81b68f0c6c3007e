#pragma once
// Small factory tables for the installer and the preset protocol: a few
// patches in two folders (one with factory tags) and a MIDI map.
#include <string>
#include <vector>

#include "library/FactoryPresetTable.h"
#include "library/PatchDocument.h"

namespace orl::test {

// A patch document with a given key mode and, when tag is not empty, one tag.
inline std::string FactoryPatchText(double keyMode, const std::string& tag)
{
    preset::json document = preset::json::parse(kInitPatchJSON);
    document["patch"]["params"]["patch.keyMode"] = keyMode;
    if (!tag.empty())
        document["meta"] = {{"tags", {tag}}};
    return preset::SerializePatchDocument(document);
}

// Owns the texts its rows point to.
class FactoryFixture {
public:
    FactoryFixture()
    {
        Add("Bass/Deep.olp", FactoryPatchText(0.0, ""));
        Add("Bass/Tagged.olp", FactoryPatchText(0.0, "Factory Bass"));
        Add("Keys/Bell.olp", FactoryPatchText(1.0, ""));
        Add("Maps/General.olm", "{\n  \"format\": \"com.orlune.midimap\"\n}\n");
    }
    // n more patches in folders of 50.
    explicit FactoryFixture(int n)
    {
        for (int i = 0; i < n; ++i)
            Add("Bank " + std::to_string(i / 50) + "/Patch " + std::to_string(i) + ".olp", FactoryPatchText(0.0, ""));
    }

    void Add(const std::string& path, const std::string& text)
    {
        mPaths.push_back(path);
        mTexts.push_back(text);
        mRows.clear();
        for (size_t i = 0; i < mPaths.size(); ++i)
            mRows.push_back({mPaths[i].c_str(), mTexts[i].c_str()});
    }

    const FactoryPresetFile* rows() const { return mRows.data(); }
    size_t count() const { return mRows.size(); }
    const std::vector<std::string>& paths() const { return mPaths; }
    const std::string& text(size_t i) const { return mTexts[i]; }

private:
    std::vector<std::string> mPaths;
    std::vector<std::string> mTexts;
    std::vector<FactoryPresetFile> mRows;
};

} // namespace orl::test
