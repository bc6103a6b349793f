#include "ingest/log_line.h"

namespace tallowfen {

LineRead line_read(bool ok, json::Fault fault) {
  if (ok || fault == json::Fault::kContent) return LineRead::kRead;
  return fault == json::Fault::kMemory ? LineRead::kNoMemory : LineRead::kNotJson;
}

LineFate read_line(const Line& line, const LineSource& source) {
  // Bad bytes at the very end may be a character the writer has not finished; in a finished
  // line they would block the file for ever, so such a line is passed over. The JSON reader
  // checks the UTF-8 of every text it accepts.
  const LineFate unreadable = line.ends_with_newline ? LineFate::kSkipped : LineFate::kUnfinished;
  if (line.oversized()) return unreadable;
  switch (source.read(line.bytes)) {
    case LineRead::kRead:
      return LineFate::kTaken;
    case LineRead::kNoMemory:
      return LineFate::kNoMemory;
    case LineRead::kNotJson:
      break;
  }
  return unreadable;
}

}  // namespace tallowfen
