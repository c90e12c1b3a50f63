// The decoders next to the libraries a user would otherwise reach for, and
// runs of grp2bmp over the demo archive next to cp (the whole runs of larger
// archives and their I/O floors are walk_bench's). Inputs come from
// make_bench_data, in the folder named by GRP2BMP_BENCH_DATA; grp2bmp is
// named by GRP2BMP_EXE. The costly archives' row measures the work bound and
// the records shared at one offset.
//
// Every benchmark holds itself (and the programs it starts) to one core:
// GRP2BMP_BENCH_CPU, else the last core the process may use. The counter
// "cores" tells so.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_cores.h"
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

using grpbench::envPath;
using grpbench::useCores;

// The CSV report wants the same counters in every benchmark.
struct Counters {
    double bpp = 0, ratio = 0, files = 0, maxRssKb = 0, cpuMs = 0, cores = 0, level = 0,
           cpuMsPerKib = 0;
};

void counters(benchmark::State& state, const Counters& c) {
    state.counters["cpu_ms_kib"] = c.cpuMsPerKib;
    state.counters["bpp"] = c.bpp;
    state.counters["ratio"] = c.ratio;
    state.counters["files"] = c.files;
    state.counters["maxrss_kb"] = c.maxRssKb;
    state.counters["cpu_ms"] = c.cpuMs;
    state.counters["cores"] = c.cores;
    state.counters["level"] = c.level;
}

// --- DCT -------------------------------------------------------------------

void DctDecode_ours(benchmark::State& state) {
    const int cores = useCores(true);
    const Bytes tile = grpbench::readBytes(dataDir() / "dct_tile.bin");
    grp::JpegLoad decoder(kDctWidth, kDctHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(grp::ByteView(tile)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDctWidth * kDctHeight);
    counters(state,
             {.bpp = 8.0 * double(tile.size()) / (kDctWidth * kDctHeight), .cores = double(cores)});
}

// `flags` 0: libjpeg-turbo's default, which interpolates the chroma planes;
// TJFLAG_FASTUPSAMPLE repeats each chroma sample, as our decoder does.
void DctDecode_libjpeg_turbo(benchmark::State& state, int flags) {
    const int cores = useCores(true);
    const Bytes jpeg = grpbench::readBytes(dataDir() / "dct_photo.jpg");
    const std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), &tjDestroy);
    Bytes out(std::size_t(kDctWidth) * kDctHeight * 3);
    for (auto _ : state) {
        if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), out.data(), kDctWidth, 0, kDctHeight,
                          TJPF_BGR, flags) != 0) {
            state.SkipWithError(tjGetErrorStr2(tj.get()));
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kDctWidth * kDctHeight);
    counters(state,
             {.bpp = 8.0 * double(jpeg.size()) / (kDctWidth * kDctHeight), .cores = double(cores)});
}

// --- LZ --------------------------------------------------------------------

struct LzSet {
    std::vector<Bytes> raw, ours, zlib, lz4, lz4hc;
    std::size_t outputBytes = 0;
    int lz4hcLevel = 0;
};

std::size_t total(const std::vector<Bytes>& streams) {
    std::size_t n = 0;
    for (const Bytes& s : streams) n += s.size();
    return n;
}

Bytes lz4Compress(const Bytes& raw, int hcLevel) {
    Bytes l(std::size_t(LZ4_compressBound(int(raw.size()))));
    const char* in = reinterpret_cast<const char*>(raw.data());
    char* out = reinterpret_cast<char*>(l.data());
    const int size = hcLevel == 0
                         ? LZ4_compress_default(in, out, int(raw.size()), int(l.size()))
                         : LZ4_compress_HC(in, out, int(raw.size()), int(l.size()), hcLevel);
    if (size <= 0) throw std::runtime_error("lz4 compression failed");
    l.resize(std::size_t(size));
    return l;
}

