// Key manager: the passphrase is derived once per request, not once per key. Each run is a
// ratio to one Store `verify` (one Argon2id) in the same run; goal under 20 each (a
// derivation per key would give over 100).
//
//   Store/verify                Store verify of the store's passphrase (baseline)
//   Key/export100               Key export of 100 passphrase keys (key files and zip runs)
//   Store/change_location100    change_location of a 100-key store between two shares
//   Store/clone100              clone of a 100-key store for another machine
//
// The 100 folders are encrypted-share records (the keys need no mounted folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "interleave.h"
#include "support/share_record.h"
#include "tane/base/exec.h"
#include "tane/keystore/keystore.h"
#include "tane/share/record.h"
#include "tane/share/attr.h"
#include "tane/fs/volume.h"

namespace {

const char kPass[] = "bench store passphrase";
const int kKeys = 100;

// One instance is shared by all the benchmarks, so what one of them does to the store stays for
// the next. ok turns true only when every step of Setup succeeded.
struct Fixture {
  std::string root, volume;
  std::vector<std::string> uuids;
  std::string otherPublic;
  bool inKeys = true;  // where the store is now
  bool ok = false;
};

bool AddShare(const std::string& vol, const std::string& name, unsigned int status) {
  return tane_test::InsertShareRecord(vol, name, status) == 0;
}

// Builds the fixture on the first call and returns the same object afterwards. The benchmarks call
// it ahead of their timed loop, so the cost of making 100 keys is in no measurement.
Fixture& Setup() {
  static Fixture f;
  static bool done = false;
  if (done) return f;
  // Set before the work, so a setup that fails halfway is not tried again: later callers get ok ==
  // false and skip, while root stays filled in for main to remove.
  done = true;
  f.root = tane_bench::MakeBenchRoot("bench-keymanager");
  if (f.root.empty() || TANEShareMachineIdentityInit() < 0) return f;
  f.volume = f.root + "/volume1";
  mkdir(f.volume.c_str(), 0755);
  TANEVOLUME vol;
  vol.path = f.volume;
  if (TANEVolumeAdd(vol) < 0) return f;
  // The store starts in "keys" and moves between "keys" and "other"; "carry" only receives clones.
  for (const char* n : {"keys", "other", "carry"})
    if (!AddShare(f.volume, n, 0)) return f;
  const unsigned int enc = TANE_SHARE_ST_ENCRYPTED | TANE_SHARE_ST_UNMOUNTED;
  for (int i = 0; i < kKeys; ++i)
    if (!AddShare(f.volume, "enc" + std::to_string(i), enc)) return f;
  if (TANEShareKeyStoreInit(kPass, f.volume + "/keys") < 0) return f;
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(f.volume + "/keys"));
  if (!store) return f;
  for (int i = 0; i < kKeys; ++i) {
    PTANESHARE s = nullptr;
    if (TANEShareGet(("enc" + std::to_string(i)).c_str(), &s) != 0) return f;
    // The uuid is copied into the vector before the record is freed.
    f.uuids.push_back(s->szUuid);
    TANEShareFree(s);
    if (!Key::create_instance(f.uuids.back(), "folder password " + std::to_string(i), kPass,
                              store.get()))
      return f;
  }
  if (!store->write_cfg()) return f;
  // Only the public half leaves this function, since cloning is all that is measured. Its 32 bytes
  // make 44 base64 characters and a terminator, which fit in b64.
  unsigned char pk[32], sk[32];
  crypto_box_keypair(pk, sk);
  char b64[64];
  sodium_bin2base64(b64, sizeof(b64), pk, 32, sodium_base64_VARIANT_ORIGINAL);
  f.otherPublic = b64;
  f.ok = true;
  return f;
}

Json::Value Store(const char* method, const Json::Value& p) {
  return tane_bench::CallRow("TANE.Core.Share.KeyManager.Store", 1, method, p);
}

void StoreVerify(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("no fixture");
  Json::Value p;
  p["passphrase"] = kPass;
  for (auto _ : state)
    if (!Store("verify", p)["success"].asBool()) return state.SkipWithError("verify failed");
}

