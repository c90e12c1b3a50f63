// PNG encoding next to the encoders a user would otherwise reach for, and
// whole runs of grptool writing PNG files next to its run writing BMP files.
//
// The encoders take the same pictures, every third BMP file (all seven
// record kinds) of the folder PNG_BENCH_PICTURES, which bench/run fills with
// grptool's extraction of the large archive, and make PNG files in memory:
//   ours     grptool's encoder (picture/png_write) at its default level;
//   libpng   libpng at its defaults (zlib level 6, its adaptive filters),
//            through the simplified writer that grptool used before;
//   Pillow   PIL's PNG writer at its default level 6, bench/pillow_png.py
//            run by PNG_BENCH_PYTHON (Debian's python3 with python3-pil).
// Each on one core (held to GRP2BMP_BENCH_CPU, as in decode_bench) and on
// every core the process was given (a thread a core, for Pillow a process a
// core), pictures handed out one at a time. The time is that of encoding
// alone: the files are read before the clock starts. The counter out_bytes
// is the total size of the PNG files.
//
// The whole runs (GRPTOOL_EXE) extract the large archive with every core
// into a new folder each time: extract --png and gallery next to extract of
// BMP files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_cores.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"

namespace fs = std::filesystem;
using grptool::Bytes;
using grptool::Picture;

namespace {

std::string envOr(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

using grpbench::envPath;
using grpbench::useCores;

// Every third BMP file of the folder, in name order.
const std::vector<fs::path>& pictureFiles() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> all;
        for (const auto& item : fs::directory_iterator(envPath("PNG_BENCH_PICTURES"))) {
            if (item.path().extension() == ".BMP") all.push_back(item.path());
        }
        std::sort(all.begin(), all.end());
        std::vector<fs::path> chosen;
        for (std::size_t i = 0; i < all.size(); i += 3) chosen.push_back(all[i]);
        if (chosen.empty()) throw std::runtime_error("no BMP files in PNG_BENCH_PICTURES");
        return chosen;
    }();
    return files;
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> loaded = [] {
        std::vector<Picture> all;
        for (const fs::path& file : pictureFiles()) {
            std::string error;
            auto picture = grptool::readPicture(file, error);
            if (!picture) throw std::runtime_error(file.string() + ": " + error);
            all.push_back(std::move(*picture));
        }
        return all;
    }();
    return loaded;
}

void counters(benchmark::State& state, double outBytes, int cores, int level) {
    state.counters["out_bytes"] = outBytes;
    state.counters["cores"] = cores;
    state.counters["level"] = level;
    state.counters["pictures"] = double(pictures().size());
}

// --- In memory -------------------------------------------------------------

// libpng's simplified writer at its defaults, into memory of the largest
// size the PNG can take: grptool's encoder before this one.
Bytes libpngEncode(const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = picture.paletted() ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB;
    image.colormap_entries = static_cast<png_uint_32>(picture.palette.size());
    Bytes colormap;
    for (const grptool::Rgb& c : picture.palette)
        colormap.insert(colormap.end(), {c.red, c.green, c.blue});
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    Bytes png(size);
    const bool done =
        png_image_write_to_memory(&image, png.data(), &size, 0, picture.pixels.data(), 0,
                                  colormap.empty() ? nullptr : colormap.data()) != 0;
    png_image_free(&image);
    if (!done) throw std::runtime_error("libpng cannot encode a picture");
    png.resize(size);
    return png;
}

// Encodes every picture with `encode` on `threads` threads (the calling one
// alone for 1), each taking the next picture; the total bytes.
template <typename Encode>
std::size_t encodeAll(int threads, const Encode& encode) {
    const std::vector<Picture>& all = pictures();
    std::atomic<std::size_t> next{0}, bytes{0};
    const auto work = [&] {
        std::size_t mine = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < all.size();) mine += encode(all[i]);
        bytes += mine;
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    }
    return bytes;
}

template <typename Encode>
void encodeBench(benchmark::State& state, bool pinned, int level, const Encode& encode) {
    const int cores = useCores(pinned);
    (void)pictures();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes = encodeAll(cores, encode);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    counters(state, double(bytes), cores, level);
}

