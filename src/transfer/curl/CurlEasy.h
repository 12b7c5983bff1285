#pragma once

#include <curl/curl.h>

#include <QString>

#include <memory>

namespace norvex::curl {

class CurlSlist;
class CurlUrl;

// Owns one libcurl easy handle. Move-only; the setters are typed so that a
// value of the wrong kind cannot reach curl_easy_setopt's variadic argument,
// and each throws CurlError when libcurl refuses the option.
class CurlEasy {
public:
    // Throws CurlError when libcurl cannot make a handle.
    CurlEasy();

    CURL* get() const noexcept { return handle_.get(); }

    void setLong(CURLoption option, long value);
    void setOffset(CURLoption option, curl_off_t value);
    // libcurl copies the text; nullptr resets the option to its default.
    void setString(CURLoption option, const char* value);
    // The pointee must outlive every transfer made with the option set.
    void setPointer(CURLoption option, void* value);
    void setHeaders(CURLoption option, const CurlSlist* headers);
    void setUrl(const CurlUrl* url);

    template <typename Function>
    void setCallback(CURLoption option, Function* function) {
        check(curl_easy_setopt(handle_.get(), option, function), "curl_easy_setopt");
    }

    // The last status code received (0 before any), the length the reply
    // announced (-1 when it announced none).
    long responseCode() const;
    // The proxy's status code for the tunnel (CONNECT) of an https request
    // through it; 0 when there was none.
    long connectCode() const;
    curl_off_t contentLength() const;

    // libcurl's detailed text for the last failure of a transfer, or the
    // generic text of code when it left none.
    QString errorText(CURLcode code) const;

private:
    struct Cleanup {
        void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
    };

    static void check(CURLcode code, const char* call);

    // Where libcurl writes its detailed text: on the heap, so that it stays
    // where the handle was told it is when the owner moves, and declared
    // first, so that it outlives the handle.
    std::unique_ptr<char[]> errorBuffer_;
    std::unique_ptr<CURL, Cleanup> handle_;
};

}  // namespace norvex::curl
