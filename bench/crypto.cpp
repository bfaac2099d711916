// Encrypted folders: unlock and lock through the module against bare gocryptfs, key file
// against password, and reading through an unlocked folder against the plain volume, each as a
// ratio to its baseline in the same run.
//
//   Bare/mount            gocryptfs -passfile /dev/stdin <cipher> <path> and fusermount -u of
//                         the folder's own cipher folder, same password
//   Cycle/password        Crypto decrypt then encrypt, through gTable and the host's runner
//                         (goal <= 1.5 of Bare: the verifier's Argon2id is the extra)
//   Cycle/keyfile         CryptoFile decrypt (an exported key file) then encrypt (about 1 of
//                         Cycle/password)
//   Read/plain            reading a file of TANE_BENCH_READ_MIB MiB (256) on the volume
//   Read/unlocked         reading the same bytes through the unlocked folder (report)
//
// Needs /dev/fuse and gocryptfs; runs as root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "interleave.h"
#include "tane/base/conf.h"
#include "tane/crypto/crypto.h"
#include "tane/base/exec.h"
#include "tane/fs/volume.h"

namespace {

// Times unlocking, locking and reading one encrypted folder, "vault", in a root that Setup makes
// once and the timed bodies share. Setup leaves the folder locked, and the bodies count on finding
// it that way: the mount and cycle loops unlock and lock it in each pass, while ReadUnlocked opens
// it before its loop and locks it afterwards. That shared state is what lets main interleave the
// runs with their baselines. BaseOf then pairs the names for the ratios, and main unmounts the
// folder and deletes the root.
const char kPassword[] = "Bench-Pass-2093";

// Filled in step by step, so after a failed setup the members set so far still tell main what to
// clean up; ok turns true only when the last step succeeded.
struct Fixture {
  std::string root, volume, path, cipher, keyFile, plainFile, lockedFile;
  bool ok = false;
};

// Unset, non-numeric, zero and negative values all give 256. The variable is read again on each
// call, so it must not change between writing the files and checking their size.
size_t ReadMiB() {
  const char* v = getenv("TANE_BENCH_READ_MIB");
  return v && atoi(v) > 0 ? static_cast<size_t>(atoi(v)) : 256;
}

bool WriteBytes(const std::string& path, size_t mib) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  // The byte pattern repeats every 256 bytes: 7, 138, 13 (269 - 256) and so on.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  bool ok = true;
  // A short write counts as a failure, since the readers later expect exactly mib full blocks.
  for (size_t i = 0; i < mib && ok; ++i) ok = write(fd, block.data(), block.size()) == 1 << 20;
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return close(fd) == 0 && ok;
}

// Reads the whole file; the byte count.
size_t ReadBytes(const std::string& path) {
  // An open failure gives 0 and a read error the bytes so far; callers notice either by comparing
  // with the expected size.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> block(1 << 20);
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, block.data(), block.size())) > 0) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

Json::Value Named() {
  Json::Value p;
  p["name"] = "vault";
  return p;
}

bool Decrypt() {
  Json::Value p = Named();
  p["password"] = kPassword;
  // An envelope without a success member reads as null, which asBool turns into false.
  return tane_bench::CallRow("TANE.Core.Share.Crypto", 1, "decrypt", p)["success"].asBool();
}
bool Encrypt() {
  return tane_bench::CallRow("TANE.Core.Share.Crypto", 1, "encrypt", Named())["success"].asBool();
}

// The static is initialised on the first call only, so a failed setup is kept and not tried again.
Fixture& Setup() {
  static Fixture fx = [] {
    Fixture f;
    f.root = tane_bench::MakeBenchRoot("bench-crypto");
    if (f.root.empty()) return f;
    // Has to follow MakeBenchRoot, which points TANE_ROOT at the new root.
    KLIBCFileSetKeyValue("/etc/taneinfo.conf", "support_share_encryption", "yes");
    TANEVOLUME vol;
    vol.path = f.root + "/volume1";
    if (mkdir(vol.path.c_str(), 0755) != 0 || TANEVolumeAdd(vol) < 0) return f;
    f.volume = vol.path;
    f.path = f.volume + "/vault";
    f.cipher = f.volume + "/@vault@";
    Json::Value info;
    info["name"] = "vault";
    info["vol_path"] = f.volume;
    info["encryption"] = true;
    info["enc_passwd"] = kPassword;
    Json::Value p = Named();
    p["shareinfo"] = info;
    if (!tane_bench::CallRow("TANE.Core.Share", 1, "create", p)["success"].asBool()) return f;
    f.plainFile = f.volume + "/plain.bin";
    f.lockedFile = f.path + "/data.bin";
    // The folder must still be unlocked from its creation here, so that data.bin goes through the
    // mount into the cipher folder.
    if (!WriteBytes(f.plainFile, ReadMiB()) || !WriteBytes(f.lockedFile, ReadMiB())) return f;
    f.keyFile = f.root + "/tmp/vault.key";
    if (TANEShareEncKeyFileWrite("/tmp/vault.key", TANEShareEncExportKeySaltGet(), kPassword) < 0)
      return f;
    f.ok = Encrypt();
    return f;
  }();
  return fx;
}