void PngEncode_ours(benchmark::State& state, bool pinned) {
    encodeBench(state, pinned, grptool::kDefaultPngLevel, [](const Picture& p) -> std::size_t {
        std::string error;
        const auto png = grptool::encodePng(p, error);
        if (!png) throw std::runtime_error(error);
        return png->size();
    });
}

// Every level of ours on one core, for the table of levels (bench/run
// PngLevel; left out of the whole table).
void PngLevel_ours(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    encodeBench(state, true, level, [level](const Picture& p) -> std::size_t {
        std::string error;
        const auto png = grptool::encodePng(p, error, level);
        if (!png) throw std::runtime_error(error);
        return png->size();
    });
}

void PngEncode_libpng(benchmark::State& state, bool pinned) {
    encodeBench(state, pinned, 6, [](const Picture& p) { return libpngEncode(p).size(); });
}

// --- Child processes -------------------------------------------------------

// Runs `args` with standard input from /dev/null, standard output to
// `output` and standard error discarded; false unless it exits with 0.
bool runChild(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Pillow in a child: it reads the files, then reports the seconds its
// encoding took and the bytes it made.
void PngEncode_pillow(benchmark::State& state, bool pinned) {
    const int cores = useCores(pinned);
    const fs::path dir = envPath("GRP2BMP_BENCH_DATA");
    const fs::path list = dir / "pillow_files.txt", report = dir / "pillow_report.txt";
    {
        std::ofstream out(list);
        for (const fs::path& file : pictureFiles()) out << file.string() << '\n';
    }
    double bytes = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!runChild({envOr("PNG_BENCH_PYTHON", "/usr/bin/python3"), envPath("PNG_BENCH_PILLOW"),
                       list.string(), "6", std::to_string(cores)},
                      report.string()) ||
            !(std::ifstream(report) >> seconds >> bytes)) {
            state.SkipWithError("the Pillow script failed (python3-pil installed?)");
            break;
        }
        state.SetIterationTime(seconds);
    }
    counters(state, bytes, cores, 6);
}

// --- Whole runs ------------------------------------------------------------

// grptool with `args`, then the archive and "-o" a new folder, on every core.
void WholePng_grptool(benchmark::State& state, const std::vector<std::string>& args) {
    const int cores = useCores(false);
    const std::string archive = envPath("GRP2BMP_BENCH_DATA") + "/large/GRAPH.GRP";
    const fs::path out = fs::path(envPath("GRP2BMP_BENCH_DATA")) / "png_run";
    std::vector<std::string> command = {envPath("GRPTOOL_EXE")};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {archive, "-o", out.string()});
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const auto start = std::chrono::steady_clock::now();
        if (!runChild(command)) {
            state.SkipWithError("grptool failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = 0;
        for (const auto& item : fs::recursive_directory_iterator(out)) {
            if (item.is_regular_file()) bytes += item.file_size();
        }
    }
    fs::remove_all(out);
    counters(state, double(bytes), cores, grptool::kDefaultPngLevel);
}

}  // namespace

#define ENCODE(name, label, pinned)        \
    BENCHMARK_CAPTURE(name, label, pinned) \
        ->UseManualTime()                  \
        ->Iterations(1)                    \
        ->Unit(benchmark::kMillisecond)
ENCODE(PngEncode_ours, one_core, true);
ENCODE(PngEncode_libpng, one_core, true);
ENCODE(PngEncode_pillow, one_core, true);
ENCODE(PngEncode_ours, all_cores, false);
ENCODE(PngEncode_libpng, all_cores, false);
ENCODE(PngEncode_pillow, all_cores, false);

BENCHMARK(PngLevel_ours)
    ->DenseRange(grptool::kMinPngLevel, grptool::kMaxPngLevel)
    ->ArgName("level")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#define WHOLE(label, ...)                                                             \
    BENCHMARK_CAPTURE(WholePng_grptool, label, std::vector<std::string>{__VA_ARGS__}) \
        ->UseManualTime()                                                             \
        ->Iterations(3)                                                               \
        ->Unit(benchmark::kMillisecond)
WHOLE(extract_bmp, "extract", "-q");
WHOLE(extract_png, "extract", "-q", "--png");
WHOLE(gallery, "gallery");

BENCHMARK_MAIN();