void KeyExport(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("no fixture");
  Json::Value p;
  p["passphrase"] = kPass;
  for (const std::string& u : f.uuids) p["uuid_array"].append(u);
  const int null = open("/dev/null", O_WRONLY);
  const int saved = dup(1);
  // Export writes its archive to descriptor 1, so that is pointed at /dev/null for the loop.
  // Flushing first sends text already buffered to the real stdout.
  fflush(stdout);
  dup2(null, 1);
  bool failed = false;
  for (auto _ : state) {
    Json::Value answer = tane_bench::CallRow("TANE.Core.Share.KeyManager.Key", 1, "export", p);
    fflush(stdout);
    // A streamed export leaves neither success nor an error code in the answer, so either one
    // counts as failure. It is only noted here, because returning from the loop would leave stdout
    // redirected.
    failed = failed || answer["success"].asBool() || answer["error"]["code"].asInt() != 0;
  }
  dup2(saved, 1);
  close(saved);
  close(null);
  if (failed) state.SkipWithError("export answered instead of streaming");
}

void ChangeLocation(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("no fixture");
  Json::Value p;
  p["old_passphrase"] = kPass;
  p["new_passphrase"] = kPass;
  for (auto _ : state) {
    // Each pass moves the store to the share it is not in: "/other" first, then "/keys". The flag
    // flips only after a successful move and outlives the run, so the next round starts from the
    // right place.
    p["new_location"] = f.volume + (f.inKeys ? "/other" : "/keys");
    if (!Store("change_location", p)["success"].asBool())
      return state.SkipWithError("change_location failed");
    f.inKeys = !f.inKeys;
  }
}

void Clone(benchmark::State& state) {
  Fixture& f = Setup();
  if (!f.ok) return state.SkipWithError("no fixture");
  Json::Value p;
  // Read once, as cloning leaves the source where it is; earlier change_location runs may have
  // left it in either share.
  p["src_share_name"] = f.inKeys ? "keys" : "other";
  p["dst_share_name"] = "carry";
  p["dst_machine_uuid"] = "0b0b0b0b-1111-4222-8333-444455556666";
  p["dst_public_key"] = f.otherPublic;
  p["passphrase"] = kPass;
  for (auto _ : state) {
    if (!Store("clone", p)["success"].asBool()) return state.SkipWithError("clone failed");
    // The clone is destroyed off the clock so that the next pass finds no store in "carry".
    state.PauseTiming();
    TANEShareKeyStoreDestroy(f.volume + "/carry");
    state.ResumeTiming();
  }
}

// Run names carry a suffix ("/real_time"): the baseline is Store/verify with the same one.
std::string BaseOf(const std::string& name) {
  // For "Store/clone100/real_time" the second slash is at 14, so the suffix is "/real_time" and
  // the result "Store/verify/real_time". The baseline itself gets "", meaning no ratio.
  const size_t second = name.find('/', name.find('/') + 1);
  const std::string suffix = second == std::string::npos ? "" : name.substr(second);
  const std::string head = name.substr(0, name.size() - suffix.size());
  return head == "Store/verify" ? "" : "Store/verify" + suffix;
}

}  // namespace

BENCHMARK(StoreVerify)->Name("Store/verify")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeyExport)->Name("Key/export100")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChangeLocation)
    ->Name("Store/change_location100")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Clone)->Name("Store/clone100")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const std::string out = tane_bench::TakeResultsPath(&argc, argv);
  benchmark::Initialize(&argc, argv);
  tane_bench::RatioReporter reporter("ratio to one Store verify (goal under 20 each)", BaseOf);
  // The three pairs share one baseline, which is measured once per round, right after the export.
  tane_bench::RunInterleaved(&reporter,
                             {{"Key/export100", "Store/verify"},
                              {"Store/clone100", "Store/verify"},
                              {"Store/change_location100", "Store/verify"}},
                             out);
  // Returns the fixture already built, or builds it now if no benchmark ran. Checking root rather
  // than ok also clears up after a partial setup.
  Fixture& f = Setup();
  if (!f.root.empty()) {
    const std::vector<std::string> rm = {"/bin/rm", "-rf", f.root};
    KLIBCExecIO(rm, "", nullptr);
  }
  benchmark::Shutdown();
  return 0;
}
