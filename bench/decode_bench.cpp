// The decoders next to the libraries a user would otherwise reach for, and
// whole runs of grp2bmp next to the I/O floor. Inputs come from
// make_bench_data, in the folder named by GRP2BMP_BENCH_DATA; the programs
// run by the whole-run benchmarks are named by GRP2BMP_EXE, IO_FLOOR_EXE and
// PEAK_RSS_EXE.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dct/jpeg_load.h"
#include "lz/decode_lz.h"
#include "photo.h"

namespace fs = std::filesystem;
using grpbench::Bytes;

namespace {

constexpr int kDctWidth = 384;
constexpr int kDctHeight = 400;
constexpr int kLzPhotos = 5;

fs::path dataDir() {
    const char* dir = std::getenv("GRP2BMP_BENCH_DATA");
    return dir != nullptr ? dir : "data";
}

std::string envPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// The CSV report wants the same counters in every benchmark.
void counters(benchmark::State& state, double bpp, double ratio, double files, double maxRssKb) {
    state.counters["bpp"] = bpp;
    state.counters["ratio"] = ratio;
    state.counters["files"] = files;
    state.counters["maxrss_kb"] = maxRssKb;
}

// --- DCT -------------------------------------------------------------------

void DctDecode_ours(benchmark::State& state) {
    const Bytes tile = grpbench::readBytes(dataDir() / "dct_tile.bin");
    grp::JpegLoad decoder(kDctWidth, kDctHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(grp::ByteView(tile)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDctWidth * kDctHeight);
    counters(state, 8.0 * double(tile.size()) / (kDctWidth * kDctHeight), 0, 0, 0);
}

void DctDecode_libjpeg_turbo(benchmark::State& state) {
    const Bytes jpeg = grpbench::readBytes(dataDir() / "dct_photo.jpg");
    const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), &tjDestroy);
    Bytes out(std::size_t(kDctWidth) * kDctHeight * 3);
    for (auto _ : state) {
        if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), out.data(), kDctWidth, 0, kDctHeight,
                          TJPF_BGR, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(tj.get()));
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDctWidth * kDctHeight);
    counters(state, 8.0 * double(jpeg.size()) / (kDctWidth * kDctHeight), 0, 0, 0);
}

// --- LZ --------------------------------------------------------------------

struct LzSet {
    std::vector<Bytes> raw, ours, zlib, lz4;
    std::size_t outputBytes = 0;
};

// One 384 x 400 tile of each photograph, paletted ("lz8") or 15-bit ("lz15").
LzSet loadLzSet(const std::string& prefix) {
    LzSet set;
    for (int i = 0; i < kLzPhotos; ++i) {
        const std::string n = prefix + "_" + std::to_string(i);
        Bytes raw = grpbench::readBytes(dataDir() / (n + ".raw"));
        set.ours.push_back(grpbench::readBytes(dataDir() / (n + ".lz")));
        uLongf zsize = compressBound(raw.size());
        Bytes z(zsize);
        compress2(z.data(), &zsize, raw.data(), raw.size(), 6);
        z.resize(zsize);
        set.zlib.push_back(std::move(z));
        Bytes l(std::size_t(LZ4_compressBound(int(raw.size()))));
        l.resize(std::size_t(LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                                  reinterpret_cast<char*>(l.data()),
                                                  int(raw.size()), int(l.size()))));
        set.lz4.push_back(std::move(l));
        set.outputBytes += raw.size();
        set.raw.push_back(std::move(raw));
    }
    return set;
}

std::size_t total(const std::vector<Bytes>& streams) {
    std::size_t n = 0;
    for (const Bytes& s : streams) n += s.size();
    return n;
}

void LzDecode_ours(benchmark::State& state, const std::string& prefix) {
    const LzSet set = loadLzSet(prefix);
    // One output buffer for every tile, as for the peers (and as the
    // extractor shares one tile buffer).
    Bytes out(384 * 400 * 3);
    grp::DecodeLZ tile(384, 400, out);
    for (std::size_t i = 0; i < set.ours.size(); ++i) {
        const auto result = tile.decode(grp::ByteView(set.ours[i]));
        if (result.stop != grp::LzStop::None ||
            !std::equal(set.raw[i].begin(), set.raw[i].end(), out.begin())) {
            state.SkipWithError("the LZ stream does not decode to its pixels");
            return;
        }
    }
    for (auto _ : state) {
        for (const Bytes& stream : set.ours) {
            benchmark::DoNotOptimize(tile.decode(grp::ByteView(stream)));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.outputBytes));
    counters(state, 0, double(set.outputBytes) / double(total(set.ours)), 0, 0);
}

