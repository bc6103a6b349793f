#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "common/utf8.h"

namespace tallowfen {
namespace {

using Converter = std::unique_ptr<void, int (*)(iconv_t)>;

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  iconv_t handle = iconv_open("UTF-8", charset.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  Converter converter(handle, iconv_close);

  std::string out;
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is not written
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (true) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    // A final call with no input flushes a stateful encoding's pending output.
    std::size_t done = in_left > 0 ? iconv(handle, &in, &in_left, &to, &to_left)
                                   : iconv(handle, nullptr, nullptr, &to, &to_left);
    int error = errno;
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0 && to == buffer) return out;
      continue;
    }
    if (error == E2BIG) continue;
    out += kReplacementCharacter;
    // EINVAL: a sequence cut short by the end of the input.
    if (error == EINVAL || in_left == 0) return out;
    ++in;  // EILSEQ: skip the byte that is not valid
    --in_left;
  }
}

}  // namespace tallowfen
