/*
 * Checks the thin C++ layer over libcurl without any network traffic: the handle owners can't be
 * copied, refused options throw, error codes keep their category, and header lists and URLs behave
 * as libcurl's own do.
 */
#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlError.h"
#include "transfer/curl/CurlSlist.h"
#include "transfer/curl/CurlUrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace norvex::curl {
namespace {

// Two owners of one handle would free it twice.
static_assert(!std::is_copy_constructible_v<CurlEasy>);
static_assert(!std::is_copy_constructible_v<CurlSlist>);
static_assert(!std::is_copy_constructible_v<CurlUrl>);

// The protocol name is unknown to libcurl, so the option itself is refused and no transfer is
// needed. The exception must carry both the code and a text naming the failed call.
TEST(CurlWrapperTest, ARefusedOptionThrowsWithLibcurlsText) {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::ResultOf;
    CurlEasy easy;
    // An error_code equals another of the same category object and value.
    EXPECT_THAT([&] { easy.setString(CURLOPT_PROTOCOLS_STR, "no-such-protocol"); },
                ::testing::Throws<CurlError>(AllOf(
                    ResultOf([](const CurlError& e) { return e.code(); },
                             std::error_code(CURLE_UNSUPPORTED_PROTOCOL, easyCategory())),
                    ResultOf([](const CurlError& e) { return std::string(e.what()); },
                             AllOf(HasSubstr("curl_easy_setopt"),
                                   HasSubstr(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)))))));
}

TEST(CurlWrapperTest, ErrorCodesCarryTheirCategory) {
    EXPECT_EQ(make_error_code(CURLE_COULDNT_CONNECT).message(), "Couldn't connect to server");
    // The enum's type picks the category, so equal numbers from different libcurl interfaces
    // remain different errors.
    EXPECT_STREQ(make_error_code(CURLM_BAD_HANDLE).category().name(), "curl-multi");
    EXPECT_STREQ(make_error_code(CURLUE_MALFORMED_INPUT).category().name(), "curl-url");
}

TEST(CurlWrapperTest, HeaderListsAndUrls) {
    CurlSlist list;
    // An empty list is a null pointer, which is how libcurl itself represents one.
    EXPECT_EQ(list.get(), nullptr);
    list.append("A: 1");
    list.append("B: 2");
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(list.get(), nullptr);
    EXPECT_STREQ(list.get()->data, "A: 1");
    EXPECT_STREQ(list.get()->next->data, "B: 2");

    CurlUrl url;
    EXPECT_EQ(url.set(CURLUPART_URL, "http://h:8080/a%20b?q#f"), CURLUE_OK);
    // The path comes back still percent-encoded and without the query or fragment.
    EXPECT_EQ(url.part(CURLUPART_PATH), "/a%20b");
    EXPECT_EQ(url.part(CURLUPART_PORT), "8080");
    // A raw space is refused; it has to arrive as %20, as above.
    EXPECT_NE(url.set(CURLUPART_URL, "http://h/a b"), CURLUE_OK);
}

}  // namespace
}  // namespace norvex::curl
