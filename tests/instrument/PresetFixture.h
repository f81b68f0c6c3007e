#pragma once
// The instrument with its page open (LearnTest), the patch library's replies
// as the page receives them, and a small folder of patches to step through.
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "instrument/OrlunePatchTarget.h"
#include "library/PatchDocument.h"
#include "library/PresetLibrary.h"
#include "tests/instrument/LearnFixture.h"

namespace orl::test {

class PresetPageTest : public LearnTest {
protected:
    // The one message of a tag sent since the last Clear, parsed.
    nlohmann::json Only(int tag)
    {
        const auto messages = Messages(tag);
        EXPECT_EQ(messages.size(), 1u) << tag;
        return messages.empty() ? nlohmann::json() : nlohmann::json::parse(messages.back(), nullptr, false);
    }
    std::filesystem::path Library() const { return home.path() / "Documents/Orlune"; }

    // The parameter that tells the folder's patches apart.
    const preset::ParamFileId balance = preset::kPatchParamFileIds[2];
    // Lead/A.olp .. Lead/D.olp, with balance 0.2, 0.4, 0.6, 0.8.
    void WriteLeadFolder()
    {
        std::filesystem::create_directories(Library() / "Lead");
        const char* names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i) {
            OrlunePatchTarget target(*plug);
            nlohmann::json document = preset::PatchDocument(target);
            document["patch"]["params"][balance.key] = 0.2 * (i + 1);
            std::ofstream(Library() / "Lead" / (std::string(names[i]) + ".olp"))
                << preset::SerializePatchDocument(document);
        }
    }
    // The normalized balance a patch's value v becomes.
    double ExpectedBalance(double v)
    {
        const plugin::IParam& param = *plug->GetParam(balance.paramIdx);
        return preset::NormalizedOf(param, param.FromNormalized(v));
    }
};

} // namespace orl::test
