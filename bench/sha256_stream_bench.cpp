// The streaming SHA-256 of a downloaded update: 100 MiB fed in the 64 KiB pieces a download
// arrives in.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/crypto.h"

namespace {

void BM_SHA256Stream100MiB(benchmark::State& state) {
  constexpr std::size_t kTotal = std::size_t{100} << 20;
  constexpr std::size_t kPiece = 64 << 10;
  std::string piece(kPiece, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 % 251);
  vk::platform::SHA256Stream hash;
  for (auto _ : state) {
    for (std::size_t done = 0; done < kTotal; done += kPiece) hash.update(piece);
    benchmark::DoNotOptimize(hash.finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}
BENCHMARK(BM_SHA256Stream100MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
