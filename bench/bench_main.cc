// main() of the benchmarks: runs them with the console reporter and then
// prints, for every pair named "<case>/ours" and "<case>/<peer>", how many
// times longer the peer took than our code (above 1: ours is faster).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that saved output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0)
        continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // Benchmarks timed in real time carry a "/real_time" suffix; pair them
      // by the name without it.
      std::string name = run.run_name.str();
      static constexpr std::string_view kRealTime = "/real_time";
      if (name.ends_with(kRealTime))
        name.resize(name.size() - kRealTime.size());
      if (run.run_type == Run::RT_Iteration) {
        Mean& mean = times_[name];
        mean.sum += seconds;
        ++mean.count;
      } else if (run.aggregate_name == "mean") {
        // Only aggregates are reported when repetitions are summarised.
        times_[name].aggregate_mean = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    static constexpr std::string_view kOurs = "/ours";
    bool header = false;
    for (const auto& [name, ours] : times_) {
      if (name.size() <= kOurs.size() || !name.ends_with(kOurs))
        continue;
      const std::string prefix = name.substr(0, name.size() - kOurs.size() + 1);
      for (const auto& [peer_name, peer] : times_) {
        if (peer_name == name || !peer_name.starts_with(prefix) ||
            peer_name.find('/', prefix.size()) != std::string::npos) {
          continue;
        }
        if (ours.value() <= 0 || peer.value() <= 0)
          continue;
        if (!header) {
          std::printf("\nPeer time / our time (above 1: ours is faster)\n");
          header = true;
        }
        std::printf("  %-50s %6.2f\n", peer_name.c_str(), peer.value() / ours.value());
      }
    }
  }

 private:
  // Seconds per iteration of one benchmark, over its repetitions.
  struct Mean {
    double sum = 0;
    int count = 0;
    double aggregate_mean = 0;
    double value() const { return count ? sum / count : aggregate_mean; }
  };
  std::map<std::string, Mean> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
