// APIDownload: brackets a method that streams a file. While it lives, the method writes
// CGI-style header lines, a blank line and the bytes to standard output (fd 1); the worker
// relays them unchanged. The method also calls SetEnableOutput(false).
#pragma once

namespace TANE {

class APIDownload {
 public:
  APIDownload();
  ~APIDownload();
  APIDownload(const APIDownload&) = delete;
  APIDownload& operator=(const APIDownload&) = delete;
};

}  // namespace TANE
