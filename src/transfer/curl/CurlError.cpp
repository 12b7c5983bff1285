/*
 * Turns libcurl's three result enums into std::error_code values and exceptions. Each enum has its
 * own category, whose message comes from libcurl's matching strerror function. The make_error_code
 * overload chosen by the enum's type pairs the number with that category, and the CurlError
 * constructors hand the pair to std::system_error. The same number therefore stays distinct
 * between the easy, multi and URL interfaces.
 */
#include "transfer/curl/CurlError.h"

#include <string>

namespace norvex::curl {
namespace {

class EasyCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int code) const override {
        return curl_easy_strerror(static_cast<CURLcode>(code));
    }
};

class MultiCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "curl-multi"; }
    std::string message(int code) const override {
        return curl_multi_strerror(static_cast<CURLMcode>(code));
    }
};

class UrlCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "curl-url"; }
    std::string message(int code) const override {
        return curl_url_strerror(static_cast<CURLUcode>(code));
    }
};

}  // namespace

const std::error_category& easyCategory() noexcept {
    // std::error_code compares categories by address, so every code of this kind must refer to
    // this one instance for equal numbers to compare equal. It is built on the first call.
    static const EasyCategory category;
    return category;
}

const std::error_category& multiCategory() noexcept {
    static const MultiCategory category;
    return category;
}

const std::error_category& urlCategory() noexcept {
    static const UrlCategory category;
    return category;
}

std::error_code make_error_code(CURLcode code) noexcept {
    return {static_cast<int>(code), easyCategory()};
}

std::error_code make_error_code(CURLMcode code) noexcept {
    return {static_cast<int>(code), multiCategory()};
}

std::error_code make_error_code(CURLUcode code) noexcept {
    return {static_cast<int>(code), urlCategory()};
}

CurlError::CurlError(CURLcode code, const char* call)
    : std::system_error(make_error_code(code), call) {}

CurlError::CurlError(CURLMcode code, const char* call)
    : std::system_error(make_error_code(code), call) {}

CurlError::CurlError(CURLUcode code, const char* call)
    : std::system_error(make_error_code(code), call) {}

}  // namespace norvex::curl