// One 384 x 400 tile of each photograph, paletted ("lz8") or 15-bit ("lz15"),
// as our LZ streams and as the peers' streams of the same pixels: zlib level
// 6 (read by zlib and by libdeflate), lz4's fast compressor and lz4-HC at the
// level whose ratio comes nearest ours.
LzSet loadLzSet(const std::string& prefix) {
    LzSet set;
    for (int i = 0; i < kLzPhotos; ++i) {
        const std::string n = prefix + "_" + std::to_string(i);
        Bytes raw = grpbench::readBytes(dataDir() / (n + ".raw"));
        set.ours.push_back(grpbench::readBytes(dataDir() / (n + ".lz")));
        uLongf zsize = compressBound(raw.size());
        Bytes z(zsize);
        if (compress2(z.data(), &zsize, raw.data(), raw.size(), 6) != Z_OK) {
            throw std::runtime_error("zlib compression failed");
        }
        z.resize(zsize);
        set.zlib.push_back(std::move(z));
        set.lz4.push_back(lz4Compress(raw, 0));
        set.outputBytes += raw.size();
        set.raw.push_back(std::move(raw));
    }
    const double ours = double(set.outputBytes) / double(total(set.ours));
    double best = -1;
    for (int level = 1; level <= LZ4HC_CLEVEL_MAX; ++level) {
        std::vector<Bytes> streams;
        for (const Bytes& raw : set.raw) streams.push_back(lz4Compress(raw, level));
        const double gap = std::abs(double(set.outputBytes) / double(total(streams)) - ours);
        if (best < 0 || gap < best) {
            best = gap;
            set.lz4hc = std::move(streams);
            set.lz4hcLevel = level;
        }
    }
    return set;
}

const LzSet& lzSet(const std::string& prefix) {
    static std::map<std::string, LzSet> sets;
    auto found = sets.find(prefix);
    if (found == sets.end()) found = sets.emplace(prefix, loadLzSet(prefix)).first;
    return found->second;
}

// Runs `decode(stream)` over the streams into `out`, one buffer for every
// tile (as the extractor shares one tile buffer), first checking that each
// gives its pixels; `decode` returns false on failure.
template <typename Decode>
void lzBench(benchmark::State& state, const LzSet& set, const std::vector<Bytes>& streams,
             double level, const Bytes& out, Decode decode) {
    const int cores = useCores(true);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!decode(streams[i]) || !std::equal(set.raw[i].begin(), set.raw[i].end(), out.begin())) {
            state.SkipWithError("a stream does not decode to its pixels");
            return;
        }
    }
    for (auto _ : state) {
        for (const Bytes& stream : streams) {
            if (!decode(stream)) {
                state.SkipWithError("decoding failed");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * set.outputBytes));
    counters(state, {.ratio = double(set.outputBytes) / double(total(streams)),
                     .cores = double(cores),
                     .level = level});
}

void LzDecode_ours(benchmark::State& state, const std::string& prefix) {
    const LzSet& set = lzSet(prefix);
    Bytes out(384 * 400 * 3);
    grp::DecodeLZ tile(384, 400, out);
    lzBench(state, set, set.ours, 0, out, [&](const Bytes& stream) {
        return tile.decode(grp::ByteView(stream)).stop == grp::LzStop::None;
    });
}

void LzDecode_zlib(benchmark::State& state, const std::string& prefix) {
    const LzSet& set = lzSet(prefix);
    Bytes out(384 * 400 * 3);
    lzBench(state, set, set.zlib, 6, out, [&](const Bytes& z) {
        uLongf size = out.size();
        return uncompress(out.data(), &size, z.data(), z.size()) == Z_OK;
    });
}

void LzDecode_libdeflate(benchmark::State& state, const std::string& prefix) {
    const LzSet& set = lzSet(prefix);
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    Bytes out(384 * 400 * 3);
    lzBench(state, set, set.zlib, 6, out, [&](const Bytes& z) {
        std::size_t size = 0;
        return libdeflate_zlib_decompress(d.get(), z.data(), z.size(), out.data(), out.size(),
                                          &size) == LIBDEFLATE_SUCCESS;
    });
}

bool lz4Decode(const Bytes& l, Bytes& out) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(l.data()),
                               reinterpret_cast<char*>(out.data()), int(l.size()),
                               int(out.size())) >= 0;
}

// The same decompressor for both: only the making of the stream differs.
void LzDecode_lz4(benchmark::State& state, const std::string& prefix) {
    const LzSet& set = lzSet(prefix);
    Bytes out(384 * 400 * 3);
    lzBench(state, set, set.lz4, 0, out, [&](const Bytes& l) { return lz4Decode(l, out); });
}

void LzDecode_lz4hc(benchmark::State& state, const std::string& prefix) {
    const LzSet& set = lzSet(prefix);
    Bytes out(384 * 400 * 3);
    lzBench(state, set, set.lz4hc, set.lz4hcLevel, out,
            [&](const Bytes& l) { return lz4Decode(l, out); });
}