void BareMount(benchmark::State& state) {
  // Called ahead of the loop, so the first body to run pays for the setup outside its timed part.
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("setup failed");
  // gocryptfs takes the first line of the passfile as the password, hence the newline.
  const std::string line = std::string(kPassword) + "\n";
  for (auto _ : state) {
    if (KLIBCExecIO({"/usr/bin/gocryptfs", "-q", "-passfile", "/dev/stdin", f.cipher, f.path}, line,
                    nullptr) != 0)
      return state.SkipWithError("gocryptfs failed");
    const char* argv[] = {"/bin/fusermount", "-u", f.path.c_str(), nullptr};
    if (KLIBCExec(argv) != 0) return state.SkipWithError("fusermount failed");
  }
}

void CyclePassword(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("setup failed");
  for (auto _ : state)
    if (!Decrypt() || !Encrypt()) return state.SkipWithError("cycle failed");
}

void CycleKeyFile(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("setup failed");
  Json::Value p = Named();
  p["password_file_tmp"] = f.keyFile;
  for (auto _ : state) {
    if (!tane_bench::CallRow("TANE.Core.Share.CryptoFile", 1, "decrypt", p)["success"].asBool() ||
        !Encrypt())
      return state.SkipWithError("cycle failed");
  }
}

void ReadPlain(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("setup failed");
  // The shift binds tighter than the comparison: 256 MiB is 256 << 20 = 268435456 bytes.
  for (auto _ : state)
    if (ReadBytes(f.plainFile) != ReadMiB() << 20) return state.SkipWithError("short read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ReadMiB() << 20)));
}

void ReadUnlocked(benchmark::State& state) {
  Fixture& f = Setup();
  // Unlocking happens before the loop, so only the reads are timed.
  if (!f.ok || !Decrypt()) return state.SkipWithError("setup failed");
  for (auto _ : state)
    if (ReadBytes(f.lockedFile) != ReadMiB() << 20) return state.SkipWithError("short read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ReadMiB() << 20)));
  // Locks the folder again for the next mount or cycle run.
  Encrypt();
}

// Wall time is used because the work is done in child processes, whose CPU time the benchmark's
// own thread does not show.
BENCHMARK(BareMount)
    ->Name("Bare/mount")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime();
BENCHMARK(CyclePassword)
    ->Name("Cycle/password")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime();
BENCHMARK(CycleKeyFile)
    ->Name("Cycle/keyfile")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime();
BENCHMARK(ReadPlain)->Name("Read/plain")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadUnlocked)->Name("Read/unlocked")->Unit(benchmark::kMillisecond)->UseRealTime();

// The run's name up to "/real_time" of another benchmark with the same suffix.
std::string BaseOf(const std::string& name) {
  // Splits at the second slash: "Cycle/password/iterations:12/real_time" gives the suffix
  // "/iterations:12/real_time", so its baseline is "Bare/mount/iterations:12/real_time". With no
  // second slash the suffix is empty.
  const std::string suffix = name.substr(name.find('/', name.find('/') + 1) == std::string::npos
                                             ? name.size()
                                             : name.find('/', name.find('/') + 1));
  const std::string head = name.substr(0, name.size() - suffix.size());
  if (head == "Cycle/password") return "Bare/mount" + suffix;
  if (head == "Cycle/keyfile") return "Cycle/password" + suffix;
  if (head == "Read/unlocked") return "Read/plain" + suffix;
  // Baseline runs end here; the reporter prints no ratio for an empty name.
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before Initialize, which would otherwise consume --benchmark_out itself.
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  tane_bench::RatioReporter reporter(
      "ratio to baseline (Cycle/password to Bare/mount, "
      "Cycle/keyfile to Cycle/password, Read/unlocked to Read/plain)",
      BaseOf);
  tane_bench::RunInterleaved(&reporter,
                             {{"Cycle/password", "Bare/mount"},
                              {"Cycle/keyfile", "Cycle/password"},
                              {"Read/unlocked", "Read/plain"}},
                             out);
  Fixture& f = Setup();
  // path is set before the folder is created, so a setup that stopped with the folder open is
  // unmounted too. This must precede the rm, which would otherwise descend into the mount.
  if (!f.path.empty()) TANEShareEncShareUnmount("vault");
  if (!f.root.empty()) {
    const std::vector<std::string> rm = {"/bin/rm", "-rf", f.root};
    KLIBCExecIO(rm, "", nullptr);
  }
  benchmark::Shutdown();
  return 0;
}
