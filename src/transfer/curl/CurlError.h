#pragma once

#include <curl/curl.h>

#include <system_error>

namespace norvex::curl {

// Error categories for the three kinds of libcurl result codes; their
// messages are libcurl's own texts.
const std::error_category& easyCategory() noexcept;
const std::error_category& multiCategory() noexcept;
const std::error_category& urlCategory() noexcept;

std::error_code make_error_code(CURLcode code) noexcept;
std::error_code make_error_code(CURLMcode code) noexcept;
std::error_code make_error_code(CURLUcode code) noexcept;

// A libcurl call that failed where failing is not part of the normal flow
// (making a handle, setting an option). what() names the call and gives
// libcurl's text.
class CurlError : public std::system_error {
public:
    CurlError(CURLcode code, const char* call);
    CurlError(CURLMcode code, const char* call);
    CurlError(CURLUcode code, const char* call);
};

}  // namespace norvex::curl
