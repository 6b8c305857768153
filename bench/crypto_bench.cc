// Page encryption as the container does it: a fresh TCipher_Rijndael per
// 4064-byte page, keyed from the 33-byte page key string (RIPEMD-256 key
// hash, AES-256 key schedule, starting vector), one mode-0 pass in place.
//
// Baseline in the same run: OpenSSL's AES-256-CBC over the same page with
// its key set per page, with AES-NI (and carry-less multiply) switched off
// through OPENSSL_ia32cap=~0x200000200000000 (the program re-runs itself
// with it), so both sides run software AES. Counters:
//   ratio        our throughput / OpenSSL's (target: at least 0.4)
//   setup_share  key set-up time / whole page time (target: at most 0.1)
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "container/cipher.h"
#include "container/hash.h"

#if BL_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include <unistd.h>  // execv: re-run with OpenSSL's capabilities masked

#include <cstdlib>

namespace container {
namespace {

constexpr int32_t kPage = 4064;

std::string PageKey() {
  std::string key(33, '\0');
  for (int i = 0; i < 32; ++i)
    key[static_cast<size_t>(i)] = static_cast<char>(i * 17 + 3);
  return key;
}

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

void BM_PageCrypt(benchmark::State& state) {
  const bool decrypt = state.range(0) != 0;
  const std::string key = PageKey();
  std::vector<uint8_t> page(kPage), other(kPage);
  for (int32_t i = 0; i < kPage; ++i) {
    page[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    other[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
#if BL_HAVE_OPENSSL
  THash_RipeMD256 h;
  h.HashStart();
  h.HashUpdate(key.data(), key.size());
  h.HashFinish();
  const std::string aes_key = h.DigestString();
  const uint8_t iv[16] = {};
  std::vector<uint8_t> out(kPage + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
#endif
  double ours = 0, setup = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Clock::time_point t1;
    {
      TCipher_Rijndael cipher(key);
      t1 = Clock::now();
      if (decrypt) {
        cipher.DecryptBuffer(page.data(), page.data(), kPage);
      } else {
        cipher.EncryptBuffer(page.data(), page.data(), kPage);
      }
    }
    const auto t2 = Clock::now();
#if BL_HAVE_OPENSSL
    int len = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                      reinterpret_cast<const uint8_t*>(aes_key.data()), iv,
                      decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, other.data(), kPage);
#else
    std::copy(other.begin(), other.end(), page.begin());  // plain copy baseline
#endif
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(page.data());
#if BL_HAVE_OPENSSL
    benchmark::DoNotOptimize(out.data());
#endif
    ours += Ns(t0, t2);
    setup += Ns(t0, t1);
    theirs += Ns(t2, t3);
  }
#if BL_HAVE_OPENSSL
  EVP_CIPHER_CTX_free(ctx);
#endif
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = n * kPage / ours * 1e3;
  state.counters["baseline_MBps"] = n * kPage / theirs * 1e3;
  state.counters["ratio"] = theirs / ours;
  state.counters["setup_share"] = setup / ours;
  state.counters["page_us"] = ours / n / 1e3;
  state.counters["setup_us"] = setup / n / 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPage * 2);
}
BENCHMARK(BM_PageCrypt)->Arg(0)->Arg(1)->ArgName("decrypt");

// The per-page key set-up alone: construct and free the cipher.
void BM_PageKeySetup(benchmark::State& state) {
  const std::string key = PageKey();
  for (auto _ : state) {
    TCipher_Rijndael cipher(key);
    benchmark::DoNotOptimize(cipher.InitVector());
  }
}
BENCHMARK(BM_PageKeySetup);

// Hash speeds for reference, against memcpy of the same bytes.
template <typename H>
void BM_Hash(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 16, 0x5A), copy(1 << 16);
  double hash_ns = 0, copy_ns = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    H h;
    h.HashStart();
    h.HashUpdate(data.data(), data.size());
    h.HashFinish();
    benchmark::DoNotOptimize(h.Digest());
    const auto t1 = Clock::now();
    std::copy(data.begin(), data.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    hash_ns += Ns(t0, t1);
    copy_ns += Ns(t1, t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["hash_MBps"] = n * data.size() / hash_ns * 1e3;
  state.counters["ratio_vs_memcpy"] = copy_ns / hash_ns;
}
BENCHMARK(BM_Hash<THash_MD4>);
BENCHMARK(BM_Hash<THash_RipeMD256>);

}  // namespace
}  // namespace container

// libcrypto reads OPENSSL_ia32cap when it is loaded, before main, so the
// program re-runs itself once with AES-NI (bit 57) and PCLMULQDQ (bit 33)
// masked unless the caller already set the variable.
int main(int argc, char** argv) {
  if (std::getenv("OPENSSL_ia32cap") == nullptr) {
    setenv("OPENSSL_ia32cap", "~0x200000200000000", 1);
    execv("/proc/self/exe", argv);  // returns only on failure: run as is
  }
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("OPENSSL_ia32cap",
                              std::getenv("OPENSSL_ia32cap"));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
