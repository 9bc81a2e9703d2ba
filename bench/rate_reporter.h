// Google Benchmark's console table, keeping each run's items per second for
// the summary a benchmark prints after it.
#ifndef QOVA_BENCH_RATE_REPORTER_H
#define QOVA_BENCH_RATE_REPORTER_H

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
    std::map<std::string, double> rate;  // by the run's name
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const auto it = r.counters.find("items_per_second");
            if (!r.error_occurred && it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
        }
    }
};

#endif