void LzDecode_zlib(benchmark::State& state, const std::string& prefix) {
    const LzSet set = loadLzSet(prefix);
    Bytes out(384 * 400 * 3);
    for (auto _ : state) {
        for (const Bytes& z : set.zlib) {
            uLongf size = out.size();
            if (uncompress(out.data(), &size, z.data(), z.size()) != Z_OK) {
                state.SkipWithError("uncompress failed");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.outputBytes));
    counters(state, 0, double(set.outputBytes) / double(total(set.zlib)), 0, 0);
}

void LzDecode_lz4(benchmark::State& state, const std::string& prefix) {
    const LzSet set = loadLzSet(prefix);
    Bytes out(384 * 400 * 3);
    for (auto _ : state) {
        for (const Bytes& l : set.lz4) {
            if (LZ4_decompress_safe(reinterpret_cast<const char*>(l.data()),
                                    reinterpret_cast<char*>(out.data()), int(l.size()),
                                    int(out.size())) < 0) {
                state.SkipWithError("LZ4_decompress_safe failed");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.outputBytes));
    counters(state, 0, double(set.outputBytes) / double(total(set.lz4)), 0, 0);
}

// --- Whole runs ------------------------------------------------------------

struct Child {
    double seconds;
    int exitCode;
};

// Runs `argv` with standard input from `input`, standard output to /dev/null
// and standard error to `errors` (/dev/null by default).
Child runChild(const std::vector<std::string>& args, const std::string& input,
               const std::string& errors = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {0, -1};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return {std::chrono::duration<double>(stop - start).count(),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The peak resident memory of one run of `args`, in KiB, through peak_rss.
double peakRssKb(std::vector<std::string> args, const std::string& input, const fs::path& dir) {
    args.insert(args.begin(), envPath("PEAK_RSS_EXE"));
    const fs::path report = dir / "peak_rss.txt";
    if (runChild(args, input, report.string()).exitCode != 0) return 0;
    double kb = 0;
    std::ifstream(report) >> kb;
    return kb;
}

// A folder with a copy of grp2bmp (its BMP files land next to it), the
// archive path on a line for its prompt, and the list of files it writes.
struct RunFolder {
    fs::path dir, program, input, manifest;
};

RunFolder prepare(const std::string& archive) {
    RunFolder f;
    f.dir = dataDir() / ("run_" + archive);
    fs::remove_all(f.dir);
    fs::create_directories(f.dir / "floor");
    f.program = f.dir / "grp2bmp";
    fs::copy_file(envPath("GRP2BMP_EXE"), f.program);
    f.input = f.dir / "input.txt";
    std::ofstream(f.input) << fs::absolute(dataDir() / archive / "GRAPH.GRP").string() << "\n";
    const Child first = runChild({f.program.string()}, f.input.string());
    if (first.exitCode != 0) throw std::runtime_error("grp2bmp failed on " + archive);
    std::ofstream manifest(f.manifest = f.dir / "manifest.txt");
    for (const auto& item : fs::directory_iterator(f.dir)) {
        if (item.path().extension() == ".BMP") {
            manifest << fs::file_size(item.path()) << ' ' << item.path().filename().string()
                     << '\n';
        }
    }
    return f;
}

void report(benchmark::State& state, const RunFolder& f, double maxRssKb) {
    std::size_t bytes = 0, files = 0;
    std::ifstream manifest(f.manifest);
    for (std::size_t size; manifest >> size;) {
        std::string name;
        manifest >> name;
        bytes += size;
        ++files;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    counters(state, 0, 0, double(files), maxRssKb);
}

void WholeRun_grp2bmp(benchmark::State& state, const std::string& archive) {
    const RunFolder f = prepare(archive);
    for (auto _ : state) {
        const Child run = runChild({f.program.string()}, f.input.string());
        if (run.exitCode != 0) {
            state.SkipWithError("grp2bmp failed");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
    report(state, f, peakRssKb({f.program.string()}, f.input.string(), f.dir));
}

void WholeRun_io_floor(benchmark::State& state, const std::string& archive) {
    const RunFolder f = prepare(archive);
    const std::vector<std::string> args = {envPath("IO_FLOOR_EXE"), f.manifest.string(),
                                           (f.dir / "floor").string()};
    for (auto _ : state) {
        const Child run = runChild(args, "/dev/null");
        if (run.exitCode != 0) {
            state.SkipWithError("io_floor failed");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
    report(state, f, peakRssKb(args, "/dev/null", f.dir));
}

}  // namespace

BENCHMARK(DctDecode_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(DctDecode_libjpeg_turbo)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_ours, paletted, std::string("lz8"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_zlib, paletted, std::string("lz8"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_lz4, paletted, std::string("lz8"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_ours, direct15, std::string("lz15"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_zlib, direct15, std::string("lz15"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LzDecode_lz4, direct15, std::string("lz15"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WholeRun_grp2bmp, large, std::string("large"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeRun_io_floor, large, std::string("large"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeRun_grp2bmp, small, std::string("small"))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
