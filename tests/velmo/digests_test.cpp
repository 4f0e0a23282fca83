// The digests the checks report of the bytes they read: the anchor file, the
// seal file and the signed seal it carries, and each seal member of a pack.
// Each must be the SHA-256 of exactly what the forge wrote, so that checks
// across days can take them from the details instead of reading again.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "jcs/jcs.h"
#include "support/forge_pack.h"
#include "support/forge_pki.h"
#include "support/forge_seal.h"
#include "support/temp_path.h"
#include "velmo/verify.h"

namespace {

using forge::Pki;

const std::string kDay = "2024-05-01";

velmo::Roots roots() { return velmo::Roots::FromPem(Pki().root.pem(), "root.pem"); }

const std::optional<velmo::Instant> kAt = velmo::Instant::Parse(forge::kPackAtText);

std::string anchorBody() {
  return R"({"v":1,"env":"test","day":"2024-05-01","first_id":100,"last_id":199,"event_count":100,)"
         R"("head_hash":"aa11","prev_anchor_hash":"bb22"})";
}

TEST(Digests, AnchorFileAsRead) {
  const std::string signedByStatus = forge::StatusDocument(anchorBody(), Pki().status);
  const std::string signedByApproval = forge::StatusDocument(anchorBody(), Pki().approval);
  struct Case {
    const char* name;
    std::string file;
    velmo::Code code;
  };
  const std::vector<Case> cases = {
      {"a valid anchor", signedByStatus, velmo::Code::kOK},
      // The bytes were read: the digest is there though the check failed.
      {"signed by a key without status usage", signedByApproval, velmo::Code::kBadAnchor},
      {"bytes that are no signed document", "not CMS", velmo::Code::kBadAnchor},
  };
  for (const Case& c : cases) {
    const velmo::AnchorOutcome o = velmo::VerifyAnchor(roots(), velmo::Input::Bytes(c.file), {kAt});
    EXPECT_EQ(o.code, c.code) << c.name << "\n" << o.err;
    EXPECT_EQ(o.details.fileSha256, crypto::Sha256Hex(c.file)) << c.name;
  }
  const velmo::AnchorOutcome ok = velmo::VerifyAnchor(roots(), velmo::Input::Bytes(signedByStatus), {kAt});
  EXPECT_EQ(ok.details.day, kDay);
  EXPECT_NE(crypto::Sha256Hex(signedByStatus), crypto::Sha256Hex(signedByApproval));

  // A file that cannot be read has no digest.
  support::Scratch dir;
  const velmo::AnchorOutcome absent = velmo::VerifyAnchor(roots(), velmo::Input::File(dir.path("absent.p7s")), {kAt});
  EXPECT_EQ(absent.code, velmo::Code::kBadInput);
  EXPECT_EQ(absent.details.fileSha256, "");
}

// A seal file of kDay around a seal signed by `signer`, without a ledger
// record yet; `signedSeal` receives the signed seal as the forge made it.
std::string sealFile(const forge::Cert& signer, std::string& signedSeal) {
  const jcs::Map body = forge::SealBody({.env = "test",
                                         .day = kDay,
                                         .batchCount = 2,
                                         .recordCount = 5,
                                         .root = std::string(64, 'a'),
                                         .prevSealSHA256 = std::string(64, 'b')});
  signedSeal = forge::StatusDocument(forge::JsonText(body), signer);
  return forge::SealFile(kDay, body, signedSeal, jcs::Value(nullptr));
}

TEST(Digests, SealFileAndTheSignedSealItCarries) {
  std::string byStatus;
  std::string byApproval;
  const std::string pending = sealFile(Pki().status, byStatus);
  const std::string badSeal = sealFile(Pki().approval, byApproval);
  struct Case {
    const char* name;
    std::string file;
    std::string signedSeal;  // "" when the file carries none that decodes
    velmo::Code code;
    bool signedBody;
  };
  const std::vector<Case> cases = {
      {"a valid seal not in the ledger yet", pending, byStatus, velmo::Code::kPendingLedger, true},
      // White space after the document is part of the file's bytes.
      {"the same file with white space after it", pending + " \n", byStatus, velmo::Code::kPendingLedger, true},
      {"a seal signed without status usage", badSeal, byApproval, velmo::Code::kBadSeal, false},
      {"a file that is not JSON", "{\"day\":", "", velmo::Code::kBadInput, false},
  };
  for (const Case& c : cases) {
    const velmo::SealOutcome o = velmo::VerifySeal(roots(), velmo::Input::Bytes(c.file), {.at = kAt});
    EXPECT_EQ(o.code, c.code) << c.name << "\n" << o.err;
    EXPECT_EQ(o.details.signedBody, c.signedBody) << c.name;
    EXPECT_EQ(o.details.fileSha256, crypto::Sha256Hex(c.file)) << c.name;
    EXPECT_EQ(o.details.sealSha256, c.signedSeal.empty() ? "" : crypto::Sha256Hex(c.signedSeal)) << c.name;
  }
  // The two digests are of different bytes.
  EXPECT_NE(crypto::Sha256Hex(pending), crypto::Sha256Hex(byStatus));
}

// The pack's members as the forge zipped them, and the digest of the one named.
std::string memberSha256(const std::vector<forge::ZipMember>& members, const std::string& name) {
  for (const forge::ZipMember& m : members)
    if (m.name == name) return crypto::Sha256Hex(m.data);
  ADD_FAILURE() << name << " is not in the pack";
  return "";
}

TEST(Digests, PackSealMembersInManifestOrder) {
  // Two days, the later one (without batches in the pack) listed first and
  // its ledger file left out, so the pack passes as PENDING_LEDGER.
  forge::EvidencePack twoDays;
  forge::PackSeal second;
  second.day = "2024-05-02";
  second.ledger = forge::PackSeal::LedgerState::kNotInPack;
  twoDays.seals = {second, forge::PackSeal{}};

  struct Case {
    const char* name;
    forge::EvidencePack pack;
    velmo::Code code;
    std::vector<std::string> days;
  };
  const std::vector<Case> cases = {
      {"one sealed day", forge::EvidencePack(), velmo::Code::kOK, {kDay}},
      {"two days, one pending", twoDays, velmo::Code::kPendingLedger, {"2024-05-02", kDay}},
  };
  for (const Case& c : cases) {
    // Signing is not deterministic: the members are made once and zipped as made.
    const std::vector<forge::ZipMember> members = c.pack.Members();
    const velmo::EvidenceOutcome o =
        velmo::VerifyEvidence(roots(), velmo::Input::Bytes(forge::Zip(members)), {.at = kAt});
    EXPECT_EQ(o.code, c.code) << c.name << "\n" << o.err;
    std::vector<std::string> days;
    for (const velmo::SealDigest& s : o.details.sealDigests) {
      days.push_back(s.day);
      EXPECT_EQ(s.sha256, memberSha256(members, "seals/" + s.day + ".p7s")) << c.name << " " << s.day;
    }
    EXPECT_EQ(days, c.days) << c.name;
  }
}

}  // namespace
