// What the page shows after the instrument changes its own sound (a patch,
// a tone, Init, the next patch, a Recall, the unit's edit), in a host that
// hands every reported value back one by one, in one that hands back only
// the latest of each, and in one that never does: every parameter reads what
// the parameter keeps, each told once, whatever the host does.
#include <cstring>

#include "library/FactoryPresetTable.h"
#include "tests/library/ListingPump.h"
#include "tests/vst3/HostPathFixture.h"

namespace {

enum class HandBack { Every, Latest, Never };

// The page's view of the sound parameters, replayed from what it was sent:
// the knob from each SPVFD call, the value text from each value record.
struct PageView {
    std::vector<double> normalized;
    std::vector<double> plain;
    std::vector<int> knobCalls;
};

class PageViewTest : public HostPathTest, public ::testing::WithParamInterface<HandBack> {
protected:
    void SetUp() override
    {
        HostPathTest::SetUp();
        controller = Query<Vst::IEditController>(component);
        ASSERT_NE(controller, nullptr);
        ASSERT_EQ(controller->setComponentHandler(&host), Steinberg::kResultOk);
        InstallFactoryPatch("Bass/Deep Sub.olp");
        InstallFactoryPatch("Bass/Dark Reese.olp");
    }
    void TearDown() override
    {
        if (controller) {
            controller->setComponentHandler(nullptr);
            controller->release();
        }
        HostPathTest::TearDown();
    }

    void InstallFactoryPatch(const std::string& relativePath)
    {
        for (size_t i = 0; i < orl::kFactoryPresetCount; ++i) {
            if (relativePath != orl::kFactoryPresets[i].relativePath) continue;
            const fs::path file = home.path() / "Documents" / "Orlune" / relativePath;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << orl::kFactoryPresets[i].text;
            return;
        }
        FAIL() << relativePath << " is not a factory patch";
    }

    // The host's user-interface thread a moment later, a few times, then
    // blocks and ticks until the unit heard everything.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            if (GetParam() == HandBack::Every) host.handBackEvery(*controller);
            if (GetParam() == HandBack::Latest) host.handBack(*controller);
            if (GetParam() == HandBack::Never) host.performed.clear();
            Block();
            Tick();
        }
        ASSERT_TRUE(RunUntil(Quiet()));
    }

    // The page as it stands now: what it showed at the last Clear, then what
    // it was sent since.
    PageView Shown()
    {
        PageView view = before;
        view.knobCalls.assign(P::kNumInstrumentParams, 0);
        for (const auto& [idx, value] : Calls("SPVFD")) {
            if (idx < 0 || idx >= P::kNumInstrumentParams) continue;
            view.normalized[static_cast<size_t>(idx)] = value;
            ++view.knobCalls[static_cast<size_t>(idx)];
        }
        constexpr size_t kRecordBytes = 12; // int32 index, float64 plain value
        for (const std::string& message : Messages(orl::kMsgParamValues)) {
            for (size_t at = 0; at + kRecordBytes <= message.size(); at += kRecordBytes) {
                std::int32_t idx = 0;
                double value = 0;
                std::memcpy(&idx, message.data() + at, sizeof idx);
                std::memcpy(&value, message.data() + at + sizeof idx, sizeof value);
                if (idx >= 0 && idx < P::kNumInstrumentParams) view.plain[static_cast<size_t>(idx)] = value;
            }
        }
        return view;
    }
    // Takes the page as showing what the instrument holds now (it did once
    // the editor opened), and forgets what it was sent.
    void StartFromTheInstrument()
    {
        before.normalized.clear();
        before.plain.clear();
        for (int idx = 0; idx < P::kNumInstrumentParams; ++idx) {
            before.normalized.push_back(plug->GetParam(idx)->GetNormalized());
            before.plain.push_back(plug->GetParam(idx)->Value());
        }
        Clear();
    }
    void PageKnob(int paramIdx, double normalized)
    {
        plug->OnMessageFromWebView(
            Json{{"msg", "SPVFUI"}, {"paramIdx", paramIdx}, {"value", normalized}}.dump().c_str());
    }
    // Every sound parameter reads on the page what it keeps, told once;
    // returns how many changed since the page was last taken as shown.
    int ExpectThePageShowsTheInstrument()
    {
        const PageView view = Shown();
        int changed = 0;
        for (int idx = 0; idx < P::kNumInstrumentParams; ++idx) {
            const plugin::IParam& param = *plug->GetParam(idx);
            const auto i = static_cast<size_t>(idx);
            EXPECT_NEAR(view.normalized[i], param.GetNormalized(), 1e-9) << idx << " " << param.GetName();
            EXPECT_NEAR(view.plain[i], param.Value(), 1e-9 * std::max(1.0, std::fabs(param.Value())))
                << idx << " " << param.GetName();
            EXPECT_LE(view.knobCalls[i], 1) << idx << " " << param.GetName() << ": told once";
            if (std::fabs(before.normalized[i] - param.GetNormalized()) > 1e-9) ++changed;
        }
        return changed;
    }

    HandBackHandler host;
    Vst::IEditController* controller = nullptr;
    PageView before;
};

