// Device credentials of an evidence pack.
//
// The manifest's "keys" list names PEM members of the pack: a bare public key
// (kind "key", whose reference must be "spki:" and the standard base64 of the
// key's DER bytes) or a device certificate (kind "certificate"). Device CA
// certificates come from the optional member "keys/device-ca.pem". A
// certificate credential is chained to the verifier's roots at the receipt
// instant of each batch that uses it.
//
//   platform::Result<evidence::CredentialTable> keys = evidence::loadKeys(pack, manifest, roots);
//   const evidence::credential& c = keys->at(batch.CredRef);
//   platform::Status s = c.chains(receivedAt);   // "no device CA in the pack signed it", ...
//   bool good = devsig::Verify(c.pub.get(), body, batch.Signature);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/openssl.h"
#include "evidence/manifest.h"
#include "evidence/pack_reader.h"
#include "evidence/result.h"
#include "pki/chain_verdicts.h"
#include "pki/pki.h"
#include "platform/error.h"
#include "platform/time.h"

namespace evidence {

// The pack's device CAs in file order, as owners and as the candidates of a
// chain check.
struct DeviceCASet {
  std::vector<crypto::X509Ptr> certs;
  std::vector<X509*> candidates;
  // The chain verdicts of the CAs over `candidates` and the roots of the
  // verification, kept across batches; null where there are none to share.
  std::unique_ptr<pki::ChainVerdicts> verdicts;
};

// Which device CA signed one certificate: searched once, on first use, for
// every credential that holds the same certificate bytes, so that many
// batches cost one pass over the device CAs rather than one pass each.
// Credentials are checked from several threads at once.
struct IssuerSearch {
  std::once_flag once;
  X509* signer = nullptr;  // owned by the deviceCASet; null when none signed it
};

// One usable device credential.
struct Credential {
  crypto::EvpPkeyPtr pub;                  // an EC key, never null once loaded
  crypto::X509Ptr cert;                    // the device certificate, or null for kind "key"
  const pki::Pool* roots = nullptr;        // the roots of the whole verification
  std::shared_ptr<const DeviceCASet> cas;  // shared by every credential of the pack
  std::shared_ptr<IssuerSearch> issuer;    // for a certificate; shared by equal certificates

  // Succeeds at once for a bare key. For a certificate: the first device CA
  // that may sign certificates and whose key checks the certificate's
  // signature must exist ("no device CA in the pack signed it"), the
  // certificate must be in force at the instant ("the certificate was not in
  // force on 2024-05-01T10:15:30Z"), and that CA must chain to the roots at the
  // instant ("the device CA does not chain to the root: <reason>").
  platform::Status chains(platform::Instant at) const;
};

// Credentials by the `Ref` that batches name in "cred_ref".
using CredentialTable = std::map<std::string, Credential>;

// Loads the device CAs and every listed credential, in list order; a later
// key with the same `Ref` replaces an earlier one. Every failure has the code
// UNKNOWN_CREDENTIAL. `roots` must outlive the table.
platform::Result<CredentialTable> loadKeys(const PackReader& pack, const Manifest& manifest, const pki::Pool& roots);

// The most device CAs taken from a pack; every batch of a certificate
// credential may try each of them, so the member cannot multiply that work.
inline constexpr std::size_t kMaxDeviceCAs = 1000;

// The device CA certificates of "keys/device-ca.pem": every PEM block whose
// bytes parse as a certificate, whatever its type, up to the first
// kMaxDeviceCAs of them; none when the member is absent or unreadable.
std::vector<crypto::X509Ptr> deviceCAs(const PackReader& pack);

}  // namespace evidence
