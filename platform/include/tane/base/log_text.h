// Text from outside (a name, a path, a header a client sent) made safe to write into a log
// line: it can neither end the line, forge another one, reorder what a reader sees, nor be
// mistaken for an escape of its own.
#pragma once

#include <string>
#include <string_view>

namespace tane {

// text with every byte that could mislead a reader of the log written as an escape:
// - C0 controls, DEL, every byte that is not part of valid UTF-8 (a stray continuation, an
//   overlong form, a surrogate, a code point above U+10FFFF, a cut sequence), and the
//   backslash itself as \xNN (so "\x0a" typed by a client comes out as "\x5cx0a");
// - the C1 controls (U+0080..U+009F), the line and paragraph separators (U+2028, U+2029)
//   and the bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
//   U+202A..U+202E, U+2066..U+2069) as \uNNNN.
// Every other character, ASCII or not, is kept as it is.
std::string LogText(std::string_view text);

}  // namespace tane
