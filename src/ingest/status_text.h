// The status text of an HTTP answer as error texts show it: the code, a space and the reason
// phrase of a fixed table ("429 Too Many Requests"); the server's own phrase is never used.
#pragma once

#include <string>

namespace tallowfen {

// A code the table lacks gets "<unknown status code>" as its phrase.
std::string status_text(long code);

}  // namespace tallowfen
