// Whole evidence packs through the pack verification after the manifest
// signature, the archive built in memory. The input lists the members ("@@
// NAME" lines, see fixed_pki.h); the harness zips them with true checksums
// and signs what a pack carries signed, so the fuzzer works on the manifest,
// the batches, the seals, the proofs and the lines rather than on CRCs and
// signatures:
//   - "manifest.json" is taken as signed: the check starts from parsing it
//     (the document signature check has targets of its own, and decoding
//     it cost more than all the pack checks together);
//   - a member "NAME.p7s" is given as its signed content, and is signed with
//     the fixed PKI's status signer;
//   - in "manifest.json", "@sha:NAME" stands for the SHA-256 (hex) of the
//     member NAME as given, and "@sig:NAME" for the device signature of it
//     under the harness's device key.
// The seeds are the forge's default pack, one whose credential is a device
// certificate and one with an exclusion and a line on two tiers' batches:
// running the target with VELMO_FUZZ_WRITE_SEED=FILE writes them in this
// form to FILE, FILE.certificate and FILE.lines (and a seed of the
// credentials target to FILE.credentials) and exits. VELMO_FUZZ_SHOW=1
// prints each input's outcome.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>
#include <sched.h>

#include "archive/zip.h"
#include "crypto/digest.h"
#include "envelope/status.h"
#include "evidence/driver.h"
#include "fixed_pki.h"
#include "support/forge_pack.h"
#include "tz/tz.h"

namespace {

// Drawn right after the fixed PKI, so it is the same key in every run and
// the seeds' device key files match it.
const std::shared_ptr<EVP_PKEY>& DeviceKey() {
  static const std::shared_ptr<EVP_PKEY> key = ((void)fuzz::FixedPki(), forge::NewKey());
  return key;
}

// Signing costs far more under the sanitizers than checking: the documents
// of recent inputs are kept, so an input that changes one member signs only
// that member again. Once full, each new entry replaces an old one, so a run
// frees as many blocks as it takes and libFuzzer does not run the input a
// second time to look for a leak.
class Memo {
 public:
  explicit Memo(std::function<std::string(const std::string&)> make) : make_(std::move(make)) {
    done_.reserve(kKept + 1);
  }
  const std::string& operator()(const std::string& content) {
    if (const auto it = done_.find(content); it != done_.end()) return it->second;
    if (done_.size() >= kKept) done_.erase(done_.begin());
    return done_.emplace(content, make_(content)).first->second;
  }

 private:
  static constexpr std::size_t kKept = 1024;
  std::function<std::string(const std::string&)> make_;
  std::unordered_map<std::string, std::string> done_;
};

const std::string& SignedStatus(const std::string& content) {
  static Memo memo([](const std::string& c) { return forge::StatusDocument(c, fuzz::FixedPki().status); });
  return memo(content);
}

const std::string& DeviceSigned(const std::string& body) {
  static Memo memo([](const std::string& b) { return forge::DeviceSignature(DeviceKey().get(), b); });
  return memo(body);
}

using Contents = std::unordered_map<std::string, std::string>;

// The manifest with "@sha:NAME" and "@sig:NAME" (NAME ending at a quote)
// replaced for the members the input holds.
std::string Substitute(std::string_view text, const Contents& given) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    text.remove_prefix(at);
    const bool sha = text.starts_with("@sha:");
    const bool sig = text.starts_with("@sig:");
    const std::size_t end = text.find('"');
    if ((sha || sig) && end != std::string_view::npos) {
      const auto member = given.find(std::string(text.substr(5, end - 5)));
      if (member != given.end()) {
        out += sha ? crypto::Sha256Hex(member->second) : DeviceSigned(member->second);
        text.remove_prefix(end);
        continue;
      }
    }
    out += '@';
    text.remove_prefix(1);
  }
  out.append(text);
  return out;
}

