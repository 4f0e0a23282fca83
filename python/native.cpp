// velmo_verify._native: the library's seven checks for Python. Arguments
// arrive already sorted by the Python layer (checks.py): an input is an
// `Input` made from a path or from bytes, an instant is a pair of seconds and
// nanoseconds or None. Each check runs with the GIL released; its outcome
// comes back as a tuple (check, code, status, stdout, stderr, details) whose
// details are plain dicts, lists, ints and strs, for checks.py to turn into
// frozen dataclasses.
//
// Text from the library is decoded as UTF-8 with U+FFFD for any byte that is
// not, so a stray byte in a file name never turns an outcome into an
// exception.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <velmo/outcome.h>
#include <velmo/roots.h>
#include <velmo/verify.h>

namespace py = pybind11;

namespace {

// Call this with the GIL held, since it creates a Python object. The length is passed explicitly,
// so the text needs no terminating zero and may contain zero bytes. With "replace", the bytes "a",
// 0xFF, "b" come back as a, U+FFFD, b.
py::str Text(std::string_view text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // Null means that Python has already set an exception, such as MemoryError; this passes it on
  // instead of wrapping a null pointer.
  if (decoded == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, so it is stolen; borrowing it would add a second count
  // and leak the string.
  return py::reinterpret_steal<py::str>(decoded);
}

// The instant of a check: None for now, or (seconds, nanos).
using At = std::optional<std::pair<std::int64_t, std::int32_t>>;

// An empty result leaves the choice of the present time to the library. The pair is not
// range-checked here: nanos must already lie between 0 and 999,999,999.
std::optional<velmo::Instant> InstantOf(const At& at) {
  if (!at) return std::nullopt;
  return velmo::Instant{at->first, at->second};
}

// An RFC 3339 text as (seconds, nanos), or None when it is not one.
At ParseInstant(std::string_view text) {
  const std::optional<velmo::Instant> at = velmo::Instant::Parse(text);
  if (!at) return std::nullopt;
  // "2024-05-02T05:00:00.5+05:00" is midnight UTC plus half a second, so it gives (1714608000,
  // 500000000). That pair can be passed back as the `at` of a check.
  return std::make_pair(at->seconds, at->nanos);
}

std::string_view CheckName(velmo::Check check) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a check is added. A value outside the cases falls through to "unknown".
  switch (check) {
    case velmo::Check::kApproval:
      return "approval";
    case velmo::Check::kRevocations:
      return "revocations";
    case velmo::Check::kAnchor:
      return "anchor";
    case velmo::Check::kLedger:
      return "ledger";
    case velmo::Check::kInclusion:
      return "inclusion";
    case velmo::Check::kSeal:
      return "seal";
    case velmo::Check::kEvidence:
      return "evidence";
  }
  return "unknown";
}

// The elements are told apart only by position, so their order is a contract with the Python
// layer. A failed check comes back the same way as a passed one, as a code and status and not as
// an exception.
py::tuple Result(const velmo::Outcome& o, const py::dict& details) {
  return py::make_tuple(Text(CheckName(o.check)), Text(velmo::Name(o.code)), o.status, Text(o.out), Text(o.err),
                        details);
}

// Each string goes through Text because pybind11's own conversion of a string vector decodes
// strictly and would raise on a byte that is not UTF-8.
py::list Texts(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& t : texts) list.append(Text(t));
  return list;
}

// One overload per details type; Run picks it from the static type of the outcome's details. Text
// fields go through Text, while numbers and flags use pybind11's conversions. The keys are what
// the Python layer receives, so renaming a C++ field must leave them unchanged.
py::dict DetailsOf(const velmo::ApprovalDetails& d) {
  py::dict r;
  r["has_manifest"] = d.hasManifest;
  r["approval_number"] = Text(d.approvalNumber);
  r["approval_id"] = Text(d.approvalId);
  r["authority_id"] = Text(d.authorityId);
  r["env"] = Text(d.env);
  r["valid_from"] = Text(d.validFrom);
  r["valid_until"] = Text(d.validUntil);
  r["advertiser"] = Text(d.advertiser);
  r["media_sha256"] = Text(d.mediaSha256);
  r["media_size"] = d.mediaSize;
  r["issued_at"] = Text(d.issuedAt);
  r["outer_present"] = d.outerPresent;
  return r;
}

