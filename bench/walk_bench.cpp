// Whole runs of grp2bmp, on one thread and by default (GRP2BMP_THREADS
// unset), next to the I/O floors of io_floor (the minimal one, open, write
// and close, and the one with a temporary and a rename as grp2bmp writes),
// each into a new folder every time and over the files of its last run; and
// on a busy machine, with a busy loop on every core started here. Inputs
// come from make_bench_data, in GRP2BMP_BENCH_DATA; the runs write into
// GRP2BMP_BENCH_RUNS (else that folder), so that a tmpfs can be measured;
// the programs are named by GRP2BMP_EXE, IO_FLOOR_EXE and PEAK_RSS_EXE.
// Every benchmark here uses every core the process was started with; the
// counter "cores" says how many.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_cores.h"
#include "child_run.h"

namespace fs = std::filesystem;

namespace {

using grpbench::Child;
using grpbench::envPath;
using grpbench::runChild;

fs::path dataDir() { return envPath("GRP2BMP_BENCH_DATA"); }

fs::path runsDir() {
    const char* dir = std::getenv("GRP2BMP_BENCH_RUNS");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : dataDir();
}

// An archive's runs: its folder under GRP2BMP_BENCH_RUNS with the path on a
// line for grp2bmp's prompt, the files of a first run (the reference of the
// floors: "SIZE NAME" a line in the manifest), and their bytes.
struct Archive {
    std::string name;
    fs::path dir, input, reference, manifest, archive;
    std::size_t files = 0, bytes = 0;
};

const Archive& archiveOf(const std::string& name) {
    static std::map<std::string, Archive> made;
    if (const auto found = made.find(name); found != made.end()) return found->second;
    Archive a;
    a.name = name;
    a.dir = runsDir() / ("walk_" + name);
    fs::remove_all(a.dir);
    fs::create_directories(a.dir);
    a.archive = fs::absolute(dataDir() / name / "GRAPH.GRP");
    a.input = a.dir / "input.txt";
    std::ofstream(a.input) << a.archive.string() << "\n";
    a.reference = a.dir / "reference";
    fs::create_directories(a.reference);
    fs::copy_file(envPath("GRP2BMP_EXE"), a.reference / "grp2bmp");
    if (runChild({(a.reference / "grp2bmp").string()}, a.input.string(), "/dev/null", "/dev/null",
                 1)
            .exitCode != 0) {
        throw std::runtime_error("grp2bmp failed on " + name);
    }
    fs::remove(a.reference / "grp2bmp");
    std::ofstream manifest(a.manifest = a.dir / "manifest.txt");
    for (const auto& item : fs::directory_iterator(a.reference)) {
        const std::size_t size = fs::file_size(item.path());
        manifest << size << ' ' << item.path().filename().string() << '\n';
        ++a.files;
        a.bytes += size;
    }
    return made.emplace(name, std::move(a)).first->second;
}

// The folder a run writes into: new for each run (`fresh`; the old one is
// removed before the clock starts), or the same one, holding the files of
// the last run. With a link to grp2bmp in it, since grp2bmp writes beside
// itself.
class RunFolder {
  public:
    RunFolder(const Archive& a, const std::string& what, bool fresh)
        : path(a.dir / what), fresh(fresh) {
        fs::remove_all(path);
        prepare();
    }
    void next() {
        if (!fresh) return;
        fs::remove_all(path);
        prepare();
    }
    [[nodiscard]] std::string program() const { return (path / "grp2bmp").string(); }
    const fs::path path;

  private:
    void prepare() {
        fs::create_directories(path);
        std::error_code linked;
        fs::create_hard_link(envPath("GRP2BMP_EXE"), path / "grp2bmp", linked);
        if (linked) fs::copy_file(envPath("GRP2BMP_EXE"), path / "grp2bmp");
    }
    bool fresh;
};

void report(benchmark::State& state, const Archive& a, double cpuSeconds, double maxRssKb = 0) {
    state.SetBytesProcessed(std::int64_t(state.iterations() * a.bytes));
    state.counters["files"] = double(a.files);
    state.counters["cpu_ms"] = 1e3 * cpuSeconds / double(state.iterations());
    state.counters["maxrss_kb"] = maxRssKb;
    state.counters["cores"] = grpbench::useCores(false);
}

double peakRssKb(const RunFolder& folder, const Archive& a, int threads) {
    const fs::path report = folder.path.parent_path() / "peak_rss.txt";
    runChild({envPath("PEAK_RSS_EXE"), folder.program()}, a.input.string(), "/dev/null",
             report.string(), threads);
    // The last line: the program's own messages come before it.
    std::ifstream lines(report);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (!line.empty()) last = line;
    }
    return std::atof(last.c_str());
}

