// PPM compression beside zlib and bzip2 on the same input: the compressed
// size as a share of the input ("ratio") and the throughput per level, for
// compression and decompression. Where a `7z` program is installed, its PPMd
// runs as a child process at the same order and memory as the engine's levels
// 4 to 6 (Engine_/Peer_ pairs; the child's start-up is part of its time);
// without one those cases are skipped.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchSize.h"
#include "foundation/compression/VEXPPM.h"

namespace {

// About 1 MiB (64 KiB in a smoke run) of what the engine stores in BLOBs: record-like lines with
// names, dates and amounts, and free text notes.
const std::vector<uint8_t>& Corpus() {
  // Built once, on the first call from any benchmark, and shared by all of them, so every case
  // compresses the same bytes; the fixed seed 2024 also gives the same corpus on every run.
  static const std::vector<uint8_t> corpus = [] {
    static const char* kNames[] = {"Miller", "Okafor",  "Lindqvist", "Rossi",  "Nakamura",
                                   "Dubois", "Schmidt", "Novak",     "Garcia", "Kowalski"};
    static const char* kWords[] = {"guest",   "asked", "for", "a",         "late",     "check-out",
                                   "room",    "with",  "sea", "view",      "the",      "booking",
                                   "was",     "moved", "to",  "breakfast", "included", "and",
                                   "parking", "paid",  "on",  "arrival",   "deposit",  "received"};
    std::mt19937 rng(2024);
    std::string text;
    // 1 << 20 bytes normally, 1 << 16 in a smoke run.
    const size_t size = bench::Sized<size_t>(1u << 20, 1u << 16);
    while (text.size() < size) {
      char line[160];
      // Each record is a number from 100000 to 999999, one of the ten names, a date in 2026 with a
      // day from 1 to 28, a count from 1 to 14 and an amount from 40.00 to 439.99, each ended by
      // ';'.
      std::snprintf(line, sizeof line, "%06u;%s;2026-%02u-%02u;%u;%u.%02u;",
                    unsigned(100000 + rng() % 900000), kNames[rng() % 10], unsigned(1 + rng() % 12),
                    unsigned(1 + rng() % 28), unsigned(1 + rng() % 14), unsigned(40 + rng() % 400),
                    unsigned(rng() % 100));
      text += line;
      // Zero to eleven note words follow, each with a trailing space, so record lengths vary.
      for (unsigned n = rng() % 12; n > 0; --n) {
        text += kWords[rng() % 24];
        text += ' ';
      }
      text += '\n';
    }
    // The loop stops only after passing size by up to one record, so the excess is cut off and the
    // corpus may end in the middle of a line.
    text.resize(size);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return corpus;
}

// Throughput is counted as corpus bytes per iteration in both directions, so compression and
// decompression rates compare directly; a packed size of 262144 for the 1048576-byte corpus gives
// a ratio of 0.25.
void Report(benchmark::State& state, size_t packed) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
  state.counters["ratio"] = double(packed) / double(Corpus().size());
}

void BM_PpmCompress(benchmark::State& state) {
  const auto& in = Corpus();
  // Left at the size from the last iteration; every iteration packs the same input with the same
  // level, so that is the size the ratio reports.
  int32_t packed = 0;
  for (auto _ : state) {
    void* out = nullptr;
    // The output is allocated by the call and freed inside the loop, so allocating and releasing
    // it count toward each iteration's time.
    vex::PpmCompressBuffer(in.data(), int32_t(in.size()), out, packed, int32_t(state.range(0)));
    std::free(out);
  }
  Report(state, size_t(packed));
}

void BM_PpmDecompress(benchmark::State& state) {
  const auto& in = Corpus();
  void* packed = nullptr;
  int32_t packedSize = 0;
  // Compressed once before timing starts, so only decompression is measured.
  vex::PpmCompressBuffer(in.data(), int32_t(in.size()), packed, packedSize,
                         int32_t(state.range(0)));
  for (auto _ : state) {
    void* out = nullptr;
    int32_t size = int32_t(in.size());
    vex::PpmDecompressBuffer(packed, packedSize, out, size);
    std::free(out);
  }
  std::free(packed);
  Report(state, size_t(packedSize));
}

// Engine and 7-Zip at one level's order and memory, on the same corpus.
void Engine_PpmCompress(benchmark::State& state) { BM_PpmCompress(state); }
// These wrappers give each pair the names shown in the table while running the same code as the
// BM_ cases.
void Engine_PpmDecompress(benchmark::State& state) { BM_PpmDecompress(state); }

bool HaveSevenZip() {
  // The shell exits with 0 only when command -v finds 7z; the static keeps the answer for
  // registration before main and for each Peer case.
  static const bool found = std::system("command -v 7z >/dev/null 2>&1") == 0;
  return found;
}

// The corpus as a file in a directory of its own, removed afterwards.
struct SevenZipFiles {
  std::string dir, input, archive;
  SevenZipFiles() {
    // mkdtemp fills in the X characters of pattern itself; if it fails, the files go straight into
    // /tmp.
    char pattern[] = "/tmp/ppm_bench_XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    input = dir + "/corpus.bin";
    archive = dir + "/corpus.7z";
    // If the file cannot be created nothing is written, and the 7z command later fails, marking
    // the case with an error.
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
      std::fwrite(Corpus().data(), 1, Corpus().size(), f);
      std::fclose(f);
    }
  }
  // The two files go first because rmdir removes only an empty directory; in the /tmp case rmdir
  // fails and /tmp stays.
  ~SevenZipFiles() {
    std::remove(archive.c_str());
    std::remove(input.c_str());
    rmdir(dir.c_str());
  }
};