py::dict DetailsOf(const velmo::RevocationsDetails& d) {
  py::dict r;
  r["version"] = d.version;
  r["env"] = Text(d.env);
  r["issued_at"] = Text(d.issuedAt);
  r["not_after"] = Text(d.notAfter);
  py::list revoked;
  for (const velmo::RevokedApproval& a : d.revoked) {
    // A fresh dict for each row: the list keeps a reference, not a copy, so one shared dict would
    // make every row show the last entry.
    py::dict e;
    e["approval_number"] = Text(a.approvalNumber);
    e["revoked_at"] = Text(a.revokedAt);
    e["ground_code"] = Text(a.groundCode);
    revoked.append(std::move(e));
  }
  r["revoked"] = std::move(revoked);
  py::list devices;
  for (const velmo::RevokedDevice& v : d.revokedDevices) {
    py::dict e;
    e["device_id"] = Text(v.deviceId);
    e["revoked_at"] = Text(v.revokedAt);
    e["cert_serial"] = Text(v.certSerial);
    e["pubkey_sha256"] = Text(v.pubkeySha256);
    devices.append(std::move(e));
  }
  r["revoked_devices"] = std::move(devices);
  return r;
}

py::dict DetailsOf(const velmo::AnchorDetails& d) {
  py::dict r;
  r["day"] = Text(d.day);
  r["env"] = Text(d.env);
  r["event_count"] = d.eventCount;
  r["first_id"] = d.firstId;
  r["last_id"] = d.lastId;
  r["head_hash"] = Text(d.headHash);
  r["prev_anchor_hash"] = Text(d.prevAnchorHash);
  r["file_sha256"] = Text(d.fileSha256);
  return r;
}

py::dict DetailsOf(const velmo::LedgerDetails& d) {
  py::dict r;
  r["day"] = Text(d.day);
  r["digest"] = Text(d.digest);
  r["leaf_count"] = d.leafCount;
  // The test is for presence, not for value, so a height of 0 stays the int 0 and only an absent
  // one becomes None. Both branches are wrapped as py::object because int_ and none have no common
  // type for the conditional.
  r["bitcoin_height"] = d.bitcoinHeight ? py::object(py::int_(*d.bitcoinHeight)) : py::object(py::none());
  r["header_checked"] = d.headerChecked;
  return r;
}

py::dict DetailsOf(const velmo::InclusionDetails& d) {
  py::dict r;
  r["approval_number"] = Text(d.approvalNumber);
  r["kind"] = Text(d.kind);
  r["index"] = d.index;
  r["leaf_count"] = d.leafCount;
  r["day"] = Text(d.day);
  r["digest"] = Text(d.digest);
  return r;
}

py::dict DetailsOf(const velmo::SealDetails& d) {
  py::dict r;
  r["signed_body"] = d.signedBody;
  r["day"] = Text(d.day);
  r["batch_count"] = d.batchCount;
  r["record_count"] = d.recordCount;
  r["root"] = Text(d.root);
  r["prev_seal_sha256"] = Text(d.prevSealSha256);
  // The batch and ledger fields are copied whatever batch_checked and ledger_checked say, so a
  // reader should look at those flags before relying on the fields that follow them.
  r["batch_checked"] = d.batchChecked;
  r["batch_id"] = d.batchId;
  r["batch_seq"] = d.batchSeq;
  r["batch_index"] = d.batchIndex;
  r["batch_rows"] = d.batchRows;
  r["ledger_checked"] = d.ledgerChecked;
  r["ledger_day"] = Text(d.ledgerDay);
  r["ledger_digest"] = Text(d.ledgerDigest);
  r["ledger_status"] = Text(d.ledgerStatus);
  r["leaf_index"] = d.leafIndex;
  r["leaf_count"] = d.leafCount;
  r["file_sha256"] = Text(d.fileSha256);
  r["seal_sha256"] = Text(d.sealSha256);
  return r;
}