INSTANTIATE_TEST_SUITE_P(Hosts, PageViewTest,
                         ::testing::Values(HandBack::Every, HandBack::Latest, HandBack::Never),
                         [](const ::testing::TestParamInfo<HandBack>& host) {
                             switch (host.param) {
                             case HandBack::Every: return "HandingBackEveryReport";
                             case HandBack::Latest: return "HandingBackTheLatest";
                             case HandBack::Never: break;
                             }
                             return "NeverHandingBack";
                         });

TEST_P(PageViewTest, ThePageShowsWhatEveryActionOfTheInstrumentSet)
{
    struct Action {
        const char* name;
        std::function<void()> run;
    };
    const Action actions[] = {
        {"a patch load",
         [&] { PageAction({{"operation", "loadPatch"}, {"path", "Bass/Deep Sub.olp"}}); }},
        {"the previous patch by a learned controller",
         [&] {
             plug->presetLibrary().HandlePatchNavigationSteps(-1); // the first listing is made for it
             ASSERT_TRUE(orl::test::PumpUntilListed(plug->presetLibrary()));
             ASSERT_EQ(Replies("loadPatch").size(), 1u);
         }},
        {"Init", [&] { PageAction({{"operation", "loadPatch"}, {"path", "builtin:init"}}); }},
        {"the upper tone of a patch",
         [&] {
             PageAction({{"operation", "loadTone"}, {"path", "Bass/Deep Sub.olp"}, {"slot", "upper"},
                         {"source", "upper"}});
         }},
        {"the lower tone of a patch",
         [&] {
             PageAction({{"operation", "loadTone"}, {"path", "Bass/Dark Reese.olp"}, {"slot", "lower"},
                         {"source", "upper"}});
         }},
        {"a Recall",
         [&] {
             PageAction({{"operation", "captureSnapshot"}});
             controller->setParamNormalized(P::kVcfCutoff, 0.9); // the host's own change
             PageKnob(P::kBalance, 0.1);
             Settle();
             StartFromTheInstrument();
             PageAction({{"operation", "restoreSnapshot"}});
         }},
        {"the unit's edit",
         [&] {
             uint8_t frame[orl::mks80::kIprSingleSize];
             double value = 0.7;
             const int n = orl::mks80::buildParamIPR(
                 P::kVcfResonance, 0, [](int, void* v) { return *static_cast<double*>(v); }, &value, frame,
                 sizeof frame);
             fromUnit.emplace_back(frame, frame + n);
         }},
    };
    Settle();
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        StartFromTheInstrument();
        action.run();
        Settle();
        EXPECT_GT(ExpectThePageShowsTheInstrument(), 0) << "the action changed the sound";
    }
}

} // namespace
