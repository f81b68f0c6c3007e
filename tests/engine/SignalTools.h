#pragma once
// Measurement helpers for the engine tests: spectra, tone magnitudes, zero crossings.
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace orl::test {

inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wLen(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wLen;
            }
        }
    }
}

// Magnitudes of bins 0..n/2 of a real signal (no window).
inline std::vector<double> magnitudeSpectrum(const std::vector<double>& x)
{
    std::vector<std::complex<double>> a(x.begin(), x.end());
    fft(a);
    std::vector<double> mag(a.size() / 2 + 1);
    for (std::size_t i = 0; i < mag.size(); ++i)
        mag[i] = std::abs(a[i]);
    return mag;
}

// Amplitude of the component at hz in x, by correlation over a whole number of cycles.
inline double toneAmplitude(const std::vector<double>& x, double hz, double sampleRate)
{
    const double cycles = std::floor(static_cast<double>(x.size()) * hz / sampleRate);
    const auto n = static_cast<std::size_t>(std::lround(cycles * sampleRate / hz));
    std::complex<double> acc(0.0);
    for (std::size_t i = 0; i < n && i < x.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate;
        acc += x[i] * std::complex<double>(std::cos(w), -std::sin(w));
    }
    return 2.0 * std::abs(acc) / static_cast<double>(n);
}

// Frequency from rising zero crossings (linearly interpolated), in Hz.
inline double zeroCrossingFrequency(const std::vector<double>& x, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    return (count - 1) * sampleRate / (last - first);
}

inline double rms(const std::vector<double>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += x[i] * x[i];
    return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
}

} // namespace orl::test