// One shell command using the order and memory of the engine's level, on a single thread; the rm
// -f comes first so 7z a writes a new archive instead of adding to the previous one. An order of 6
// and 16 MB would give "-m0=PPMd:o=6:mem=16m".
std::string SevenZipPack(const SevenZipFiles& files, int64_t level) {
  const vex::TVEXPPMLevel l = vex::PpmLevel(int32_t(level));
  return "rm -f '" + files.archive +
         "' && 7z a -t7z -mmt=1 -m0=PPMd:o=" + std::to_string(l.MaxOrder) +
         ":mem=" + std::to_string(l.MemMB) + "m '" + files.archive + "' '" + files.input +
         "' >/dev/null 2>&1";
}

void Peer_PpmCompress(benchmark::State& state) {
  if (!HaveSevenZip()) {
    state.SkipWithError("no 7z program installed");
    return;
  }
  SevenZipFiles files;
  const std::string command = SevenZipPack(files, state.range(0));
  for (auto _ : state) {
    // Each iteration starts a shell, rm and 7z, so process start-up is part of the time.
    if (std::system(command.c_str()) != 0) state.SkipWithError("7z failed");
  }
  // No ratio is set here, so the Peer rows show only time and throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
}

void Peer_PpmDecompress(benchmark::State& state) {
  if (!HaveSevenZip()) {
    state.SkipWithError("no 7z program installed");
    return;
  }
  SevenZipFiles files;
  // Packed once before timing; without an archive there is nothing to extract, so the case ends
  // here.
  if (std::system(SevenZipPack(files, state.range(0)).c_str()) != 0) {
    state.SkipWithError("7z failed");
    return;
  }
  // e -so writes the extracted bytes to standard output, which is discarded, so no file is written
  // while timing.
  const std::string command = "7z e -so '" + files.archive + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("7z failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
}

void BM_ZlibCompress(benchmark::State& state) {
  const auto& in = Corpus();
  // compressBound is the largest output compress2 can produce for this input, so it never runs out
  // of room.
  std::vector<uint8_t> out(compressBound(uLong(in.size())));
  uLongf packed = 0;
  for (auto _ : state) {
    // Reset before every call because compress2 replaces it with the compressed length.
    packed = uLongf(out.size());
    if (compress2(out.data(), &packed, in.data(), uLong(in.size()), int(state.range(0))) != Z_OK)
      state.SkipWithError("zlib failed");
  }
  Report(state, packed);
}

void BM_ZlibDecompress(benchmark::State& state) {
  const auto& in = Corpus();
  std::vector<uint8_t> packed(compressBound(uLong(in.size())));
  uLongf packedSize = uLongf(packed.size());
  // The result is not checked here; a failed pack shows up as uncompress errors in the loop.
  compress2(packed.data(), &packedSize, in.data(), uLong(in.size()), int(state.range(0)));
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, packed.data(), packedSize) != Z_OK)
      state.SkipWithError("zlib failed");
  }
  Report(state, packedSize);
}

void BM_Bzip2Compress(benchmark::State& state) {
  const auto& in = Corpus();
  // Room above the input size: for 1048576 bytes, 1048576 + 20971 + 600 = 1070147.
  std::vector<char> out(in.size() + in.size() / 50 + 600);
  unsigned packed = 0;
  for (auto _ : state) {
    packed = unsigned(out.size());
    // The argument is the block size (1 or 9); verbosity and work factor are 0. The const_cast is
    // needed because the bzlib interface takes a non-const char pointer.
    if (BZ2_bzBuffToBuffCompress(out.data(), &packed,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 unsigned(in.size()), int(state.range(0)), 0, 0) != BZ_OK)
      state.SkipWithError("bzip2 failed");
  }
  Report(state, packed);
}

void BM_Bzip2Decompress(benchmark::State& state) {
  const auto& in = Corpus();
  std::vector<char> packed(in.size() + in.size() / 50 + 600);
  unsigned packedSize = unsigned(packed.size());
  BZ2_bzBuffToBuffCompress(packed.data(), &packedSize,
                           const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                           unsigned(in.size()), int(state.range(0)), 0, 0);
  std::vector<char> out(in.size());
  for (auto _ : state) {
    // Reset each time because the call replaces it with the length produced.
    unsigned size = unsigned(out.size());
    if (BZ2_bzBuffToBuffDecompress(out.data(), &size, packed.data(), packedSize, 0, 0) != BZ_OK)
      state.SkipWithError("bzip2 failed");
  }
  Report(state, packedSize);
}

}  // namespace

// DenseRange(1, 9) registers each level from 1 to 9 as a case of its own.
BENCHMARK(BM_PpmCompress)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmDecompress)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2Compress)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2Decompress)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond);

// The pairs with 7-Zip only where it is installed: without it there is nothing
// to compare, and a case that cannot run would read as a failed program.
namespace {
// Runs during static initialisation, before main; the four pairs are registered for levels 4, 5
// and 6 only if 7z was found. Real time is used because the Peer work runs in child processes, and
// the Engine cases use the same clock so the pairs compare.
[[maybe_unused]] const bool kSevenZipCases = [] {
  if (!HaveSevenZip()) return false;
  const auto add = [](const char* name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, run)
        ->DenseRange(4, 6)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("Engine_PpmCompress", Engine_PpmCompress);
  add("Peer_PpmCompress", Peer_PpmCompress);
  add("Engine_PpmDecompress", Engine_PpmDecompress);
  add("Peer_PpmDecompress", Peer_PpmDecompress);
  return true;
}();
}  // namespace
