// Store files: JSON text, binary fields in Base64; sealing of the keys inside.
#include "keystore/store_image.h"

#include <sodium.h>

#include <cerrno>

#include "keystore/keystore_io.h"
#include "tane/base/error.h"

namespace tane {
namespace keystore {
namespace {

// Turns store files into StoreImage values and back, and does the cryptography for the keys they
// carry. ReadImage loads a file and hands it to Parse; Serialise writes the layout Parse expects.
// NewSealing and Derive both run a passphrase through Stretch, and the key they yield is what
// SealWithKek and OpenWithKek take, while SealToMachine and OpenWithMachine use the machine's key
// pair. Nothing here matches a record's type to the way it was sealed, so the caller must pick the
// right pair.
const int kFormat = 1;
const size_t kMaxFile = 16u << 20;
const size_t kSaltBytes = crypto_pwhash_SALTBYTES;
const size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// A missing member reads as JSON null, so it fails the string test just as a member of the wrong
// type does.
bool Field(const Json::Value& v, const char* name, std::string* raw) {
  return v[name].isString() && Unbase64(v[name].asString(), raw);
}

}  // namespace

// The image is filled in as the checks pass, so after false it may hold part of the file and must
// not be used.
bool Parse(const std::string& text, StoreImage* image) {
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errs;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errs) || !v.isObject())
    return false;
  const Json::Value& p = v["passphrase"];
  // The order of the tests matters: p is indexed only after it is known to be an object, because
  // JsonCpp does not allow member access on a string or number.
  if (v["format"] != kFormat || !v["machine_uuid"].isString() || !v["eject_after_boot"].isBool() ||
      !p.isObject() || p["kdf"] != "argon2id13" || !p["opslimit"].isUInt64() ||
      !p["memlimit"].isUInt64() || !v["keys"].isArray())
    return false;
  image->machineUuid = v["machine_uuid"].asString();
  image->eject = v["eject_after_boot"].asBool();
  image->sealing.opslimit = p["opslimit"].asUInt64();
  image->sealing.memlimit = p["memlimit"].asUInt64();
  // The lengths must be exact, since the key derivation and the verifier comparison work on fixed
  // sizes.
  if (!Field(p, "salt", &image->sealing.salt) || image->sealing.salt.size() != kSaltBytes ||
      !Field(p, "verifier", &image->sealing.verifier) || image->sealing.verifier.size() != 32)
    return false;
  image->keys.clear();
  for (const Json::Value& k : v["keys"]) {
    KeyRecord r;
    // One bad record rejects the whole file. Skipping it instead would let a later Serialise drop
    // that key for good.
    if (!k.isObject() || !k["share_uuid"].isString() || !k["cypher_type"].isInt() ||
        !k["description"].isString() || !k["mount_on_boot"].isBool() ||
        !Field(k, "sealed", &r.sealed))
      return false;
    r.uuid = k["share_uuid"].asString();
    r.type = k["cypher_type"].asInt();
    r.description = k["description"].asString();
    r.mountOnBoot = k["mount_on_boot"].asBool();
    image->keys.push_back(std::move(r));
  }
  return true;
}

std::string Serialise(const StoreImage& image) {
  Json::Value v(Json::objectValue);
  v["format"] = kFormat;
  v["machine_uuid"] = image.machineUuid;
  v["eject_after_boot"] = image.eject;
  Json::Value& p = v["passphrase"];
  p["kdf"] = "argon2id13";
  p["salt"] = Base64(image.sealing.salt);
  p["opslimit"] = Json::UInt64(image.sealing.opslimit);
  p["memlimit"] = Json::UInt64(image.sealing.memlimit);
  p["verifier"] = Base64(image.sealing.verifier);
  // The array is set even when there are no keys, as in a new store, because Parse demands an
  // array here.
  v["keys"] = Json::Value(Json::arrayValue);
  for (const KeyRecord& r : image.keys) {
    Json::Value k(Json::objectValue);
    k["share_uuid"] = r.uuid;
    k["cypher_type"] = r.type;
    k["description"] = r.description;
    k["mount_on_boot"] = r.mountOnBoot;
    k["sealed"] = Base64(r.sealed);
    v["keys"].append(k);
  }
  Json::StreamWriterBuilder w;
  w["indentation"] = " ";
  return Json::writeString(w, v) + "\n";
}

int ReadImage(const std::string& folder, StoreImage* image) {
  std::string text;
  const std::string path = folder + "/" + kStoreFile;
  if (!ReadSmall(path, kMaxFile, &text)) {
    // A missing file or folder is the ordinary "no store" answer and sets no error. This rests on
    // errno as ReadSmall left it, so no other call may come between.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    KLIBCErrSet(TANE_ERR_IO);
    return -1;
  }
  if (!Parse(text, image)) {
    KLIBCErrSet(TANE_ERR_WRONG_KEY);
    return -1;
  }
  return 1;
}

