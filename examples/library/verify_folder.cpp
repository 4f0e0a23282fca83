// Verifies every evidence pack (*.zip) of a folder on every core, with one
// set of roots loaded once and shared by all threads, and prints one line a
// pack, in name order: the pack, its result code and its figures.
//
//   verify_folder root.pem packs/ [RFC3339]
//   packs/2024-05-01.zip OK 3 batch(es) 1200 play(s)
//   packs/2024-05-02.zip HASH_MISMATCH batches/b-7.json: the body hashes to ...
//
// Exit status: 0 when every pack passed (OK, PARTIAL, PENDING_LEDGER), 1 when
// one did not, 2 on a usage or roots error.
#include <velmo/verify.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: verify_folder ROOTS.pem FOLDER [RFC3339]\n";
    return 2;
  }
  const velmo::Roots roots = velmo::Roots::FromFile(argv[1]);
  if (!roots.ok()) {
    std::cerr << roots.error() << "\n";
    return 2;
  }
  velmo::EvidenceOptions options;
  if (argc == 4) {
    options.at = velmo::Instant::Parse(argv[3]);
    if (!options.at) {
      std::cerr << "not an RFC 3339 time: " << argv[3] << "\n";
      return 2;
    }
  }

  std::vector<std::string> packs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2], error))
    if (entry.path().extension() == ".zip") packs.push_back(entry.path().string());
  if (error) {
    std::cerr << argv[2] << ": " << error.message() << "\n";
    return 2;
  }
  std::sort(packs.begin(), packs.end());

  // Each thread takes the next pack; the outcomes are printed in name order.
  std::vector<velmo::EvidenceOutcome> outcomes(packs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
    workers.emplace_back([&] {
      for (std::size_t p = next++; p < packs.size(); p = next++)
        outcomes[p] = velmo::VerifyEvidence(roots, velmo::Input::File(packs[p]), options);
    });
  for (std::thread& w : workers) w.join();

  int status = 0;
  for (std::size_t p = 0; p < packs.size(); ++p) {
    const velmo::EvidenceOutcome& o = outcomes[p];
    std::cout << packs[p] << " " << velmo::Name(o.code);
    if (o.code == velmo::Code::kOK || o.code == velmo::Code::kPartial || o.code == velmo::Code::kPendingLedger) {
      std::cout << " " << o.details.batches << " batch(es) " << o.details.plays << " play(s)\n";
    } else {
      std::cout << " " << o.err.substr(0, o.err.find('\n')) << "\n";
      status = 1;
    }
  }
  return status;
}
