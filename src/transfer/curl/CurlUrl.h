#pragma once

#include <curl/curl.h>

#include <QByteArray>

#include <memory>

namespace norvex::curl {

// Owns a libcurl URL handle (CURLU). Move-only. Handing a parsed URL to a
// transfer through CURLOPT_CURLU keeps libcurl from parsing the text again.
class CurlUrl {
public:
    // Throws CurlError when libcurl cannot make a handle.
    CurlUrl();

    // Sets one part; returns libcurl's verdict (CURLUE_OK when it accepted it)
    // since a malformed address is an ordinary outcome, not a fault.
    CURLUcode set(CURLUPart part, const QByteArray& value, unsigned int flags = 0);
    // The part as libcurl would send it; empty when it is not set.
    QByteArray part(CURLUPart part) const;

    CURLU* get() const noexcept { return handle_.get(); }

private:
    struct Cleanup {
        void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
    };

    std::unique_ptr<CURLU, Cleanup> handle_;
};

}  // namespace norvex::curl
