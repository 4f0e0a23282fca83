// The fixed vocabulary of proof-of-play records: the refusal codes a device
// may report for a playback it refused, and the two text patterns that plays
// and seal bodies must follow.
//
//   pop::IsRefusalCode("REVOKED")               // true; "revoked" is false
//   pop::IsApprovalNumber("VLX-2024-000123")    // true
//   pop::IsDigestHex(std::string(64, 'a'))      // true; capitals are refused
//
// The patterns are "^VLX-[0-9]{4}-[0-9]{6}$" and "^[0-9a-f]{64}$", matched
// against the whole text. Both are fixed-length, so they are matched by hand
// in one pass: no backtracking, and a long hostile text is refused after one
// length comparison.
#pragma once

#include <string_view>

namespace pop {

// True for exactly "NO_SIGNATURE", "BAD_SIGNATURE", "HASH_MISMATCH",
// "EXPIRED_APPROVAL" and "REVOKED" (case-sensitive).
bool IsRefusalCode(std::string_view code);

// True when the text is an approval number: "VLX-", four digits, "-", six digits.
bool IsApprovalNumber(std::string_view text);

// True when the text is exactly 64 lowercase hexadecimal characters.
bool IsDigestHex(std::string_view text);

}  // namespace pop
