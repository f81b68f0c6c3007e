// The offline host's file formats: WAV output and Standard MIDI File input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/offline_host/MidiFile.h"
#include "tools/offline_host/WavFile.h"

namespace {

std::filesystem::path tempFile(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string("orl_host_") + name);
}

TEST(OfflineHostFiles, WavRoundTripKeepsEverySampleAndTheRate) {
    orl::host::StereoBuffer audio;
    for (int i = 0; i < 1000; ++i) {
        audio.left.push_back(static_cast<float>(i) / 1000.f);
        audio.right.push_back(-static_cast<float>(i) / 3000.f);
    }
    std::string error;
    const auto path = tempFile("roundtrip.wav");
    ASSERT_TRUE(orl::host::writeWavFloat32(path, audio, 44100, error)) << error;
    orl::host::StereoBuffer back;
    int rate = 0;
    ASSERT_TRUE(orl::host::readWavFloat32(path, back, rate, error)) << error;
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(back.left, audio.left);
    EXPECT_EQ(back.right, audio.right);
    const auto levels = orl::host::measureLevels(audio);
    EXPECT_FLOAT_EQ(static_cast<float>(levels.peak), 0.999f);
    std::filesystem::remove(path);
}

// Two tracks: a tempo map (120 BPM, then 60 BPM from beat 1) and notes with running status.
TEST(OfflineHostFiles, MidiFileFollowsTempoChangesAndRunningStatus) {
    const std::vector<unsigned char> smf = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96, // format 1, 2 tracks, 96 ticks per quarter
        'M', 'T', 'r', 'k', 0, 0, 0, 11,
        0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,           // at beat 1: 1 000 000 us per quarter
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 21,
        0x00, 0x90, 60, 100,                                // beat 0: note on
        0x81, 0x40, 64, 90,                                 // beat 2 (running status): note on 64
        0x00, 0x80, 60, 0,
        0x00, 0xF0, 0x02, 0x41, 0xF7,                       // SysEx
        0x00, 0xFF, 0x2F, 0x00};
    const auto path = tempFile("tempo.mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()),
                                                static_cast<std::streamsize>(smf.size()));
    std::vector<orl::host::MidiEvent> events;
    std::string error;
    ASSERT_TRUE(orl::host::readMidiFile(path, 48000.0, events, error)) << error;
    ASSERT_EQ(events.size(), 4u);
    // Beat 1 lasts 0.5 s at 120 BPM, beat 2 then starts 1.5 s in (60 BPM from beat 1).
    EXPECT_EQ(events[0].sample, 0);
    EXPECT_EQ(events[1].sample, 72000);
    EXPECT_EQ(events[1].bytes, (std::vector<std::uint8_t>{0x90, 64, 90}));
    EXPECT_EQ(events[2].bytes, (std::vector<std::uint8_t>{0x80, 60, 0}));
    EXPECT_EQ(events[3].bytes, (std::vector<std::uint8_t>{0xF0, 0x41, 0xF7}));
    std::filesystem::remove(path);
}

TEST(OfflineHostFiles, TruncatedOrForeignFilesAreRefused) {
    const auto path = tempFile("bad.mid");
    for (const std::string& content : {std::string("RIFF...."), std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x10\0\x90", 24)}) {
        std::ofstream(path, std::ios::binary) << content;
        std::vector<orl::host::MidiEvent> events;
        std::string error;
        EXPECT_FALSE(orl::host::readMidiFile(path, 48000.0, events, error));
        EXPECT_FALSE(error.empty());
    }
    std::filesystem::remove(path);
}

} // namespace
