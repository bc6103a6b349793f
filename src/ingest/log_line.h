// What a source does with one line read from an assistant's log: take what it holds, pass over
// it, leave it for a later pass because the assistant is still writing it, or stop reading the
// file for this pass because memory ran out.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "ingest/line_reader.h"
#include "ingest/payload.h"
#include "json/json.h"

namespace tallowfen {

// How reading the JSON of a line went. A line that is JSON but not of the shape a source wants
// counts as read: it simply gives no event.
enum class LineRead { kRead, kNotJson, kNoMemory };
LineRead line_read(bool ok, json::Fault fault);

// How a source reads its lines: `read` reads one line's JSON and keeps what it needs of it;
// `events` then appends the events of that line, in order, once the line's bytes are released.
struct LineSource {
  std::function<LineRead(std::string_view line)> read;
  std::function<void(std::vector<IngestEvent>& out)> events;
};

// kTaken: the line was read (its events may follow). kSkipped: a finished line that is not JSON,
// not UTF-8 or longer than a line may be; its bytes are passed over. kUnfinished: the last line,
// without its line end, that is not yet one whole JSON value; reading stops before it and the
// read position stays at its start, so a later pass reads it whole. kNoMemory: memory ran out
// while reading it.
enum class LineFate { kTaken, kSkipped, kUnfinished, kNoMemory };

// Reads the line through `source` (not when it is too long to have been kept).
LineFate read_line(const Line& line, const LineSource& source);

}  // namespace tallowfen