// Worker threads cost more under the sanitizers than the few batches of a
// fuzzed pack, and make coverage depend on timing: while one lives, the
// calling thread is held to the core it is on, so the batches are checked
// on it.
class OneCore {
 public:
  OneCore() : saved_ok_(sched_getaffinity(0, sizeof saved_, &saved_) == 0) {
    const int cpu = sched_getcpu();
    if (!saved_ok_ || cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    (void)sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() {
    if (saved_ok_) (void)sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t saved_;
  bool saved_ok_;
};

// Writes the seeds (see the top of the file).
bool WriteSeeds(const std::string& out) {
  const forge::TestPki& pki = fuzz::FixedPki();
  const pki::Pool roots = forge::PoolOf({pki.root});
  const auto seed = [&](const forge::EvidencePack& pack, const std::string& file) {
    std::vector<forge::ZipMember> members = pack.Members();
    std::string manifest;
    Contents given;
    for (forge::ZipMember& m : members) {
      if (m.name.ends_with(".p7s"))
        m.data = envelope::VerifyStatusDocument(m.data, roots, forge::At(forge::kPackAtText)).value();
      if (m.name == "manifest.json") manifest = m.data;
      given[m.name] = m.data;
    }
    const evidence::Manifest parsed = evidence::Parse(manifest).value();
    for (const evidence::Batch& b : parsed.Batches) {
      const std::size_t at = manifest.find(b.Signature);
      manifest.replace(at, b.Signature.size(), "@sig:" + b.File);
    }
    for (const auto& [name, content] : given) {
      const std::string sum = crypto::Sha256Hex(content);
      for (std::size_t at; name != "manifest.json" && (at = manifest.find(sum)) != std::string::npos;)
        manifest.replace(at, sum.size(), "@sha:" + name);
    }
    std::ofstream f(file, std::ios::binary);
    for (const forge::ZipMember& m : members)
      if (m.name != "manifest.p7s")
        f << "@@ " << m.name << "\n" << (m.name == "manifest.json" ? manifest : m.data) << "\n";
    return static_cast<bool>(f);
  };
  forge::EvidencePack plain;
  plain.deviceKey = DeviceKey();
  forge::EvidencePack withCert = plain;
  withCert.deviceCert = forge::MakeCert({.commonName = "dev-1",
                                         .notBefore = forge::At("2024-01-01T00:00:00Z"),
                                         .notAfter = forge::At("2030-01-01T00:00:00Z"),
                                         .key = DeviceKey()},
                                        &pki.intermediate);
  withCert.deviceCAs = {pki.intermediate};
  // Lines beside an exclusion and batches on two tiers, for the line checks.
  forge::EvidencePack billed = plain;
  billed.batches[0].plays.push_back({"2024-05-01T10:00:00Z", forge::kApprovalB, 1});
  billed.batches[1].tier = "signed";
  billed.exclusions = {R"({"structure":"S1","approval":"VLX-2024-000001","from":"2024-05-01T10:00:00Z",)"
                       R"("to":"2024-05-01T11:00:00Z","created_at":"2024-05-01T23:00:00Z","reason":"outage"})"};
  billed.lines = {
      R"({"accrual_id":7,"kind":"impression","source_ref":"R-1","structure":"S1","created_at":"2024-05-02T00:00:00Z",)"
      R"("quantity_milli":1000,"tariff_tiyn":2500,"amount_tiyn":3,"model":"M","evidence":[{"approval":"VLX-2024-000002",)"
      R"("tier":"mtls","plays":1,"units_milli":1000,"first_hour":"2024-05-01T10:00:00Z","last_hour":"2024-05-01T10:00:00Z"}]})"};
  // A seed of the credentials target: a device CA, a device certificate
  // under it and the pack's bare key.
  std::ofstream c(out + ".credentials", std::ios::binary);
  c << "@@ keys/device-ca.pem\n"
    << pki.intermediate.pem() << "@@ keys/c1.pem\n"
    << pki.status.pem() << "@@ keys/k1.pem\n"
    << forge::PublicKeyPem(DeviceKey().get());
  c.close();
  return seed(plain, out) && seed(withCert, out + ".certificate") && seed(billed, out + ".lines") && c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!tz::Load()) std::abort();
  (void)DeviceKey();
  if (const char* out = std::getenv("VELMO_FUZZ_WRITE_SEED")) std::exit(WriteSeeds(out) ? 0 : 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pki::Pool roots = forge::PoolOf({fuzz::FixedPki().root});
  static const platform::Instant at = forge::At(forge::kPackAtText);
  std::vector<std::pair<std::string, std::string>> given =
      fuzz::Members(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every member is followed by a line feed that is not part of it; the
  // last one's is still there.
  if (!given.empty() && given.back().second.ends_with('\n')) given.back().second.pop_back();
  Contents byName;
  for (const auto& [name, content] : given) byName[name] = content;
  std::vector<forge::ZipMember> members;
  std::string manifest;
  for (const auto& [name, content] : given) {
    if (name == "manifest.json") {
      manifest = Substitute(content, byName);
      members.push_back(forge::Stored(name, manifest));
    } else {
      members.push_back(forge::Stored(name, name.ends_with(".p7s") ? SignedStatus(content) : content));
    }
  }
  platform::Result<archive::ZipArchive> zip = archive::ZipArchive::FromBytes(forge::Zip(members));
  if (!zip) return 0;
  const evidence::Checked<evidence::Result> r = [&] {
    const OneCore one;
    return evidence::VerifySignedPack(evidence::PackReader(*zip), manifest, roots, at);
  }();
  // For keeping the seeds: VELMO_FUZZ_SHOW=1 prints each input's outcome.
  static const bool show = std::getenv("VELMO_FUZZ_SHOW") != nullptr;
  if (show)
    std::fprintf(stderr, "%s\n",
                 r ? fmt::format("OK: {} batches, {} seals, {} lines", r->Batches, r->Seals, r->Lines.size()).c_str()
                   : r.error().Message().c_str());
  return 0;
}