namespace {

bool Stretch(const std::string& passphrase, const KeyStore::Sealing& s, unsigned char out[64]) {
  // The costs may come from a file, so they are capped before Argon2 runs: at most 2^31 bytes (2
  // GiB) of memory and 64 passes. Larger values fail here without the work being tried.
  return sodium_init() >= 0 && s.salt.size() == kSaltBytes && s.memlimit <= (1ull << 31) &&
         s.opslimit <= 64 &&
         crypto_pwhash(out, 64, passphrase.data(), passphrase.size(),
                       reinterpret_cast<const unsigned char*>(s.salt.data()), s.opslimit,
                       static_cast<size_t>(s.memlimit), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

bool NewSealing(const std::string& passphrase, KeyStore::Sealing* sealing, std::string* kek) {
  if (sodium_init() < 0) return false;
  sealing->salt.assign(kSaltBytes, '\0');
  randombytes_buf(&sealing->salt[0], kSaltBytes);
  // The costs are kept beside the salt, so Derive repeats the same computation even if the
  // library's interactive defaults change.
  sealing->opslimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  sealing->memlimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  unsigned char out[64];
  if (!Stretch(passphrase, *sealing, out)) return false;
  kek->assign(reinterpret_cast<char*>(out), 32);
  sealing->verifier.assign(reinterpret_cast<char*>(out) + 32, 32);
  sodium_memzero(out, sizeof(out));
  return true;
}

bool Derive(const std::string& passphrase, const KeyStore::Sealing& sealing, std::string* kek) {
  unsigned char out[64];
  if (!Stretch(passphrase, sealing, out)) return false;
  // The comparison takes constant time. A wrong passphrase yields another verifier half, and *kek
  // then keeps its old value.
  const bool ok =
      sealing.verifier.size() == 32 && sodium_memcmp(out + 32, sealing.verifier.data(), 32) == 0;
  if (ok) kek->assign(reinterpret_cast<char*>(out), 32);
  sodium_memzero(out, sizeof(out));
  return ok;
}

bool SealWithKek(const std::string& kek, const std::string& uuid, const std::string& password,
                 std::string* sealed) {
  if (kek.size() != 32 || sodium_init() < 0) return false;
  // The layout is nonce, ciphertext, tag: an 8-byte password takes 24 + 8 + 16 = 48 bytes. The
  // nonce is drawn afresh for each sealing, because reusing one under the same key would break the
  // cipher's protection.
  sealed->assign(kNonce + password.size() + kTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(&(*sealed)[0]);
  randombytes_buf(out, kNonce);
  unsigned long long len = 0;
  // The UUID is authenticated but not stored in the sealed bytes, so opening needs the same UUID,
  // and bytes copied to another share's record do not open.
  return crypto_aead_xchacha20poly1305_ietf_encrypt(
             out + kNonce, &len, reinterpret_cast<const unsigned char*>(password.data()),
             password.size(), reinterpret_cast<const unsigned char*>(uuid.data()), uuid.size(),
             nullptr, out, reinterpret_cast<const unsigned char*>(kek.data())) == 0;
}

bool OpenWithKek(const std::string& kek, const std::string& uuid, const std::string& sealed,
                 std::string* password) {
  password->clear();
  // Fewer than 40 bytes cannot hold nonce and tag, and the subtraction below would wrap around to
  // a huge size.
  if (kek.size() != 32 || sealed.size() < kNonce + kTag || sodium_init() < 0) return false;
  std::string plain(sealed.size() - kNonce - kTag, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(&plain[0]), &len, nullptr, in + kNonce,
          sealed.size() - kNonce, reinterpret_cast<const unsigned char*>(uuid.data()), uuid.size(),
          in, reinterpret_cast<const unsigned char*>(kek.data())) != 0) {
    Wipe(&plain);
    return false;
  }
  // The caller gets the plaintext only after the tag has been verified; on the failure paths
  // *password stays empty from the clear at the top.
  password->swap(plain);
  return true;
}

bool SealToMachine(const MACHINEKEY* machine, const std::string& password, std::string* sealed) {
  if (!machine || sodium_init() < 0) return false;
  // A sealed box adds 48 bytes, a one-time public key of 32 and a tag of 16, so an 8-byte password
  // takes 56.
  sealed->assign(password.size() + crypto_box_SEALBYTES, '\0');
  return crypto_box_seal(reinterpret_cast<unsigned char*>(&(*sealed)[0]),
                         reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                         machine->publicKey) == 0;
}

bool OpenWithMachine(const MACHINEKEY* machine, const std::string& sealed, std::string* password) {
  password->clear();
  // Sealing needs just the public key, but opening needs the secret one too, so a MACHINEKEY
  // without its secret can store passwords and not read them back.
  if (!machine || !machine->hasSecret || sealed.size() < crypto_box_SEALBYTES || sodium_init() < 0)
    return false;
  std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(&plain[0]),
                           reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                           machine->publicKey, machine->secretKey) != 0) {
    Wipe(&plain);
    return false;
  }
  password->swap(plain);
  return true;
}

}  // namespace keystore
}  // namespace tane
