// Writes every sample artefact of the demo into one folder:
//   make-examples DIR
// The keys of the demo PKI are made anew on every run.
#include <cstdio>
#include <exception>
#include <filesystem>

void MakeInclusionExamples(const std::filesystem::path& dir);
void MakeSignedExamples(const std::filesystem::path& dir);
void MakeSealExamples(const std::filesystem::path& dir);
void MakeEvidenceExamples(const std::filesystem::path& dir);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-examples DIR\n");
    return 64;
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    MakeInclusionExamples(dir);
    MakeSignedExamples(dir);
    MakeSealExamples(dir);
    MakeEvidenceExamples(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
