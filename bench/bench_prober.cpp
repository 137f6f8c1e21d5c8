// Finding and probing the files of a folder as movenna-batch and the window
// do (folder walk -> SourceProber), against nothing else: the time until
// every file has its verdict, per file, and the peak memory.
// usage: bench_prober CONVERTER FOLDER [runs]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobs/adding.h"
#include "jobs/source_prober.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_prober CONVERTER FOLDER [runs]\n");
        return 2;
    }
    const std::string converter = argv[1];
    const std::string folder = argv[2];
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    std::vector<double> times;
    size_t files = 0;
    size_t accepted = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        SourceProber prober(converter);
        std::vector<ProbeVerdict> verdicts;
        files = 0;
        accepted = 0;
        const auto take = [&] {
            verdicts.clear();
            prober.Poll(verdicts);
            for (const ProbeVerdict& v : verdicts) accepted += v.accepted();
        };
        ScanFolderForVideos(
            folder,
            [&](const std::string& path) {
                prober.Offer(path);
                ++files;
                take();
                return true;
            },
            [](const std::string&, int) {});
        prober.Close();
        while (!prober.Finished()) {
            prober.Wait(50);
            take();
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("%zu files, %zu accepted: median of %d runs %.3f s, %.2f ms per file, peak RSS %ld KB\n",
           files, accepted, runs, median, median * 1000.0 / static_cast<double>(files),
           usage.ru_maxrss);
    return 0;
}