py::dict DetailsOf(const velmo::EvidenceDetails& d) {
  py::dict r;
  r["batches"] = d.batches;
  r["plays"] = d.plays;
  r["seals"] = d.seals;
  py::list lines;
  for (const velmo::BillingLine& l : d.lines) {
    py::dict e;
    e["accrual_id"] = l.accrualId;
    e["source_ref"] = Text(l.sourceRef);
    e["plays"] = l.plays;
    // Quantities and amounts cross over unscaled and unrounded; any conversion for display belongs
    // to the caller.
    e["units_milli"] = l.unitsMilli;
    e["amount_tiyn"] = l.amountTiyn;
    e["note"] = Text(l.note);
    lines.append(std::move(e));
  }
  r["lines"] = std::move(lines);
  r["partial"] = Texts(d.partial);
  r["pending"] = Texts(d.pending);
  py::list hours;
  for (const velmo::HourPlays& h : d.hours) {
    py::dict e;
    e["hour"] = Text(h.hour);
    e["approval"] = Text(h.approval);
    e["plays"] = h.plays;
    hours.append(std::move(e));
  }
  r["hours"] = std::move(hours);
  // A list of rows keeps the library's order and any repeated day; a dict keyed by day would keep
  // only the last digest of each.
  py::list sealDigests;
  for (const velmo::SealDigest& s : d.sealDigests) {
    py::dict e;
    e["day"] = Text(s.day);
    e["sha256"] = Text(s.sha256);
    sealDigests.append(std::move(e));
  }
  r["seal_digests"] = std::move(sealDigests);
  return r;
}

// Runs `check` without the GIL, then builds the result with it.
template <class F>
py::tuple Run(F&& check) {
  // The inner scope decides when the GIL is held: `released` is destroyed as the lambda returns,
  // or as an exception leaves it, so the lock is back before any Python object is built. `check`
  // itself must therefore touch no Python object, only C++ values.
  auto outcome = [&] {
    py::gil_scoped_release released;
    return check();
  }();
  return Result(outcome, DetailsOf(outcome.details));
}

}  // namespace

