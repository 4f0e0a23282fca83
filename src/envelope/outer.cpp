/*
 * Rebuilds a two-signer signed-data file as a file with one signer, reusing the original octets.
 * The internal `view` parses the file twice: parseSignedData tells which signer is which, and
 * splitSignedData yields the raw elements to copy from. It then narrows the digest algorithms,
 * certificates and signers to the kept signer, and reassemble puts the file together again with
 * new lengths. The raw elements are views into the input, so the input must stay alive until the
 * result is built.
 */
#include "envelope/outer.h"

namespace envelope {

namespace {

constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";

}  // namespace

namespace internal {

// Returns the inner index first and the outer second; an inner signer at 1 gives (1, 0). A signer
// without a certificate counts as not inner, so it can still take the outer role.
platform::Result<std::pair<std::size_t, std::size_t>> signerRoles(const SignedData& sd) {
  if (sd.signers.size() != 2) return platform::Fail("envelope: an outer view needs exactly two signers");
  std::optional<std::size_t> inner;
  for (std::size_t i = 0; i < 2; ++i) {
    X509* cert = signerCert(sd.certs, sd.signers[i].issuer, sd.signers[i].serial);
    if (cert == nullptr || !hasApprovalUsage(cert)) continue;
    if (inner) return platform::Fail("envelope: both signers carry the approval signing usage");
    inner = i;
  }
  if (!inner) return platform::Fail("envelope: no signer carries the approval signing usage");
  return std::make_pair(*inner, 1 - *inner);
}

platform::Result<Parts> splitSignedData(std::string_view file) {
  std::string_view rest = file;
  VV_ASSIGN_OR_RETURN(const der::Element contentInfo, der::Read(rest));
  std::string_view inside = contentInfo.content;
  VV_ASSIGN_OR_RETURN(const der::Element contentType, der::Read(inside));
  if (contentType.tag != 6 || contentType.cls != der::kUniversal)
    return platform::Fail("asn1: structure error: tags don't match (6 vs {class:" +
                          std::to_string(contentType.cls >> 6) + " tag:" + std::to_string(contentType.tag) + "})");
  VV_ASSIGN_OR_RETURN(const der::Element explicitWrapper, der::Read(inside));
  std::string_view wrapped = explicitWrapper.content;
  VV_ASSIGN_OR_RETURN(const der::Element signedData, der::Read(wrapped));

  Parts p;
  bool haveDigests = false, haveCerts = false, haveSigners = false;
  std::string_view body = signedData.content;
  while (!body.empty()) {
    VV_ASSIGN_OR_RETURN(const der::Element e, der::Read(body));
    // Keeps the elements in file order, including those not singled out below, because reassemble
    // replays this list.
    p.elems.push_back(e);
    if (e.cls == der::kContextSpecific && e.tag == 0) {
      p.certs = e;
      haveCerts = true;
    } else if (e.cls == der::kUniversal && e.tag == 17) {
      // Two fields of SignedData are SETs, with the digest algorithms before the signers, so
      // position tells them apart: the first SET is the digests and a later one the signers.
      if (!haveDigests) {
        p.digests = e;
        haveDigests = true;
      } else {
        p.signers = e;
        haveSigners = true;
      }
    }
  }
  if (!haveDigests || !haveCerts || !haveSigners)
    return platform::Fail("envelope: SignedData lacks digests, certificates or signers");
  return p;
}

// Refuses what der::Wrap would mask or mix into the identifier octet: a tag of 31 or more, or
// class bits outside the top two. 0x80 passes and 0x20 does not.
platform::Result<std::string> wrap(std::uint8_t cls, std::uint32_t tag, std::string_view content) {
  if (tag >= 31) return platform::Fail("asn1: tag number too large to encode");
  if ((cls & 0x3f) != 0) return platform::Fail("asn1: invalid class");
  return der::Wrap(cls, tag, content);
}

platform::Result<std::string> reassemble(const Parts& p, std::string_view digestsContent, std::string_view certsContent,
                                         std::string_view signersContent) {
  std::string body;
  // Replaces the three narrowed fields where they stood and copies the others, such as the version
  // and the signed content, octet for octet. A changed octet in the content would no longer match
  // the kept signer's signature.
  for (const der::Element& e : p.elems) {
    if (e.full == p.digests.full) {
      VV_ASSIGN_OR_RETURN(const std::string d, wrap(der::kUniversal, 17, digestsContent));
      body += d;
    } else if (e.full == p.certs.full) {
      VV_ASSIGN_OR_RETURN(const std::string c, wrap(der::kContextSpecific, 0, certsContent));
      body += c;
    } else if (e.full == p.signers.full) {
      VV_ASSIGN_OR_RETURN(const std::string s, wrap(der::kUniversal, 17, signersContent));
      body += s;
    } else {
      body.append(e.full);
    }
  }
  // The outer layers are made anew because each length covers everything inside it, and the body
  // has changed size.
  VV_ASSIGN_OR_RETURN(const std::string signedData, wrap(der::kUniversal, 16, body));
  VV_ASSIGN_OR_RETURN(const std::string explicitContent, wrap(der::kContextSpecific, 0, signedData));
  VV_ASSIGN_OR_RETURN(const std::string oid, der::ObjectIdentifier(kSignedDataOid));
  return wrap(der::kUniversal, 16, oid + explicitContent);
}

platform::Result<std::string> view(std::string_view file, bool outer) {
  VV_ASSIGN_OR_RETURN(const SignedData sd, parseSignedData(file));
  VV_ASSIGN_OR_RETURN(const auto roles, signerRoles(sd));
  // `outer` selects the signer that stays, and the other one is dropped together with its
  // certificate.
  const std::size_t keep = outer ? roles.second : roles.first;
  const std::size_t drop = outer ? roles.first : roles.second;

  VV_ASSIGN_OR_RETURN(const Parts p, splitSignedData(file));
  std::vector<der::Element> rawSigners;
  std::string_view set = p.signers.content;
  while (!set.empty()) {
    VV_ASSIGN_OR_RETURN(const der::Element e, der::Read(set));
    // These raw elements are indexed below with a position found in sd.signers, so both lists must
    // hold the signers in the same order.
    rawSigners.push_back(e);
  }
  if (rawSigners.size() != 2) return platform::Fail("envelope: unexpected signer count");

  // The kept signer's digest algorithm alone, without parameters.
  X509_ALGOR* digestAlg = nullptr;
  // The algorithm and its identifier are borrowed from the signer info inside sd and must not be
  // freed here.
  CMS_SignerInfo_get0_algs(sd.signers[keep].info, nullptr, nullptr, &digestAlg, nullptr);
  const ASN1_OBJECT* digestOid = nullptr;
  if (digestAlg != nullptr) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlg);
  if (digestOid == nullptr) return platform::Fail("envelope: the signer has no digest algorithm");
  const platform::Result<std::string> oidDer = crypto::DerOf(digestOid, i2d_ASN1_OBJECT);
  if (!oidDer) return platform::Fail("asn1: " + oidDer.error().message());
  // One SEQUENCE holding only the identifier becomes the whole content of the digest set. For
  // SHA-256 the identifier takes 11 octets, so the entry starts with 0x30 0x0b.
  VV_ASSIGN_OR_RETURN(const std::string digests, wrap(der::kUniversal, 16, *oidDer));

  // Every certificate except copies of the dropped signer's.
  X509* dropped = signerCert(sd.certs, sd.signers[drop].issuer, sd.signers[drop].serial);
  const std::string droppedDer = dropped ? certificateDer(dropped) : std::string();
  std::string certs;
  std::string_view certList = p.certs.content;
  while (!certList.empty()) {
    VV_ASSIGN_OR_RETURN(const der::Element c, der::Read(certList));
    // Comparing whole encodings removes repeated copies too, while issuing certificates stay. The
    // kept signer's certificate cannot be the one removed, since signerRoles refuses two signers
    // that both carry the usage. If the dropped signer has no certificate in the file, the whole
    // list is kept.
    if (dropped != nullptr && c.full == droppedDer) continue;
    certs.append(c.full);
  }

  // The signer goes in exactly as it stood in the file, so its signed attributes and signature
  // value are unchanged.
  return reassemble(p, digests, certs, rawSigners[keep].full);
}

}  // namespace internal

platform::Result<std::string> OuterView(std::string_view file) { return internal::view(file, true); }

}  // namespace envelope
