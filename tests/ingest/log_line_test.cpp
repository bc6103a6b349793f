/*
 * Tests read_line, which takes one Line and a LineSource and returns what becomes of the line as a
 * LineFate. The parameterised cases use a source that parses any JSON value, so the fate depends
 * only on whether the text parses and whether the line ended with a newline. The other tests use
 * sources whose read result is fixed. They show that a content fault still takes the line, that an
 * oversized line never reaches the source, and that a memory fault gives kNoMemory whether or not
 * the line ended.
 */
#include "ingest/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowfen {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  LineFate fate;
};

// A source that reads any JSON value, as the Claude source does.
LineSource any_json() {
  // line_read packs whether parsing succeeded with the fault json::parse reported. events does
  // nothing because only the fate is checked.
  return LineSource{
      .read =
          [](std::string_view text) {
            json::Fault fault{};
            auto value = json::parse(text, {}, &fault);
            return line_read(value.ok(), fault);
          },
      .events = [](std::vector<IngestEvent>&) {},
  };
}

class ReadLine : public ::testing::TestWithParam<Case> {};

TEST_P(ReadLine, DecidesTheLinesFate) {
  const Case& c = GetParam();
  // The line counts as finished only if it ends in LF. So "  \r\n" is skipped, while "   " without
  // a line end is unfinished, since its writer may not be done.
  const Line line{c.bytes, c.bytes.ends_with('\n')};
  EXPECT_EQ(read_line(line, any_json()), c.fate);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLine,
    ::testing::Values(Case{"Value", "{\"a\":1}\n", LineFate::kTaken},
                      Case{"ValueWithCrLfAndSpace", " {\"a\":1} \r\n", LineFate::kTaken},
                      Case{"WholeValueWithoutLineEnd", "{\"a\":1}", LineFate::kTaken},
                      Case{"NotJson", "garbage\n", LineFate::kSkipped},
                      Case{"Blank", "  \r\n", LineFate::kSkipped},
                      Case{"LoneLineFeed", "\n", LineFate::kSkipped},
                      Case{"TwoValues", "{} {}\n", LineFate::kSkipped},
                      Case{"BadBytesInFinishedLine", "{\"a\":\"\xFF\"}\n", LineFate::kSkipped},
                      Case{"HalfWrittenValue", "{\"a\":", LineFate::kUnfinished},
                      Case{"CutInsideCharacter", "{\"a\":\"caf\xC3", LineFate::kUnfinished},
                      Case{"BlankWithoutLineEnd", "   ", LineFate::kUnfinished}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, JsonOfAnotherShapeIsReadAndALineTooLongIsNot) {
  // Counts calls to read, to show whether read_line handed the bytes to the source.
  int reads = 0;
  const LineSource records{
      .read =
          [&](std::string_view) {
            ++reads;
            return line_read(false, json::Fault::kContent);
          },
      .events = [](std::vector<IngestEvent>&) {},
  };
  EXPECT_EQ(read_line(Line{"[1]\n", true}, records), LineFate::kTaken);
  EXPECT_EQ(reads, 1);

  // No kept bytes with a length of 300 is a line too long to keep. Finished, it is skipped.
  // Unfinished, it stays kUnfinished. Neither reaches read, so reads stays 1.
  EXPECT_EQ(read_line(Line{{}, true, 300}, records), LineFate::kSkipped);
  EXPECT_EQ(read_line(Line{{}, false, 300}, records), LineFate::kUnfinished);
  EXPECT_EQ(reads, 1) << "the bytes of a line too long were not kept, so nothing is read";
}

TEST(ReadLine, MemoryThatRanOutIsNoFaultOfTheLine) {
  const LineSource starved{
      .read = [](std::string_view) { return line_read(false, json::Fault::kMemory); },
      .events = [](std::vector<IngestEvent>&) {},
  };
  // A kMemory fault gives kNoMemory whether or not the line ended, never kSkipped or kUnfinished.
  EXPECT_EQ(read_line(Line{"{\"a\":1}\n", true}, starved), LineFate::kNoMemory);
  EXPECT_EQ(read_line(Line{"{\"a\":1}", false}, starved), LineFate::kNoMemory);
}

}  // namespace
}  // namespace tallowfen
