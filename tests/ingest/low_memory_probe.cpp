// One turn of a sync loop in a process whose address space is limited, to show what memory that
// runs out does to a pass: `low-memory-probe codex|claude BASE_URL HEADROOM_MIB`. HOME and
// XDG_DATA_HOME name the fixture; the turn's diagnostic lines go to standard output. An exception
// escaping the turn ends the process with an error status.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "claude/sync_loop.h"
#include "codex/sync_loop.h"

namespace {

// The process's address space now, in bytes.
unsigned long long address_space() {
  std::ifstream status("/proc/self/status");
  std::string key;
  unsigned long long kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallowfen;
  if (argc != 4) {
    std::fprintf(stderr, "usage: low-memory-probe codex|claude BASE_URL HEADROOM_MIB\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string base = argv[2];
  SyncSeams seams = default_sync_seams();
  seams.load_credentials = [&] {
    return LoadCredentialsResult{
        StoredCredentials{"tfk_test_key", base, "org", std::nullopt, "2025-01-01T00:00:00.000Z"},
        CredentialLocation::kFallback};
  };
  seams.report = [](std::string_view line) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  };

  const rlim_t limit = address_space() + std::stoull(argv[3]) * 1024 * 1024;
  const rlimit bound{limit, limit};
  if (::setrlimit(RLIMIT_AS, &bound) != 0) return 3;

  RefusedEvents refused;
  if (source == "codex") {
    CodexIngestState state = load_codex_state();
    codex_sync_turn(base, state, refused, seams);
  } else {
    ClaudeIngestState state = load_claude_state();
    claude_sync_turn(base, state, refused, seams);
  }
  return 0;
}
