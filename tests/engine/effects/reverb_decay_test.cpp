// Decay time of each reverb core against the decay knob, measured from the
// impulse response by Schroeder backward integration.
#include "engine/effects/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using orl::dsp::Reverb;

double decayKnobSeconds(double v) { return 0.3 * std::pow(100.0 / 3.0, v); }

// RT60 from the slope of the backward-integrated energy between -5 and -25 dB,
// measured below about 1 kHz where the damping filters take nothing away, so the
// figure shows the decay gain alone.
double measureRt60(double rate, double modeKnob, double decayKnob) {
    auto reverb = std::make_unique<Reverb>();
    reverb->prepare(rate);
    // mode, pre-delay, decay, damping, diffusion, tone, width, mix
    const double knobs[8] = {modeKnob, 0.0, decayKnob, 0.0, 1.0, 1.0, 0.5, 1.0};
    for (int p = 0; p < 8; ++p) {
        reverb->setParam(p, knobs[p]);
    }
    reverb->reset(); // ends the crossfade into the chosen core
    const double seconds = std::max(2.0, 3.0 * decayKnobSeconds(decayKnob));
    const auto n = static_cast<std::size_t>(seconds * rate);
    const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * 1000.0 / rate);
    double l1 = 0, l2 = 0, r1 = 0, r2 = 0;
    std::vector<double> energy(n);
    for (std::size_t i = 0; i < n; ++i) {
        double l = i == 0 ? 1.0 : 0.0;
        double r = l;
        reverb->process(l, r);
        l1 += (l - l1) * c;
        l2 += (l1 - l2) * c;
        r1 += (r - r1) * c;
        r2 += (r1 - r2) * c;
        energy[i] = l2 * l2 + r2 * r2;
    }
    std::vector<double> tail(n);
    double sum = 0.0;
    for (std::size_t i = n; i-- > 0;) {
        sum += energy[i];
        tail[i] = sum;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double db = 10.0 * std::log10(tail[i] / tail[0]);
        if (db > -5.0) {
            continue;
        }
        if (db < -25.0) {
            break;
        }
        const double t = static_cast<double>(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        count += 1;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

struct DecayRow {
    const char* core;
    double rate;
    double modeKnob;
    double decayKnob;
    double expectedSeconds;
    double relTolerance;
};

// Hall and plate follow the knob; the room rings for half the knob's time by
// design. At the knob's low end the decay-gain floors hold the hall at
// 3 x 0.113875 / -log10(0.3) = 0.653 s and the plate at 1.0881 / -log10(0.05) = 0.836 s.
// Measured at 48 kHz: hall 0.74, 1.71, 3.99, 9.43 s; plate 0.96, 1.81, 4.32,
// 10.29 s; room 0.74, 1.88, 4.55 s. With the plate's decay gain applied twice
// per half the plate read 0.55, 1.01, 2.17, 5.21 s.
const DecayRow kDecayRows[] = {
    {"hall", 48000.0, 0.0, 0.0, 0.653, 0.2},    {"hall", 48000.0, 0.0, 0.5, 1.732, 0.12},
    {"hall", 48000.0, 0.0, 0.75, 4.162, 0.12},  {"hall", 48000.0, 0.0, 1.0, 10.0, 0.12},
    {"plate", 48000.0, 0.5, 0.0, 0.836, 0.2},   {"plate", 48000.0, 0.5, 0.5, 1.732, 0.12},
    {"plate", 48000.0, 0.5, 0.75, 4.162, 0.12}, {"plate", 48000.0, 0.5, 1.0, 10.0, 0.12},
    {"room", 48000.0, 1.0, 0.5, 0.866, 0.2},    {"room", 48000.0, 1.0, 0.75, 2.081, 0.15},
    {"room", 48000.0, 1.0, 1.0, 5.0, 0.15},
    // other rates: the lengths scale, the decay times stay
    {"hall", 96000.0, 0.0, 0.75, 4.162, 0.12},  {"plate", 44100.0, 0.5, 0.75, 4.162, 0.12},
    {"plate", 96000.0, 0.5, 0.75, 4.162, 0.12}, {"room", 96000.0, 1.0, 0.75, 2.081, 0.15},
};

TEST(ReverbDecay, Rt60FollowsTheDecayKnob) {
    for (const DecayRow& row : kDecayRows) {
        const double measured = measureRt60(row.rate, row.modeKnob, row.decayKnob);
        EXPECT_NEAR(measured, row.expectedSeconds, row.relTolerance * row.expectedSeconds)
            << row.core << " at " << row.rate << " Hz, decay knob " << row.decayKnob;
    }
}

} // namespace
