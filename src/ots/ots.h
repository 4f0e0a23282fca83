// OpenTimestamps proofs: reading a detached timestamp file (".ots") into a
// tree of operations and attestations, replaying every operation while
// reading, so that each node carries the exact message it commits to.
//
// Only serialisation version 1 with a SHA-256 file hash is accepted. Every
// refusal is an error that wraps the base error `kMalformedProof`, whose text
// is "ots: malformed proof"; the printed message is that text, ": ", and the
// specific words ("ots: malformed proof: trailing data").
//
//   platform::Result<ots::File> f = ots::Parse(bytes);
//   if (!f) { if (f.error().Is(ots::kMalformedProof)) ...; }
//   std::string hex = platform::HexEncode(f->Digest);      // 64 characters
//   for (const ots::Attestation& a : f->Attestations())    // walk order
//     if (a.Kind == ots::Kind::kBitcoin) use(a.Height, a.Msg);
//   auto [height, found] = f->BitcoinHeight();             // smallest height
//
// Resource bounds. A proof is small, but its operations can make large
// messages out of few bytes: each hexlify doubles the message, and one node
// can carry thousands of cheap children (reverse, a hash, an attestation) that
// each copy or hash the parent's message. The reader therefore enforces two
// limits besides the field limits of the format, both with a malformed-proof
// error:
//   - `kMaxMessage` (1 MiB): no operation may produce a longer message
//     ("message of %d bytes"). Real proofs stay below 5 KB (the largest
//     sample, empty.ots, reaches 3458 bytes; exceeds-max-msg-length.ots, which
//     the reference client refuses at its own 4096-byte limit, reaches 4112
//     bytes and is valid here); the bound only stops hexlify chains.
//   - `kMaxWork` (32 MiB): the sum, over the whole proof, of the bytes each
//     operation reads and writes, plus the message each attestation will carry
//     in `Attestations`. This bounds the memory of the tree and of the
//     attestation list together, and the time spent hashing, whatever the file
//     ("operations exceed %d bytes of work").
// The depth limit (255 operations on a path) bounds the reader's recursion and
// the recursion of `walk` and of the tree's destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace ots {

// The tag of the base error that every refusal of `Parse` wraps.
inline constexpr platform::Tag kMalformedProof{"ots: malformed proof"};

// The longest message an operation may produce, and the total operation work
// (bytes read plus bytes written, plus attestation message copies) of one proof.
inline constexpr std::size_t kMaxMessage = std::size_t{1} << 20;
inline constexpr std::size_t kMaxWork = std::size_t{32} << 20;

// The 31 bytes that open every detached timestamp file.
inline constexpr std::string_view kMagic{"\x00OpenTimestamps\x00\x00Proof\x00\xbf\x89\xe2\xe8\x84\xe8\x92\x94", 31};
// The attestation tags with a known payload.
inline constexpr std::string_view kBitcoinTag{"\x05\x88\x96\x0d\x73\xd7\x19\x01", 8};
inline constexpr std::string_view kPendingTag{"\x83\xdf\xe3\x0d\x2e\xf9\x0c\x8e", 8};
// The highest Bitcoin height accepted (2^40).
inline constexpr std::int64_t kMaxBitcoinHeight = std::int64_t{1} << 40;

// Operation tags.
inline constexpr std::uint8_t kOpSha1 = 0x02;
inline constexpr std::uint8_t kOpRipemd160 = 0x03;
inline constexpr std::uint8_t kOpSha256 = 0x08;
inline constexpr std::uint8_t kOpKeccak256 = 0x67;
inline constexpr std::uint8_t kOpAppend = 0xf0;
inline constexpr std::uint8_t kOpPrepend = 0xf1;
inline constexpr std::uint8_t kOpReverse = 0xf2;
inline constexpr std::uint8_t kOpHexlify = 0xf3;

enum class Kind : int {
  kUnknown = 0,
  kBitcoin = 1,
  kPending = 2,
};

// One attestation: some outside party committed to a message.
struct Attestation {
  ots::Kind Kind = ots::Kind::kUnknown;
  std::int64_t Height = 0;  // Kind::kBitcoin only: 1 to 2^40
  std::string URI;          // Kind::kPending only: the calendar address (bytes as read)
  std::string Tag;          // the 8 tag bytes, every kind
  std::string Payload;      // the payload bytes as read, every kind
  std::string Msg;          // empty in the tree; set by File::Attestations
};

// One operation on an edge of the tree. `Tag` is never 0; `Arg` is empty
// except for append and prepend.
struct Op {
  std::uint8_t Tag = 0;
  std::string Arg;

  // The result of the operation on `msg` (a new string; `msg` is not
  // changed). A tag outside the table fails with the malformed-proof error
  // "operation 0x%02x". The length limits of `Parse` are not applied here.
  platform::Result<std::string> apply(std::string_view msg) const;
};

struct Edge;

// One node of the tree: its message, the attestations made directly on it
// and the operations that lead to its children, each list in file order.
struct Timestamp {
  std::string Msg;
  std::vector<Attestation> Attestations;
  std::vector<Edge> edges;

  // Calls `visit` on this node, then walks the subtree of each edge in edge
  // order (depth first, pre-order).
  void walk(const std::function<void(const Timestamp&)>& visit) const;
};

struct Edge {
  Op op;
  Timestamp child;  // child.Msg is op applied to the parent's Msg
};

// The height of the earliest Bitcoin block a proof reaches; `Found` is false
// (and `Height` 0) when the proof has no Bitcoin attestation.
struct BitcoinHeightResult {
  std::int64_t Height = 0;
  bool Found = false;
};

// A whole proof.
struct File {
  std::string Digest;  // the 32-byte SHA-256 digest the proof timestamps
  Timestamp Root;      // Root.Msg == Digest

  // Every attestation of the tree, with `Msg` set to the message of the node
  // that carries it: nodes in walk order, and within a node in file order (so
  // a node's own attestations precede those of its subtrees).
  std::vector<Attestation> Attestations() const;

  // The smallest height among the Bitcoin attestations.
  BitcoinHeightResult BitcoinHeight() const;
};

// Reads a whole detached timestamp file. Errors (all wrapping
// kMalformedProof): "not an OpenTimestamps file", "unsupported version",
// "the file must name a SHA-256 digest", "unexpected end", "number too long",
// "field of %d bytes", "tree too deep", "operation 0x%02x",
// "bitcoin attestation", "pending attestation", "trailing data", and the
// resource bounds above. An error from a hash that the crypto library cannot
// compute is returned as it is.
platform::Result<File> Parse(std::string_view data);

// The bytes of `bytes` in reverse order.
std::string reverse(std::string_view bytes);

// The error "ots: malformed proof: <words>" wrapping the base error.
platform::Error malformed(std::string_view words);

}  // namespace ots