// The first argument names the module's init function, so it must match the name that Python
// imports, _native.
PYBIND11_MODULE(_native, m) {
  m.doc() = "The checks of libvelmo-verify; use the velmo_verify package, not this module.";
  m.def("version", [] { return std::string(velmo::Version()); });
  // A negative number does not convert to unsigned, so pybind11 raises TypeError before the
  // library is called.
  m.def("set_threads_per_check", &velmo::SetThreadsPerCheck, py::arg("threads"),
        "At most this many threads for one check's own work from now on (0: every usable core).");
  m.def("parse_instant", &ParseInstant, py::arg("text"),
        "An RFC 3339 instant as (seconds, nanoseconds), or None when the text is not one.");

  // No constructor is bound, so Python obtains a Roots only from the two factories. A failed load
  // raises nothing; the caller has to look at `ok`. As __len__ is bound without __bool__, a Roots
  // of size 0 is also false in a Python condition.
  py::class_<velmo::Roots>(m, "Roots")
      .def_static(
          "from_file", [](const std::string& path) { return velmo::Roots::FromFile(path); }, py::arg("path"))
      .def_static(
          "from_pem", [](const py::bytes& pem, const std::string& name) { return velmo::Roots::FromPem(pem, name); },
          py::arg("pem"), py::arg("name"))
      .def_property_readonly("ok", &velmo::Roots::ok)
      .def_property_readonly("error", [](const velmo::Roots& r) { return Text(r.error()); })
      .def("__len__", &velmo::Roots::size);

  // Paths and names are taken as bytes because a POSIX file name need not be valid UTF-8. No field
  // is exposed, so Python code cannot alter an Input while a check reads it without the GIL.
  py::class_<velmo::Input>(m, "Input")
      .def_static(
          "file", [](const py::bytes& path) { return velmo::Input::File(std::string(path)); }, py::arg("path"))
      .def_static(
          "data",
          [](const py::bytes& data, const py::bytes& name) {
            // Both are copied into C++ strings with their full length, zero bytes included, so the
            // check never reads a Python buffer.
            return velmo::Input::Bytes(std::string(data), std::string(name));
          },
          py::arg("data"), py::arg("name") = py::bytes("input"));

  m.def(
      "verify_approval",
      [](const velmo::Roots& roots, const velmo::Input& media, const velmo::Input& envelope, const At& at,
         const std::string& ncanode) {
        // The options are complete before Run releases the GIL, and Run finishes the check before
        // returning, so the lambda may capture everything by reference. `at` has no default in
        // these bindings: the caller passes None explicitly.
        const velmo::ApprovalOptions options{.at = InstantOf(at), .ncanode = ncanode};
        return Run([&] { return velmo::VerifyApproval(roots, media, envelope, options); });
      },
      py::arg("roots"), py::arg("media"), py::arg("envelope"), py::arg("at"), py::arg("ncanode"));
  m.def(
      "verify_revocations",
      [](const velmo::Roots& roots, const velmo::Input& document, const At& at) {
        const velmo::CheckOptions options{.at = InstantOf(at)};
        return Run([&] { return velmo::VerifyRevocations(roots, document, options); });
      },
      py::arg("roots"), py::arg("document"), py::arg("at"));
  m.def(
      "verify_anchor",
      [](const velmo::Roots& roots, const velmo::Input& document, const At& at) {
        const velmo::CheckOptions options{.at = InstantOf(at)};
        return Run([&] { return velmo::VerifyAnchor(roots, document, options); });
      },
      py::arg("roots"), py::arg("document"), py::arg("at"));
  m.def(
      "verify_ledger",
      [](const std::string& day, const velmo::Input& ots, const velmo::Input& inputs, const std::string& explorer) {
        // The request holds its inputs by value, so in-memory bytes are copied once more here.
        // `progress` keeps its null default, and nothing is counted.
        const velmo::LedgerRequest request{.day = day, .ots = ots, .inputs = inputs, .explorer = explorer};
        return Run([&] { return velmo::VerifyLedger(request); });
      },
      py::arg("day"), py::arg("ots"), py::arg("inputs"), py::arg("explorer"));
  m.def(
      "verify_inclusion",
      [](const velmo::Input& proof, const std::string& approvalNumber) {
        // The entry takes a view of approvalNumber, which stays valid because the string outlives
        // the call to Run.
        return Run([&] { return velmo::VerifyInclusion(proof, approvalNumber); });
      },
      py::arg("proof"), py::arg("approval_number"));
  m.def(
      "verify_seal",
      [](const velmo::Roots& roots, const velmo::Input& seal, const At& at, const velmo::Input* batchProof) {
        // pybind11 passes None as a null pointer, which none(true) permits. The options are not
        // const, because the proof is filled in afterwards.
        velmo::SealOptions options{.at = InstantOf(at), .batchProof = std::nullopt};
        // An absent proof leaves the optional empty, which skips the batch part; a proof with
        // empty bytes is still present and gets checked.
        if (batchProof != nullptr) options.batchProof = *batchProof;
        return Run([&] { return velmo::VerifySeal(roots, seal, options); });
      },
      py::arg("roots"), py::arg("seal"), py::arg("at"), py::arg("batch_proof").none(true));
  m.def(
      "verify_evidence",
      [](const velmo::Roots& roots, const velmo::Input& pack, const At& at) {
        const velmo::EvidenceOptions options{.at = InstantOf(at), .progress = nullptr};
        return Run([&] { return velmo::VerifyEvidence(roots, pack, options); });
      },
      py::arg("roots"), py::arg("pack"), py::arg("at"));
}
