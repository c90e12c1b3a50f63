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
//
// The decoders are measured in interleaved pairs (pairFigures below): each
// row runs ours and its peer in turn, round after round, and its ratio is
// the median of the pairs' ratios, with their quartiles and extremes as its
// spread; the rows' pairs are interleaved with one another too, and each row
// is reported once, whatever --benchmark_repetitions says.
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

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_cores.h"
#include "child_run.h"
#include "dct/bit_window.h"
#include "dct/coefficients.h"
#include "dct/idct.h"
#include "dct/jpeg_load.h"
#include "lz/decode_lz.h"
#include "photo.h"

namespace fs = std::filesystem;
using grpbench::Bytes;
using grpbench::Child;
using grpbench::runChild;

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
    // A pair row's: the medians of ours and of the peer (units a second),
    // the median of the pairs' ratios, its quartiles and its extremes.
    double oursRate = 0, peerRate = 0, pairRatio = 0, pairQ1 = 0, pairQ3 = 0, pairLow = 0,
           pairHigh = 0, pairs = 0;
    // An LZ row's: the compression ratio of our streams (`ratio` is the peer's).
    double oursRatio = 0;
};

void counters(benchmark::State& state, const Counters& c) {
    state.counters["ours_rate"] = c.oursRate;
    state.counters["peer_rate"] = c.peerRate;
    state.counters["pair_ratio"] = c.pairRatio;
    state.counters["pair_q1"] = c.pairQ1;
    state.counters["pair_q3"] = c.pairQ3;
    state.counters["pair_low"] = c.pairLow;
    state.counters["pair_high"] = c.pairHigh;
    state.counters["pairs"] = c.pairs;
    state.counters["ours_ratio"] = c.oursRatio;
    state.counters["cpu_ms_kib"] = c.cpuMsPerKib;
    state.counters["bpp"] = c.bpp;
    state.counters["ratio"] = c.ratio;
    state.counters["files"] = c.files;
    state.counters["maxrss_kb"] = c.maxRssKb;
    state.counters["cpu_ms"] = c.cpuMs;
    state.counters["cores"] = c.cores;
    state.counters["level"] = c.level;
}

// --- Interleaved pairs -----------------------------------------------------

// A decoder's work for one call; false when it fails.
using Work = std::function<bool()>;

// Each pair is a round of ours and a round of the peer, one right after the
// other (which of them first alternates from pair to pair). A round repeats
// its decoder for about kRoundSeconds and keeps its fastest call: the work
// is the same every time, and what other cores do (builds sharing the cache
// and the memory) only ever adds to a call's time, so the fastest call of a
// round is the one least disturbed. The two rounds of a pair see nearly the
// same machine; the row is the median of kPairs pairs' ratios.
constexpr int kPairs = 101;
constexpr double kRoundSeconds = 0.01;

double quantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double pos = p * double(values.size() - 1);
    const auto lo = std::size_t(pos);
    if (lo + 1 >= values.size()) return values.back();
    return values[lo] + (pos - double(lo)) * (values[lo + 1] - values[lo]);
}

// The seconds of the fastest of `calls` calls of `work`, and of all of
// them; negative when a call fails.
struct Round {
    double fastest = -1, total = 0;
};

Round round(const Work& work, std::int64_t calls) {
    Round r;
    for (std::int64_t i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool done = work();
        benchmark::ClobberMemory();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done) return {};
        r.fastest = i == 0 ? seconds : std::min(r.fastest, seconds);
        r.total += seconds;
    }
    return r;
}

// How many calls of `work` take about kRoundSeconds, after a warm-up; 0
// when it fails.
std::int64_t callsPerRound(const Work& work) {
    if (round(work, 1).fastest < 0) return 0;
    const double seconds = round(work, 10).fastest;
    if (seconds <= 0) return 0;
    return std::max<std::int64_t>(1, std::int64_t(kRoundSeconds / seconds));
}

// A row of pairs: ours and its peer, the units (pixels or bytes) a call
// makes, and the counters that describe its inputs.
struct PairRow {
    std::string name;
    std::function<Work()> ours, peer;
    std::function<double()> units;
    std::function<Counters()> inputs;
};

std::vector<PairRow>& pairRows() {
    static std::vector<PairRow> rows;
    return rows;
}