// --- Whole runs ------------------------------------------------------------

struct Child {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system of the child
    int exitCode = -1;
};

// Runs `args` (looked up on the PATH when the first has no '/') with
// standard input from `input`, standard output to `output` and standard
// error to `errors`. GRP2BMP_THREADS is set to `threads`, or left unset for 0.
Child runChild(const std::vector<std::string>& args, const std::string& input,
               const std::string& output = "/dev/null", const std::string& errors = "/dev/null",
               int threads = 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "GRP2BMP_THREADS=", 16) != 0) env.emplace_back(*e);
    }
    if (threads > 0) env.push_back("GRP2BMP_THREADS=" + std::to_string(threads));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Child child;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        args[0].find('/') == std::string::npos
            ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
            : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return child;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return child;
    const auto stop = std::chrono::steady_clock::now();
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    child.seconds = std::chrono::duration<double>(stop - start).count();
    child.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

// A folder with a copy of grp2bmp (its BMP files land next to it), the
// archive path on a line for its prompt, and the list of the files it wrote
// in a first run: "SIZE NAME" a line.
struct RunFolder {
    fs::path dir, program, input, manifest;
    std::vector<std::string> names;
    std::size_t bytes = 0;
};

// Made once for each archive, on the first call.
const RunFolder& runFolder(const std::string& archive) {
    static std::map<std::string, RunFolder> folders;
    if (const auto found = folders.find(archive); found != folders.end()) return found->second;
    RunFolder f;
    f.dir = dataDir() / ("run_" + archive);
    fs::remove_all(f.dir);
    fs::create_directories(f.dir);
    f.program = f.dir / "grp2bmp";
    fs::copy_file(envPath("GRP2BMP_EXE"), f.program);
    f.input = f.dir / "input.txt";
    std::ofstream(f.input) << fs::absolute(dataDir() / archive / "GRAPH.GRP").string() << "\n";
    if (runChild({f.program.string()}, f.input.string(), "/dev/null", "/dev/null", 1).exitCode !=
        0) {
        throw std::runtime_error("grp2bmp failed on " + archive);
    }
    std::ofstream manifest(f.manifest = f.dir / "manifest.txt");
    for (const auto& item : fs::directory_iterator(f.dir)) {
        if (item.path().extension() == ".BMP") {
            const std::size_t size = fs::file_size(item.path());
            manifest << size << ' ' << item.path().filename().string() << '\n';
            f.names.push_back(item.path().filename().string());
            f.bytes += size;
        }
    }
    std::sort(f.names.begin(), f.names.end());
    return folders.emplace(archive, std::move(f)).first->second;
}

void report(benchmark::State& state, const RunFolder& f, Counters c) {
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes));
    c.files = double(f.names.size());
    counters(state, c);
}

