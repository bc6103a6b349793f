#include "ingest/log_line.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace tallowfen {
namespace {

using Fate = LogLine::Fate;

struct Case {
  const char* name;
  std::string bytes;
  Fate fate;
};

class ReadLogLine : public ::testing::TestWithParam<Case> {};

TEST_P(ReadLogLine, DecidesTheLinesFate) {
  const Case& c = GetParam();
  const Line line{c.bytes, c.bytes.ends_with('\n'), is_valid_utf8(c.bytes)};
  const LogLine read = read_log_line(line);
  EXPECT_EQ(read.fate, c.fate);
  EXPECT_EQ(read.document.has_value(), c.fate == Fate::kParsed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLogLine,
    ::testing::Values(Case{"Value", "{\"a\":1}\n", Fate::kParsed},
                      Case{"ValueWithCrLfAndSpace", " {\"a\":1} \r\n", Fate::kParsed},
                      Case{"WholeValueWithoutLineEnd", "{\"a\":1}", Fate::kParsed},
                      Case{"NotJson", "garbage\n", Fate::kSkipped},
                      Case{"Blank", "  \r\n", Fate::kSkipped},
                      Case{"LoneLineFeed", "\n", Fate::kSkipped},
                      Case{"TwoValues", "{} {}\n", Fate::kSkipped},
                      Case{"BadBytesInFinishedLine", "{\"a\":\"\xFF\"}\n", Fate::kSkipped},
                      Case{"HalfWrittenValue", "{\"a\":", Fate::kUnfinished},
                      Case{"CutInsideCharacter", "{\"a\":\"caf\xC3", Fate::kUnfinished},
                      Case{"BlankWithoutLineEnd", "   ", Fate::kUnfinished}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLogLine, KeepsWhatTheGenericValueForgets) {
  const std::string bytes = "{\"k\":1,\"k\":2}\n";
  const LogLine read = read_log_line(Line{bytes, true, true});
  ASSERT_EQ(read.fate, Fate::kParsed);
  EXPECT_EQ(read.document->root()["k"], 2);
  ASSERT_NE(read.document->duplicates_of(read.document->root()), nullptr);
}

}  // namespace
}  // namespace tallowfen
