// Copying an open file to standard output, for the methods that answer with a download.
#pragma once

namespace tane::module {

// How a copy to standard output ended.
enum class StreamEnd {
  kWhole,       // all of the file went out, and standard output was flushed
  kReadError,   // reading the file failed part way
  kShortWrite,  // standard output took less than a block
};

// Copies the rest of fd to standard output in 1 KiB blocks (EINTR retried); the block buffer
// is wiped after. fd stays open.
StreamEnd CopyToStdout(int fd);

}  // namespace tane::module
