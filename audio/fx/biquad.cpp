// Two-pole filter section, its design and the one-pole smoother.
#include <cmath>

#include "audio/fx/dsp.hpp"
#include "audio/fx/fx.hpp"

namespace morvink::fx {

namespace {
// Near 0 Hz and near Nyquist every kind degenerates toward a double pole on
// the unit circle cancelled by a double zero. Designed literally there, the
// history left by the previous design grows without bound (a DC ramp or a
// Nyquist whine), and designs just inside the edge amplify that history a
// thousandfold. Within these margins a section therefore takes the limit
// of its response instead, a constant gain with no poles at all. Both
// margins lie outside the audible band: below 0.96 Hz and above 21.6 kHz at
// 44.1 kHz (23.5 kHz at 48 kHz).
constexpr double kLowEdge = 2e-5;
constexpr double kHighEdge = 0.49;

void set_gain(Biquad& s, double g) {
  s.b0 = g;
  s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
}
}  // namespace

float Biquad::process(int ch, float xf) {
  double x = xf;
  if (!(std::fabs(x) <= dsp::kSectionInputLimit)) x = 0.0;  // non-finite input
  double y = b0 * x + b1 * x1[ch] + b2 * x2[ch] - a1 * y1[ch] - a2 * y2[ch];
  const double ay = std::fabs(y);
  if (!(ay < dsp::kSectionOutputLimit)) {
    // Overflowed or NaN: forget the history rather than ring forever.
    x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0;
    return 0.0f;
  }
  if (ay < static_cast<double>(dsp::kFlush)) y = 0.0;
  x2[ch] = x1[ch];
  x1[ch] = x;
  y2[ch] = y1[ch];
  y1[ch] = y;
  return static_cast<float>(y);
}

void Biquad::clear() {
  for (int ch = 0; ch < 2; ++ch) x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0;
}

void biquad_coefficients(Biquad& s, int kind, std::uint32_t rate, float freq, float quality, float gain_db) {
  if (kind < kLowShelf || kind > kAllPass || rate == 0) return;
  double f = freq;
  if (f != f) f = 0.0;
  const double norm = f / static_cast<double>(rate);
  const double gain = dsp::sanitize(static_cast<double>(gain_db), 0.0, -120.0, 120.0);
  const double A = std::pow(10.0, gain / 40.0);
  if (norm < kLowEdge || norm > kHighEdge) {
    // The response at the band edge: what lies below the corner vanishes
    // (low edge) or the whole band lies below it (high edge).
    const bool low = norm < kLowEdge;
    switch (kind) {
      case kLowShelf:
        set_gain(s, low ? 1.0 : A * A);
        break;
      case kHighShelf:
        set_gain(s, low ? A * A : 1.0);
        break;
      case kLowPass:
        set_gain(s, low ? 0.0 : 1.0);
        break;
      case kHighPass:
        set_gain(s, low ? 1.0 : 0.0);
        break;
      case kBandPass:
        set_gain(s, 0.0);
        break;
      default:
        set_gain(s, 1.0);
        break;  // peak, all-pass
    }
    return;
  }
  const double w0 = dsp::kTwoPi * norm;
  const double sn = std::sin(w0);
  const double cs = std::cos(w0);

  double alpha = 0.0;
  if (kind == kPeak || kind == kBandPass || kind == kAllPass) {
    const double q = dsp::sanitize(static_cast<double>(quality), 0.7071, 0.0001, 1e4);
    alpha = sn / (2.0 * q);
  } else if (kind == kLowPass || kind == kHighPass) {
    const double q_db = dsp::sanitize(static_cast<double>(quality), 0.0, -100.0, 60.0);
    alpha = sn / (2.0 * std::pow(10.0, q_db / 20.0));
  }
  const double beta = std::sqrt(2.0 * A) * sn;

  double b0, b1, b2, a0, a1, a2;
  switch (kind) {
    case kLowShelf:
      b0 = A * ((A + 1) - (A - 1) * cs + beta);
      b1 = 2 * A * ((A - 1) - (A + 1) * cs);
      b2 = A * ((A + 1) - (A - 1) * cs - beta);
      a0 = (A + 1) + (A - 1) * cs + beta;
      a1 = -2 * ((A - 1) + (A + 1) * cs);
      a2 = (A + 1) + (A - 1) * cs - beta;
      break;
    case kHighShelf:
      b0 = A * ((A + 1) + (A - 1) * cs + beta);
      b1 = -2 * A * ((A - 1) + (A + 1) * cs);
      b2 = A * ((A + 1) + (A - 1) * cs - beta);
      a0 = (A + 1) - (A - 1) * cs + beta;
      a1 = 2 * ((A - 1) - (A + 1) * cs);
      a2 = (A + 1) - (A - 1) * cs - beta;
      break;
    case kPeak:
      b0 = 1 + alpha * A;
      b1 = -2 * cs;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cs;
      a2 = 1 - alpha / A;
      break;
    case kLowPass:
      b0 = (1 - cs) / 2;
      b1 = 1 - cs;
      b2 = (1 - cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    case kHighPass:
      b0 = (1 + cs) / 2;
      b1 = -(1 + cs);
      b2 = (1 + cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    case kBandPass:
      b0 = alpha;
      b1 = 0;
      b2 = -alpha;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    default:  // kAllPass
      b0 = 1 - alpha;
      b1 = -2 * cs;
      b2 = 1 + alpha;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
  }
  s.b0 = b0 / a0;
  s.b1 = b1 / a0;
  s.b2 = b2 / a0;
  s.a1 = a1 / a0;
  s.a2 = a2 / a0;
}

float Smoothed::coefficient(double seconds, std::uint32_t rate) {
  const double t = seconds * static_cast<double>(rate);
  if (!(t > 0.0)) return 1.0f;
  return static_cast<float>(1.0 - std::exp(-1.0 / t));
}

float Smoothed::step(std::size_t frames) {
  if (frames == 0) return current;
  const double k = 1.0 - std::pow(1.0 - static_cast<double>(coef), static_cast<double>(frames));
  current += static_cast<float>(k) * (target - current);
  if (std::fabs(target - current) < 1e-20f) current = target;
  return current;
}

}  // namespace morvink::fx
