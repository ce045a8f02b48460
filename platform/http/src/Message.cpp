// Request and response value helpers.
#include "tarrow/http/Server.h"

#include <cctype>
#include <charconv>

namespace tarrow::http {
namespace {

// Byte-wise comparison folded through std::tolower in the current C locale. The unsigned char cast
// keeps bytes above 127 from being passed as negative values.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Method::Other, and any value not listed, yields "OTHER".
std::string_view methodName(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    case Method::Patch: return "PATCH";
    case Method::Options: return "OPTIONS";
    case Method::Other: break;
  }
  return "OTHER";
}

// Returns nullopt both when no Host field exists and when there are two or more. For example, two
// "host" fields give nullopt even if their values are equal.
std::optional<std::string> Request::authority() const {
  std::optional<std::string> found;
  for (const auto& field : headers) {
    if (!equalsIgnoreCase(field.name, "host")) continue;
    if (found) return std::nullopt;  // ambiguous; the server refuses these earlier
    found = field.value;
  }
  return found;
}

// The views point into `headers`, so they stay valid only while this Request lives and its headers
// are unchanged. Matches keep their header order.
std::vector<std::string_view> Request::headerValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& field : headers)
    if (equalsIgnoreCase(field.name, name)) out.emplace_back(field.value);
  return out;
}

// Only the first matching field is returned, and later duplicates are ignored.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& field : headers)
    if (equalsIgnoreCase(field.name, name)) return std::string_view(field.value);
  return std::nullopt;
}

bool Request::hasHeader(std::string_view name) const { return header(name).has_value(); }

// Names are compared case-sensitively. A missing parameter returns an empty view, which cannot be
// told apart from a parameter whose value is empty.
std::string_view Request::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return {};
}

// Reads only the first Content-Length field and trims spaces and tabs from both ends. " 42 " gives
// 42. "42a", "+42", "-1" and an all-blank value give nullopt, and so does a value too large for
// uint64_t, because from_chars then reports result_out_of_range.
std::optional<std::uint64_t> Request::contentLength() const {
  auto value = header("content-length");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Always appends a Content-Type header with the given type, even if one is added again later.
Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::move(contentType)});
  return r;
}

Response Response::json(int status, std::string body, std::string contentType) {
  return text(status, std::move(body), std::move(contentType));
}

// Appends without replacing an existing field of the same name, and returns *this so calls can be
// chained.
Response& Response::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

// Any status not listed yields "Unknown".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
  }
  return "Unknown";
}

}  // namespace tarrow::http
