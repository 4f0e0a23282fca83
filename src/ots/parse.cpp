// The detached timestamp file reader. The reader only moves forward; every
// failure is a malformed-proof error and ends the parse (no partial tree).
#include <cstdint>
#include <utility>

#include <fmt/core.h>

#include "ots/ots.h"

namespace ots {
namespace {

// Precedes each entry of a node except its last, so `ff 00 ... 08 ...` is an attestation followed
// by a final SHA-256 edge.
constexpr std::uint8_t kMarker = 0xff;
constexpr std::uint8_t kAttestationEntry = 0x00;
constexpr std::size_t kMaxArg = 4096;
constexpr std::size_t kMaxPayload = 8192;
constexpr std::size_t kMaxURI = 1000;
// Counts nodes, the root included: 255 operations on a path are accepted, and the child of a 256th
// would start at depth 0 and be refused.
constexpr unsigned kMaxDepth = 256;

template <class T>
using Result = platform::Result<T>;

std::unexpected<platform::Error> fail(std::string_view words) { return std::unexpected(malformed(words)); }

// A forward cursor that copies nothing: the views it returns point into the caller's data, so
// whatever must outlive that buffer has to be copied into a string.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool atEnd() const { return pos_ == data_.size(); }

  Result<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return fail("unexpected end");
    return static_cast<std::uint8_t>(data_[pos_++]);
  }

  Result<std::string_view> bytes(std::uint64_t n) {
    // Comparing with the remainder avoids `pos_ + n`, which could wrap for a huge `n`; `pos_`
    // never passes the end, so the subtraction cannot wrap.
    if (n > data_.size() - pos_) return fail("unexpected end");
    std::string_view out = data_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  // Base-128, least significant group first, at most 9 bytes (63 bits).
  Result<std::uint64_t> uvarint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      VV_ASSIGN_OR_RETURN(std::uint8_t b, byte());
      // Bytes ac 02 give 0x2c + (2 << 7) = 300. The ninth byte is shifted by 56, which keeps the
      // value within 63 bits.
      value |= std::uint64_t{b & 0x7fu} << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    return fail("number too long");
  }

