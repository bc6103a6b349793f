// A diagnostic line reaches standard error as one line, whatever text from files or answers it
// quotes.
#include <gtest/gtest.h>

#include <string>

#include "ingest/sync_seams.h"

namespace tallowfen {
namespace {

TEST(WriteDiagnosticLine, WritesOneLineWithItsLineEnd) {
  ::testing::internal::CaptureStderr();
  write_diagnostic_line("Failed to ingest Claude transcript /p/a\nCodex sync failed: x.jsonl: e");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to ingest Claude transcript /p/a\\nCodex sync failed: x.jsonl: e\n");
}

}  // namespace
}  // namespace tallowfen
