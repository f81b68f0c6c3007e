/*
 * Packs parameter values, saved texts and meter levels into messages for the page, and writes the
 * engine's reset notes and the page's own measurements to the log. One parameter and the full set
 * travel in the same record layout under the same message tag. The meters are read from values
 * shared with the audio thread, and reading a peak also lowers it.
 */
#include "instrument/PageAndPump.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/Logger.h"
#include "params/ParamIds.h"

namespace orl {
namespace {

// One record of message 207: the int32 index and the float64 plain value.
constexpr int kParamRecordBytes = 12;
// Applied once per meter call, not per unit of time: about 0.63 dB each, so a full-scale peak
// needs some 95 calls to sink to the -60 dB floor. Calling more often makes the meters fall
// faster.
constexpr float kMeterDecay = 0.93f;

// Logged with the page's own view of its size and its first error.
constexpr const char* kViewportProbe =
    "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,docW: "
    "document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,bodyW: document.body ? "
    "document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,rootKids: "
    "(function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),err: "
    "window.__orlFirstError || null,ua: navigator.userAgent})";

void WriteParamRecord(uint8_t* record, int paramIdx, double value)
{
    const int32_t index = paramIdx;
    // Copied bytewise because the value starts at byte 4, which need not be aligned for a double.
    // Both fields keep the machine's byte order.
    std::memcpy(record, &index, sizeof(index));
    std::memcpy(record + sizeof(index), &value, sizeof(value));
}

// The peak held now, replaced by 0.93 times itself; a peak the audio thread
// raises meanwhile is decayed from its new value.
float TakeDecayedPeak(std::atomic<float>& peak)
{
    float held = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads held, so the product is formed again from the current peak; a
    // plain store could wipe out a peak raised since the load. The caller gets the value before
    // decay: 1.0 is returned and 0.93 stays behind.
    while (!peak.compare_exchange_weak(held, held * kMeterDecay, std::memory_order_relaxed)) {
    }
    return held;
}

double MeterDb(float value)
{
    // Negated so that NaN lands on the floor too, along with zero and negative values, before the
    // logarithm sees them.
    if (!(value > 0.0f)) return -60.0;
    // Bounded below only: 0.5 gives about -6 dB, 0.0001 gives -80 and is raised to -60, while 2.0
    // passes as about +6.
    return std::max(20.0 * std::log10(static_cast<double>(value)), -60.0);
}

} // namespace

void SendParamValueToPage(plugin::IEditorDelegate& page, int paramIdx, double value)
{
    uint8_t record[kParamRecordBytes];
    WriteParamRecord(record, paramIdx, value);
    page.SendArbitraryMsgFromDelegate(kMsgParamValues, kParamRecordBytes, record);
}

void SendAllParamValuesToPage(plugin::IEditorDelegate& page, const ParamValues& params, int count)
{
    // Records lie back to back in index order, so parameter i starts at byte 12 * i; three
    // parameters make one message of 36 bytes.
    std::vector<uint8_t> records(static_cast<size_t>(count) * kParamRecordBytes);
    for (int i = 0; i < count; ++i)
        WriteParamRecord(records.data() + static_cast<size_t>(i) * kParamRecordBytes, i, params.value(i));
    page.SendArbitraryMsgFromDelegate(kMsgParamValues, static_cast<int>(records.size()), records.data());
}

void SendUIStateToPage(plugin::IEditorDelegate& page, const std::string& uiState)
{
    if (!uiState.empty()) {
        page.SendArbitraryMsgFromDelegate(kMsgUIStateRestore, static_cast<int>(uiState.size()), uiState.data());
        Logger::instance().log("BankStateRestore sent: %zu bytes", uiState.size());
    } else {
        Logger::instance().log("BankStateRestore skipped (empty)");
    }
}

void SendUIPrefsToPage(plugin::IEditorDelegate& page, const std::string& uiPrefs)
{
    if (!uiPrefs.empty()) {
        page.SendArbitraryMsgFromDelegate(kMsgUIPrefs, static_cast<int>(uiPrefs.size()), uiPrefs.data());
        Logger::instance().log("UIPrefs sent: %zu bytes", uiPrefs.size());
    } else {
        Logger::instance().log("UIPrefs: no preferences file yet");
    }
}

void ProbePageViewport(plugin::WebViewEditorDelegate& page)
{
    // The callback captures nothing, so it depends on no local of this function whenever it runs.
    page.EvaluateJavaScript(kViewportProbe, [](const char* result) {
        Logger::instance().log("Viewport: %s", result ? result : "(null)");
    });
}

void LogResetNotes(InstrumentEngine& engine)
{
    ResetNote note;
    while (engine.resetNotes().Pop(note)) {
        Logger::instance().log("OnReset: sampleRate=%.1f", note.sampleRate);
        Logger::instance().log("OnReset: done (OS=%dx, poly=%d)", note.oversampling, note.voices);
    }
    if (const uint32_t dropped = engine.takeResetNotesDropped(); dropped > 0)
        Logger::instance().log("OnReset: %u more resets not logged", dropped);
}

void SendMetersToPage(plugin::IEditorDelegate& page, InstrumentEngine& engine, double tempo)
{
    page.SendControlValueFromDelegate(kMeterPeakLeft, MeterDb(TakeDecayedPeak(engine.peakLeft())));
    page.SendControlValueFromDelegate(kMeterPeakRight, MeterDb(TakeDecayedPeak(engine.peakRight())));
    // Bend from -1 to 1 is moved to 0 to 1, with the centre at 0.5.
    page.SendControlValueFromDelegate(kMeterPitchBend, (engine.pitchBend() + 1.0) * 0.5);
    page.SendControlValueFromDelegate(kMeterModWheel, engine.modWheel());
    page.SendControlValueFromDelegate(kMeterMidiVolume, engine.cc7Level());
    // Scaled down by a thousand: 120 goes out as 0.12.
    page.SendControlValueFromDelegate(kMeterTempo, tempo / 1000.0);
}

} // namespace orl
