/*
 * Drives transfers through a libcurl multi handle and turns a failing multi code into a CurlError.
 * A caller adds an easy handle, alternates perform() and poll() while transfers run, and collects
 * outcomes with takeResult(), where a failed transfer is a result and not an exception.
 */
#include "transfer/curl/CurlMulti.h"

#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlError.h"
#include "transfer/curl/CurlGlobal.h"

namespace norvex::curl {
namespace {

void check(CURLMcode code, const char* call) {
    if (code != CURLM_OK) {
        throw CurlError(code, call);
    }
}

}  // namespace

CurlMulti::CurlMulti() {
    CurlGlobal::ensure();
    handle_.reset(curl_multi_init());
    if (!handle_) {
        throw CurlError(CURLM_OUT_OF_MEMORY, "curl_multi_init");
    }
}

void CurlMulti::add(CurlEasy& easy) {
    check(curl_multi_add_handle(handle_.get(), easy.get()), "curl_multi_add_handle");
}

void CurlMulti::remove(CurlEasy& easy) {
    check(curl_multi_remove_handle(handle_.get(), easy.get()), "curl_multi_remove_handle");
}

int CurlMulti::perform() {
    int running = 0;
    check(curl_multi_perform(handle_.get(), &running), "curl_multi_perform");
    return running;
}

void CurlMulti::poll(std::chrono::milliseconds timeout) {
    check(curl_multi_poll(handle_.get(), nullptr, 0, static_cast<int>(timeout.count()), nullptr),
          "curl_multi_poll");
}

bool CurlMulti::takeResult(CURLcode& result) {
    int left = 0;
    // Reading a message takes it off libcurl's queue, so a finished transfer is reported once.
    // When false is returned, result keeps its old value.
    while (CURLMsg* message = curl_multi_info_read(handle_.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
            return true;
        }
    }
    return false;
}

}  // namespace norvex::curl
