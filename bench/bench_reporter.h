// The console table, keeping each benchmark's time per iteration for the ratios the
// programs print after it: with repetitions the fastest one (the "min" statistic),
// the least disturbed by other load.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: a table read through a pipe stays plain. With cpuTime the
  // ratios take each benchmark's CPU time instead of its wall time: for work on one thread
  // whose peer also runs on one, on a machine shared with others, where the wall time
  // counts the slices other processes took.
  explicit RatioReporter(bool cpuTime = false)
      : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular),
        cpuTime_(cpuTime) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const double time = cpuTime_ ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.str()] = time;
      } else if (run.aggregate_name == "min") {
        mins_[run.run_name.str()] = time;
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // The time of a benchmark in its display unit, or null when it did not run.
  const double* Time(const std::string& name) const {
    auto m = mins_.find(name);
    if (m != mins_.end()) return &m->second;
    auto t = times_.find(name);
    return t != times_.end() ? &t->second : nullptr;
  }

  // A time measured elsewhere (another process), taken as a best time.
  void Add(const std::string& name, double time) { mins_[name] = time; }

  // Every benchmark's best time.
  const std::map<std::string, double>& Best() {
    for (const auto& [name, time] : times_) mins_.emplace(name, time);
    return mins_;
  }

 private:
  bool cpuTime_ = false;
  std::map<std::string, double> times_;
  std::map<std::string, double> mins_;
};