// What a row measured: its counters and the seconds its rounds took; empty
// when a decoder failed.
struct PairFigures {
    Counters c;
    double seconds = 0;
};

// Whether --benchmark_filter selects a row (a leading '-' selects the rest),
// matched as Google Benchmark matches it: against the row's whole name.
bool selected(const std::string& row) {
    const std::string name = row + "/iterations:1/repeats:1/manual_time";
    std::string filter = benchmark::GetBenchmarkFilter();
    const bool negated = !filter.empty() && filter[0] == '-';
    if (negated) filter.erase(0, 1);
    if (filter.empty() || filter == "." || filter == "all") return !negated;
    return std::regex_search(name, std::regex(filter)) != negated;
}

// Every selected row is measured at once, on one core, the first time one
// of them is reported: pair k of every row is run before pair k + 1 of any,
// so that each row's pairs spread over the whole run, and a spell of load
// on the machine weighs on all rows alike instead of on one of them.
const std::vector<std::optional<PairFigures>>& pairFigures() {
    static const std::vector<std::optional<PairFigures>> figures = [] {
        const int cores = useCores(true);
        struct Running {
            Work ours, peer;
            double units = 0;
            std::int64_t oursCalls = 0, peerCalls = 0;
            std::vector<double> oursRates, peerRates, ratios;
            PairFigures f;
            bool failed = false;
        };
        const std::vector<PairRow>& rows = pairRows();
        std::vector<std::optional<Running>> running(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!selected(rows[i].name)) continue;
            Running& r = running[i].emplace();
            r.ours = rows[i].ours();
            r.peer = rows[i].peer();
            r.units = rows[i].units();
            r.f.c = rows[i].inputs();
            r.f.c.cores = cores;
            r.oursCalls = callsPerRound(r.ours);
            r.peerCalls = callsPerRound(r.peer);
            r.failed = r.oursCalls == 0 || r.peerCalls == 0;
        }
        for (int pair = 0; pair < kPairs; ++pair) {
            for (std::optional<Running>& row : running) {
                if (!row || row->failed) continue;
                Running& r = *row;
                Round o, p;
                if (pair % 2 == 0) {
                    o = round(r.ours, r.oursCalls);
                    p = round(r.peer, r.peerCalls);
                } else {
                    p = round(r.peer, r.peerCalls);
                    o = round(r.ours, r.oursCalls);
                }
                if (o.fastest <= 0 || p.fastest <= 0) {
                    r.failed = true;
                    continue;
                }
                r.oursRates.push_back(r.units / o.fastest / 1e6);
                r.peerRates.push_back(r.units / p.fastest / 1e6);
                r.ratios.push_back(p.fastest / o.fastest);
                r.f.seconds += o.total + p.total;
            }
        }
        std::vector<std::optional<PairFigures>> done(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!running[i] || running[i]->failed) continue;
            Running& r = *running[i];
            Counters& c = r.f.c;
            c.oursRate = quantile(r.oursRates, 0.5);
            c.peerRate = quantile(r.peerRates, 0.5);
            c.pairRatio = quantile(r.ratios, 0.5);
            c.pairQ1 = quantile(r.ratios, 0.25);
            c.pairQ3 = quantile(r.ratios, 0.75);
            c.pairLow = quantile(r.ratios, 0);
            c.pairHigh = quantile(r.ratios, 1);
            c.pairs = kPairs;
            done[i] = r.f;
        }
        return done;
    }();
    return figures;
}

// The benchmark of row `index`: its share of the measurement above.
void pairBench(benchmark::State& state, std::size_t index) {
    const std::optional<PairFigures>& f = pairFigures()[index];
    for (auto _ : state) {
        if (!f) {
            state.SkipWithError("decoding failed");
            return;
        }
        state.SetIterationTime(f->seconds);
    }
    counters(state, f->c);
}

// --- DCT -------------------------------------------------------------------

constexpr double kDctPixels = double(kDctWidth) * kDctHeight;

struct DctInputs {
    Bytes tile = grpbench::readBytes(dataDir() / "dct_tile.bin");
    Bytes jpeg = grpbench::readBytes(dataDir() / "dct_photo.jpg");
};

const DctInputs& dctInputs() {
    static const DctInputs inputs;
    return inputs;
}

double bitsPerPixel(const Bytes& stream) { return 8.0 * double(stream.size()) / kDctPixels; }

