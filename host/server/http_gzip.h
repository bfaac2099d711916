// gzip content coding of answers: whether a request's Accept-Encoding takes it, which types
// gain from it, and the compression itself (zlib). Already compressed types (images other
// than SVG, archives, key files) and bodies under kGzipMinBytes are sent as they are.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tane {
namespace host {

// Bodies shorter than this gain too little to be worth the header and the CPU.
constexpr size_t kGzipMinBytes = 1024;
// An API answer longer than this is sent as it is: compressing it would hold a second copy
// of a large answer in memory while the first is still there.
constexpr size_t kGzipMaxBytes = 64u << 20;

// True when an Accept-Encoding value takes gzip: "gzip" (or "x-gzip") with a q-value above
// 0, or, when gzip is not named, "*" with a q-value above 0. A request without the field, or
// with only identity or other codings, gets the identity form.
bool AcceptsGzip(std::string_view acceptEncoding);

// True for a Content-Type that compresses well (text, JSON, JavaScript, SVG, XML).
bool CompressibleType(std::string_view contentType);

// The gzip form of data at level (1 fastest .. 9 smallest), written in pieces; false when
// zlib fails.
bool GzipBytes(std::string_view data, int level, std::string* out);

// For an API answer (never a login's: it holds the session token beside the client's own
// text, which compression would let an observer of sizes guess): a body of a compressible
// type, and no download (Content-Disposition), answers "Vary: Accept-Encoding"; when the
// request takes gzip and the body is between the bounds above, it is replaced by its gzip
// form with "Content-Encoding: gzip" (kept only when smaller).
void CompressAnswer(const httplib::Request& req, httplib::Response& res);

}  // namespace host
}  // namespace tane