  Result<std::string_view> varbytes(std::uint64_t max) {
    VV_ASSIGN_OR_RETURN(std::uint64_t n, uvarint());
    if (n > max) return fail(fmt::format("field of {} bytes", n));
    return bytes(n);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// What the proof has cost so far, against kMaxWork.
struct Budget {
  std::size_t used = 0;

  platform::Status spend(std::size_t n) {
    // `used` never exceeds kMaxWork, so the subtraction cannot wrap, and a refused amount is not
    // added.
    if (n > kMaxWork - used) return fail(fmt::format("operations exceed {} bytes of work", kMaxWork));
    used += n;
    return platform::Ok();
  }
};

// Tag and payload are read the same way for every kind, so an unknown tag is kept as kUnknown and
// the reader still lands on the next entry.
Result<Attestation> parseAttestation(Reader& r) {
  Attestation a;
  VV_ASSIGN_OR_RETURN(std::string_view tag, r.bytes(8));
  VV_ASSIGN_OR_RETURN(std::string_view payload, r.varbytes(kMaxPayload));
  a.Tag = tag;
  a.Payload = payload;
  if (tag == kBitcoinTag) {
    Reader inner(payload);
    Result<std::uint64_t> height = inner.uvarint();
    // The payload must be exactly one number; a read error inside it is reported under this
    // message too. `!height` has to come first, as the later tests dereference it.
    if (!height || !inner.atEnd() || *height == 0 || *height > static_cast<std::uint64_t>(kMaxBitcoinHeight))
      return fail("bitcoin attestation");
    a.Kind = Kind::kBitcoin;
    a.Height = static_cast<std::int64_t>(*height);
  } else if (tag == kPendingTag) {
    Reader inner(payload);
    Result<std::string_view> uri = inner.varbytes(kMaxURI);
    if (!uri || !inner.atEnd()) return fail("pending attestation");
    a.Kind = Kind::kPending;
    a.URI = *uri;
  }
  return a;
}

// The length of the message that `op` (a tag in the table) makes from a
// message of `size` bytes, known before any byte is computed.
std::uint64_t resultSize(const Op& op, std::size_t size) {
  // These sizes must agree with what `Op::apply` produces, because the limits are checked against
  // them and not against the real result.
  switch (op.Tag) {
    case kOpSha1:
    case kOpRipemd160:
      return 20;
    case kOpSha256:
    case kOpKeccak256:
      return 32;
    case kOpAppend:
    case kOpPrepend:
      return std::uint64_t{size} + op.Arg.size();
    case kOpHexlify:
      return std::uint64_t{size} * 2;
    default:  // reverse
      return size;
  }
}

bool knownOp(std::uint8_t tag) {
  switch (tag) {
    case kOpSha1:
    case kOpRipemd160:
    case kOpSha256:
    case kOpKeccak256:
    case kOpAppend:
    case kOpPrepend:
    case kOpReverse:
    case kOpHexlify:
      return true;
    default:
      return false;
  }
}

// Recursion depth is bounded by `depth`, which starts at kMaxDepth.
Result<Timestamp> parseTimestamp(Reader& r, std::string message, unsigned depth, Budget& spent) {
  if (depth == 0) return fail("tree too deep");
  Timestamp node;
  node.Msg = std::move(message);
  for (;;) {
    VV_ASSIGN_OR_RETURN(std::uint8_t b, r.byte());
    std::uint8_t tag = b;
    if (b == kMarker) {
      // `b` keeps the marker for the test at the loop's end. A second 0xff here becomes the tag
      // and is refused as an unknown operation.
      VV_ASSIGN_OR_RETURN(tag, r.byte());
    }
    if (tag == kAttestationEntry) {
      VV_ASSIGN_OR_RETURN(Attestation a, parseAttestation(r));
      // File::Attestations copies the node's message once per attestation.
      VV_RETURN_IF_ERROR(spent.spend(node.Msg.size()));
      node.Attestations.push_back(std::move(a));
    } else {
      Op op;
      op.Tag = tag;
      if (tag == kOpAppend || tag == kOpPrepend) {
        VV_ASSIGN_OR_RETURN(std::string_view arg, r.varbytes(kMaxArg));
        op.Arg = arg;
      }
      // `apply` supplies the error for an unknown tag. knownOp must therefore accept every tag
      // that `apply` handles, or `error()` would be called on a success.
      if (!knownOp(tag)) return std::unexpected(op.apply(node.Msg).error());
      std::uint64_t size = resultSize(op, node.Msg.size());
      if (size > kMaxMessage) return fail(fmt::format("message of {} bytes", size));
      // Both limits are checked before `apply` allocates or hashes anything. Hexlify on 32 bytes
      // costs 32 + 64 = 96.
      VV_RETURN_IF_ERROR(spent.spend(node.Msg.size() + static_cast<std::size_t>(size)));
      VV_ASSIGN_OR_RETURN(std::string result, op.apply(node.Msg));
      // The child's whole subtree is consumed here before this node's next entry is read; the
      // reader and the budget are shared by the entire recursion.
      VV_ASSIGN_OR_RETURN(Timestamp child, parseTimestamp(r, std::move(result), depth - 1, spent));
      node.edges.push_back(Edge{std::move(op), std::move(child)});
    }
    if (b != kMarker) return node;
  }
}

}  // namespace

Result<File> Parse(std::string_view data) {
  Reader r(data);
  Result<std::string_view> magic = r.bytes(kMagic.size());
  // Input shorter than the magic gets this same message instead of "unexpected end".
  if (!magic || *magic != kMagic) return fail("not an OpenTimestamps file");
  Result<std::uint64_t> version = r.uvarint();
  if (!version || *version != 1) return fail("unsupported version");
  Result<std::uint8_t> hash = r.byte();
  if (!hash || *hash != kOpSha256) return fail("the file must name a SHA-256 digest");
  VV_ASSIGN_OR_RETURN(std::string_view digest, r.bytes(32));

  File f;
  f.Digest = digest;
  Budget spent;
  // The digest is passed as a copy, so `f.Digest` stays intact and equals the root's message.
  VV_ASSIGN_OR_RETURN(f.Root, parseTimestamp(r, f.Digest, kMaxDepth, spent));
  if (!r.atEnd()) return fail("trailing data");
  return f;
}

}  // namespace ots