// Our whole decode of the tile, into a decoder's own pixels.
Work dctOurs() {
    auto decoder = std::make_shared<grp::JpegLoad>(kDctWidth, kDctHeight);
    return [decoder] {
        benchmark::DoNotOptimize(decoder->decode(grp::ByteView(dctInputs().tile)));
        return true;
    };
}

// `flags` 0: libjpeg-turbo's default, which interpolates the chroma planes;
// TJFLAG_FASTUPSAMPLE repeats each chroma sample, as our decoder does.
Work dctTurbo(int flags) {
    const std::shared_ptr<void> tj(tjInitDecompress(), &tjDestroy);
    auto out = std::make_shared<Bytes>(std::size_t(kDctWidth) * kDctHeight * 3);
    return [tj, out, flags] {
        const Bytes& jpeg = dctInputs().jpeg;
        return tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), out->data(), kDctWidth, 0,
                             kDctHeight, TJPF_BGR, flags) == 0;
    };
}

// Our coefficient decoding alone: every macroblock's six blocks read and
// dequantised, then the positions written cleared again (which the
// transform does otherwise). The tile's state and the blocks lie in one
// object, as in JpegLoad, so that the row measures the layout the decoder
// has: with the state on the stack and the blocks on the heap, about one
// run in five read a third slower, the whole run long.
Work dctOursCoefficients() {
    struct State {
        grp::DctTileState tile;
        std::array<std::array<std::int32_t, 64>, 6> blocks{};
        std::array<std::int32_t, 6> last{};
    };
    auto state = std::make_shared<State>();
    return [state] {
        const grp::ByteView tile(dctInputs().tile);
        state->tile = grp::startDctTile(tile);
        grp::DctBitWindow bits(tile);
        for (int m = 0; m < (kDctWidth / 16) * (kDctHeight / 16); ++m) {
            grp::decodeMacroblockFast(bits, state->tile, state->blocks, state->last);
            benchmark::DoNotOptimize(state->blocks.data());
            for (std::size_t b = 0; b < 6; ++b) {
                for (std::int32_t i = 0; i <= state->last[b]; ++i) {
                    state->blocks[b][grp::kZigzag[std::size_t(i)]] = 0;
                }
            }
        }
        benchmark::DoNotOptimize(bits.consumed());
        return true;
    };
}

// libjpeg-turbo's Huffman decoding alone: jpeg_read_coefficients, which
// leaves the quantised coefficients of the whole picture in memory.
Work dctTurboCoefficients() {
    struct Decoder {
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        std::jmp_buf failed{};
        Decoder() {
            info.err = jpeg_std_error(&errors);
            errors.error_exit = [](j_common_ptr common) {
                std::longjmp(static_cast<Decoder*>(common->client_data)->failed, 1);
            };
            jpeg_create_decompress(&info);
            info.client_data = this;
        }
        Decoder(const Decoder&) = delete;
        Decoder& operator=(const Decoder&) = delete;
        ~Decoder() { jpeg_destroy_decompress(&info); }
    };
    auto decoder = std::make_shared<Decoder>();
    return [decoder] {
        const Bytes& jpeg = dctInputs().jpeg;
        jpeg_decompress_struct& info = decoder->info;
        if (setjmp(decoder->failed) != 0) {
            jpeg_abort_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
        benchmark::DoNotOptimize(jpeg_read_coefficients(&info));
        jpeg_abort_decompress(&info);
        return true;
    };
}

void addDctRows() {
    const auto bpp = [] { return Counters{.bpp = bitsPerPixel(dctInputs().tile)}; };
    const auto pixels = [] { return kDctPixels; };
    pairRows().push_back(
        {"DctDecode_vs_libjpeg_turbo/default", dctOurs, [] { return dctTurbo(0); }, pixels, bpp});
    pairRows().push_back({"DctDecode_vs_libjpeg_turbo/fastupsample", dctOurs,
                          [] { return dctTurbo(TJFLAG_FASTUPSAMPLE); }, pixels, bpp});
    pairRows().push_back({"DctCoefficients_vs_libjpeg_turbo_huffman", dctOursCoefficients,
                          dctTurboCoefficients, pixels, bpp});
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

enum class LzPeer { Zlib, Libdeflate, Lz4, Lz4hc };

// One call decodes every stream of the set into one buffer (as the
// extractor shares one tile buffer); `decode(stream, out)` is false on
// failure. The streams are first checked to give their pixels.
template <typename Decode>
Work lzWork(const LzSet& set, const std::vector<Bytes>& streams, Decode decode) {
    auto out = std::make_shared<Bytes>(384 * 400 * 3);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!decode(streams[i], *out) ||
            !std::equal(set.raw[i].begin(), set.raw[i].end(), out->begin())) {
            throw std::runtime_error("a stream does not decode to its pixels");
        }
    }
    return [&streams, out, decode] {
        for (const Bytes& stream : streams) {
            if (!decode(stream, *out)) return false;
        }
        return true;
    };
}