// A busy loop on every core, for the length of a benchmark.
class BusyCores {
  public:
    BusyCores() {
        const int cores = CPU_COUNT(&grpbench::startCores());
        for (int i = 0; i < cores; ++i) {
            loops.emplace_back([this] {
                std::uint64_t n = 0;
                while (!stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++n);
            });
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() { stop = true; }

  private:
    std::atomic<bool> stop{false};
    std::vector<std::jthread> loops;
};

// grp2bmp over `archive` on `threads` threads (0: unset, the default).
void Walk_grp2bmp(benchmark::State& state, const std::string& archive, bool fresh, int threads,
                  bool busy) {
    grpbench::useCores(false);
    const Archive& a = archiveOf(archive);
    RunFolder folder(a, "run", fresh);
    if (!fresh)
        runChild({folder.program()}, a.input.string(), "/dev/null", "/dev/null",
                 1);  // the last run's files
    std::optional<BusyCores> loops;
    if (busy) loops.emplace();
    double cpu = 0;
    for (auto _ : state) {
        folder.next();
        const Child run =
            runChild({folder.program()}, a.input.string(), "/dev/null", "/dev/null", threads);
        if (run.exitCode != 0) {
            state.SkipWithError("grp2bmp failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        cpu += run.cpuSeconds;
    }
    loops.reset();
    report(state, a, cpu, busy ? 0 : peakRssKb(folder, a, threads));
}

// io_floor over `archive`'s files with `writers` threads (0: one a core).
void Walk_floor(benchmark::State& state, const std::string& archive, bool minimal, bool fresh,
                int writers) {
    const int cores = grpbench::useCores(false);
    const Archive& a = archiveOf(archive);
    RunFolder folder(a, "floor", fresh);
    const fs::path times = a.dir / "floor.times";
    const std::vector<std::string> args = {
        envPath("IO_FLOOR_EXE"),       a.manifest.string(),
        a.reference.string(),          a.archive.string(),
        folder.path.string(),          std::to_string(writers == 0 ? cores : writers),
        minimal ? "minimal" : "rename"};
    double wall = 0, cpu = 0, cpuTotal = 0;
    const auto runFloor = [&] {
        if (runChild(args, "/dev/null", times.string()).exitCode != 0) return false;
        std::ifstream(times) >> wall >> cpu;
        return true;
    };
    if (!fresh && !runFloor()) {  // the files of a last run, to be replaced
        state.SkipWithError("io_floor failed");
        return;
    }
    for (auto _ : state) {
        folder.next();
        if (!runFloor()) {
            state.SkipWithError("io_floor failed");
            return;
        }
        state.SetIterationTime(wall);
        cpuTotal += cpu;
    }
    report(state, a, cpuTotal);
}

void registerAll() {
    const auto add = [](const std::string& name, auto&&... args) {
        benchmark::RegisterBenchmark(name.c_str(), args...)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    for (const std::string archive : {"game", "large", "large2", "large4", "small1000"}) {
        // 2 and 4 writers only for the smaller archives, whose floors take
        // a moment.
        const bool everyWriterCount = archive == "game" || archive == "large";
        for (const bool fresh : {true, false}) {
            const std::string at = archive + (fresh ? "_fresh" : "_replace");
            for (const int threads : {1, 0}) {
                add("Walk_grp2bmp/" + at + (threads == 1 ? "_t1" : "_all"), Walk_grp2bmp, archive,
                    fresh, threads, false);
            }
            for (const bool minimal : {true, false}) {
                for (const int writers : {1, 2, 4, 0}) {
                    if ((writers == 2 || writers == 4) && !everyWriterCount) continue;
                    add("Walk_floor/" + at + (minimal ? "_minimal" : "_rename") + "_w" +
                            (writers == 0 ? std::string("all") : std::to_string(writers)),
                        Walk_floor, archive, minimal, fresh, writers);
                }
            }
        }
    }
    for (const std::string archive : {"game", "large"}) {
        for (const int threads : {1, 0}) {
            add("Walk_busy/" + archive + "_replace" + (threads == 1 ? "_t1" : "_all"), Walk_grp2bmp,
                archive, false, threads, true);
        }
    }
    add("Walk_grp2bmp/small_replace_t1", Walk_grp2bmp, std::string("small"), false, 1, false);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
