#pragma once
// The configuration record the instrument fills and hands to the bases, and
// the identifiers of the plug-in API and of known hosts.
#include <cstdint>

namespace plugin {

// The plug-in API the object is built for.
enum EAPI : int32_t {
    kAPIVST2 = 0,
    kAPIVST3 = 1,
    kAPIAU = 2,
    kAPIAUv3 = 3,
    kAPIAAX = 4,
    kAPIAPP = 5,
    kAPIWAM = 6,
    kAPIWEB = 7,
    kAPICLAP = 8,
};

// Host identifiers found by SetHost; -1 until the host is identified.
enum EHostId : int32_t {
    kHostUninit = -1,
    kHostUnknown = 0,
    kHostReaper = 1,
    kHostProTools = 2,
    kHostCubase = 3,
    kHostNuendo = 4,
    kHostSonar = 5,
    kHostVegas = 6,
    kHostFL = 7,
    kHostSamplitude = 8,
    kHostAbletonLive = 9,
    kHostTracktion = 10,
    kHostNTracks = 11,
    kHostMelodyneStudio = 12,
    kHostVSTScanner = 13,
    kHostAULab = 14,
    kHostForte = 15,
    kHostChainer = 16,
    kHostAudition = 17,
    kHostOrion = 18,
    kHostBias = 19,
    kHostSAWStudio = 20,
    kHostLogic = 21,
    kHostGarageBand = 22,
    kHostDigitalPerformer = 23,
    kHostStandalone = 24,
    kHostAudioMulch = 25,
    kHostStudioOne = 26,
    kHostVST3TestHost = 27,
    kHostArdour = 28,
    kHostRenoise = 29,
    kHostOpenMPT = 30,
    kHostWaveLab = 31,
    kHostWaveLabElements = 32,
    kHostTwistedWave = 33,
    kHostBitwig = 34,
    kHostWWW = 35,
    kHostReason = 36,
    kHostGoldWave5x = 37,
    kHostWaveform = 38,
    kHostAudacity = 39,
    kHostAcoustica = 40,
    kHostPluginDoctor = 41,
    kHostiZotopeRX = 42,
    kHostSAVIHost = 43,
    kHostBlueCat = 44,
    kHostMixbus = 45,
};

// Filled by the instrument constructor; text pointers need only live until
// the constructors that take it have returned.
struct Config {
    int32_t nParams = 0;
    int32_t nPresets = 0;
    const char* channelIOStr = "";
    const char* pluginName = "";
    const char* productName = "";
    const char* mfrName = "";
    int32_t vendorVersion = 0; // bits 31..16 major, 15..8 minor, 7..0 revision
    int32_t uniqueID = 0;
    int32_t mfrID = 0;
    int32_t latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false;
    int32_t plugType = 0; // 0 effect, 1 instrument, 2 MIDI effect
    bool plugHasUI = false;
    int32_t plugWidth = 0;
    int32_t plugHeight = 0;
    int32_t plugMinWidth = 0;
    int32_t plugMaxWidth = 0;
    int32_t plugMinHeight = 0;
    int32_t plugMaxHeight = 0;
    bool plugHostResize = false;
    const char* bundleID = "";
    const char* appGroupID = "";
};

} // namespace plugin