Work lzOurs(const LzSet& set) {
    return lzWork(set, set.ours, [](const Bytes& stream, Bytes& out) {
        grp::DecodeLZ tile(384, 400, out);
        return tile.decode(grp::ByteView(stream)).stop == grp::LzStop::None;
    });
}

bool lz4Decode(const Bytes& l, Bytes& out) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(l.data()),
                               reinterpret_cast<char*>(out.data()), int(l.size()),
                               int(out.size())) >= 0;
}

// The same lz4 decompressor for both lz4 peers: only the making of the
// stream differs.
Work lzPeer(const LzSet& set, LzPeer peer) {
    switch (peer) {
        case LzPeer::Zlib:
            return lzWork(set, set.zlib, [](const Bytes& z, Bytes& out) {
                uLongf size = out.size();
                return uncompress(out.data(), &size, z.data(), z.size()) == Z_OK;
            });
        case LzPeer::Libdeflate: {
            const std::shared_ptr<libdeflate_decompressor> d(libdeflate_alloc_decompressor(),
                                                             &libdeflate_free_decompressor);
            return lzWork(set, set.zlib, [d](const Bytes& z, Bytes& out) {
                std::size_t size = 0;
                return libdeflate_zlib_decompress(d.get(), z.data(), z.size(), out.data(),
                                                  out.size(), &size) == LIBDEFLATE_SUCCESS;
            });
        }
        case LzPeer::Lz4: return lzWork(set, set.lz4, lz4Decode);
        case LzPeer::Lz4hc: return lzWork(set, set.lz4hc, lz4Decode);
    }
    throw std::logic_error("no such peer");
}

void addLzRows(const std::string& kind, const std::string& prefix) {
    const std::pair<const char*, LzPeer> peers[] = {{"zlib", LzPeer::Zlib},
                                                    {"libdeflate", LzPeer::Libdeflate},
                                                    {"lz4", LzPeer::Lz4},
                                                    {"lz4hc", LzPeer::Lz4hc}};
    for (const auto& [label, peer] : peers) {
        pairRows().push_back(
            {"LzDecode_vs/" + kind + "_" + label, [prefix] { return lzOurs(lzSet(prefix)); },
             [prefix, peer] { return lzPeer(lzSet(prefix), peer); },
             [prefix] { return double(lzSet(prefix).outputBytes); },
             [prefix, peer] {
                 const LzSet& set = lzSet(prefix);
                 const std::vector<Bytes>& streams =
                     peer == LzPeer::Zlib || peer == LzPeer::Libdeflate ? set.zlib
                     : peer == LzPeer::Lz4                              ? set.lz4
                                                                        : set.lz4hc;
                 return Counters{.ratio = double(set.outputBytes) / double(total(streams)),
                                 .level = peer == LzPeer::Lz4hc ? double(set.lz4hcLevel)
                                          : peer == LzPeer::Lz4 ? 0
                                                                : 6,
                                 .oursRatio = double(set.outputBytes) / double(total(set.ours))};
             }});
    }
}

// --- Whole runs ------------------------------------------------------------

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

BENCHMARK(Demo_grp2bmp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Demo_cp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Costly_grp2bmp)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Ordinary_grp2bmp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The rows of pairs, run in this order.
    addDctRows();
    addLzRows("paletted", "lz8");
    addLzRows("direct15", "lz15");
    for (std::size_t i = 0; i < pairRows().size(); ++i) {
        benchmark::RegisterBenchmark(pairRows()[i].name.c_str(),
                                     [i](benchmark::State& state) { pairBench(state, i); })
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
