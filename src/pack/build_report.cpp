/*
 * Turns byte counts and seconds into the text `build` shows. Sizes are scaled to decimal units
 * with at most three significant figures. Durations appear as seconds or as a clock. The progress
 * and summary lines are built from these pieces. Each formatter writes into a small local buffer
 * with snprintf and returns a std::string, so no state is shared between calls.
 */
#include "pack/build_report.h"

#include <cmath>
#include <cstdio>

namespace pack {

namespace {

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Three significant figures at most, as people read sizes and rates.
std::string Scaled(double value, const char* unit) {
  // The thresholds sit where rounding would add a digit: 9.996 prints "10.0" rather than "10.00",
  // and 99.96 prints "100" rather than "100.0".
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  char text[40];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

std::string Clock(uint64_t seconds) {
  char text[32];
  // h:mm:ss from an hour up, m:ss below it: 3725 gives "1:02:05", and 125 gives "2:05".
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  return text;
}

// What comes of the package's size against its input's, as a share: "33%", "4.2%", "<0.1%".
std::string Ratio(uint64_t package, uint64_t input) {
  // `input` must be nonzero, which SummaryLine ensures. A share below 0.05 would print as 0.0, so
  // it shows as "<0.1%".
  const double percent = static_cast<double>(package) * 100.0 / static_cast<double>(input);
  if (percent < 0.05) return "<0.1%";
  return Format(percent < 9.95 ? "%.1f%%" : "%.0f%%", percent);
}

}  // namespace

std::string HumanSize(uint64_t bytes) {
  // Each unit changes at the point where the smaller unit would round up to 1000: 999499 gives
  // "999 KB", and 999500 gives "1.00 MB".
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const double value = static_cast<double>(bytes);
  if (bytes < 999500) return Scaled(value / 1e3, "KB");
  if (bytes < 999500000) return Scaled(value / 1e6, "MB");
  return Scaled(value / 1e9, "GB");
}

std::string HumanDuration(double seconds) {
  // The negated test also turns NaN into 0.
  if (!(seconds >= 0)) seconds = 0;
  // From 59.95 the seconds form would print "60.0 s", so the clock form takes over there.
  if (seconds < 59.95) return Format("%.1f s", seconds);
  return Clock(static_cast<uint64_t>(std::llround(seconds)));
}

std::string ProgressLine(uint64_t done, uint64_t total, double elapsedSeconds) {
  if (done > total) done = total;
  constexpr int kWidth = 30;
  // A total of 0 counts as complete, which avoids dividing by zero.
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // The bar truncates rather than rounds: 45% of 30 gives 13 '#'. The percent is floored too, so
  // 100% appears only when done equals total.
  std::string bar(static_cast<size_t>(share * kWidth), '#');
  bar.resize(kWidth, '-');
  std::string line = "[" + bar + "] " + Format("%3.0f%%", std::floor(share * 100)) + "  " +
                     HumanSize(done) + " of " + HumanSize(total) + "  ";
  if (done == 0 || !(elapsedSeconds >= 0.5)) return line + "-- MB/s  --:-- left";
  const double rate = static_cast<double>(done) / elapsedSeconds;
  const double left = static_cast<double>(total - done) / rate;
  // A time left beyond 99 hours is shown as "--:--" while the rate is still shown.
  if (left > 99 * 3600.0) return line + HumanSize(static_cast<uint64_t>(rate)) + "/s  --:-- left";
  return line + HumanSize(static_cast<uint64_t>(rate)) + "/s  " +
         Clock(static_cast<uint64_t>(std::ceil(left))) + " left";
}

std::string SummaryLine(const BuildFacts& facts) {
  std::string line = facts.output + ": " + std::to_string(facts.items) + " " +
                     (facts.fromArchive ? (facts.items == 1 ? "entry" : "entries")
                                        : (facts.items == 1 ? "file" : "files")) +
                     ", " + HumanSize(facts.inputSize) + " -> " + HumanSize(facts.packageSize);
  // The ratio is left out for empty input, because Ratio divides by it.
  if (facts.inputSize > 0) line += " (" + Ratio(facts.packageSize, facts.inputSize) + ")";
  line += facts.solid ? ", solid" : ", ZIP";
  if (facts.encrypted) line += ", encrypted";
  return line + ", " + facts.launcher + ", " + HumanDuration(facts.seconds);
}

}  // namespace pack