// A new folder next to `dir` for one run, removed when done with.
struct FreshFolder {
    fs::path path;
    explicit FreshFolder(const fs::path& dir) : path(dir / "fresh") {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    FreshFolder(const FreshFolder&) = delete;
    FreshFolder& operator=(const FreshFolder&) = delete;
    ~FreshFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The demo archive extracted by grp2bmp as a user runs it (GRP2BMP_THREADS
// unset) into a new folder each time, on one core.
void Demo_grp2bmp(benchmark::State& state) {
    const int cores = useCores(true);
    const RunFolder& f = runFolder("demo");
    double cpu = 0;
    for (auto _ : state) {
        const FreshFolder fresh(f.dir);
        const fs::path program = fresh.path / "grp2bmp";
        std::error_code linked;
        fs::create_hard_link(f.program, program, linked);
        if (linked) fs::copy_file(f.program, program);
        const Child run = runChild({program.string()}, f.input.string());
        if (run.exitCode != 0 || !fs::exists(fresh.path / f.names.front())) {
            state.SkipWithError("grp2bmp failed on the demo archive");
            return;
        }
        state.SetIterationTime(run.seconds);
        cpu += run.cpuSeconds;
    }
    report(state, f, {.cpuMs = 1e3 * cpu / double(state.iterations()), .cores = double(cores)});
}

// cp of the same BMP files into a new folder each time, on one core.
void Demo_cp(benchmark::State& state) {
    const int cores = useCores(true);
    const RunFolder& f = runFolder("demo");
    std::vector<std::string> args = {"cp"};
    for (const std::string& name : f.names) args.push_back((f.dir / name).string());
    const fs::path dest = f.dir / "fresh";
    args.push_back(dest.string() + "/");
    double cpu = 0;
    for (auto _ : state) {
        const FreshFolder fresh(f.dir);
        const Child run = runChild(args, "/dev/null");
        if (run.exitCode != 0 || !fs::exists(dest / f.names.front())) {
            state.SkipWithError("cp failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        cpu += run.cpuSeconds;
    }
    report(state, f, {.cpuMs = 1e3 * cpu / double(state.iterations()), .cores = double(cores)});
}

// --- Records asking for more work than they can need ----------------------

double archiveKib(const std::string& archive) {
    return double(fs::file_size(dataDir() / archive / "GRAPH.GRP")) / 1024;
}

// The archives of records at one offset that ask for 255 tiles' work each
// (DCT, LZ and stored), each next to its entries all at one record: the
// same files written and one record decoded. What a costly run takes beyond
// that, in CPU time a KiB of archive; the worst of the three kinds. On one
// core, GRP2BMP_THREADS unset, as a user runs it.
void Costly_grp2bmp(benchmark::State& state) {
    const int cores = useCores(true);
    const std::string kinds[] = {"dct", "lz", "stored"};
    for (const std::string& kind : kinds) {
        (void)runFolder("costly_" + kind);
        (void)runFolder("costly_" + kind + "_once");
    }
    double worst = 0;
    for (auto _ : state) {
        double wall = 0, most = 0;
        for (const std::string& kind : kinds) {
            const RunFolder& costly = runFolder("costly_" + kind);
            const RunFolder& once = runFolder("costly_" + kind + "_once");
            const Child run = runChild({costly.program.string()}, costly.input.string());
            const Child plain = runChild({once.program.string()}, once.input.string());
            if (run.exitCode != 0 || plain.exitCode != 0) {
                state.SkipWithError("grp2bmp failed on a costly archive");
                return;
            }
            wall += run.seconds;
            most =
                std::max(most, (run.cpuSeconds - plain.cpuSeconds) / archiveKib("costly_" + kind));
        }
        state.SetIterationTime(wall);
        worst += most;
    }
    counters(state,
             {.cores = double(cores), .cpuMsPerKib = 1e3 * worst / double(state.iterations())});
}

// An archive of small pictures of every kind, as large as a costly one, run
// as a user runs it on one core: its CPU time a KiB.
void Ordinary_grp2bmp(benchmark::State& state) {
    const int cores = useCores(true);
    const RunFolder& f = runFolder("ordinary");
    double cpu = 0;
    for (auto _ : state) {
        const Child run = runChild({f.program.string()}, f.input.string());
        if (run.exitCode != 0) {
            state.SkipWithError("grp2bmp failed on the ordinary archive");
            return;
        }
        state.SetIterationTime(run.seconds);
        cpu += run.cpuSeconds;
    }
    report(state, f,
           {.cpuMs = 1e3 * cpu / double(state.iterations()),
            .cores = double(cores),
            .cpuMsPerKib = 1e3 * cpu / double(state.iterations()) / archiveKib("ordinary")});
}

}  // namespace

BENCHMARK(DctDecode_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DctDecode_libjpeg_turbo, default, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DctDecode_libjpeg_turbo, fastupsample, TJFLAG_FASTUPSAMPLE)
    ->Unit(benchmark::kMicrosecond);

#define LZ_BENCHMARKS(kind, prefix)                                                             \
    BENCHMARK_CAPTURE(LzDecode_ours, kind, std::string(prefix))->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(LzDecode_zlib, kind, std::string(prefix))->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(LzDecode_libdeflate, kind, std::string(prefix))                           \
        ->Unit(benchmark::kMicrosecond);                                                        \
    BENCHMARK_CAPTURE(LzDecode_lz4, kind, std::string(prefix))->Unit(benchmark::kMicrosecond);  \
    BENCHMARK_CAPTURE(LzDecode_lz4hc, kind, std::string(prefix))->Unit(benchmark::kMicrosecond)
LZ_BENCHMARKS(paletted, "lz8");
LZ_BENCHMARKS(direct15, "lz15");

BENCHMARK(Demo_grp2bmp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Demo_cp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Costly_grp2bmp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Ordinary_grp2bmp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
