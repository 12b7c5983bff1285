// The user's proxy setting as Windows keeps it: the Internet Options'
// "DefaultConnectionSettings" under the current user's key, which WinHTTP
// reads. The test writes its own setting there and puts back what was there.
#include "platform/system/SystemProxy.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

namespace norvex::sys {
namespace {

const wchar_t* const kConnections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const kValue = L"DefaultConnectionSettings";

void appendDword(QByteArray& blob, DWORD value) {
    blob.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The setting as the Internet Options write it: a version, a counter, the
// flags (2: use a proxy), then the proxy, the bypass list and the script's
// address, each after its length.
QByteArray settingWith(DWORD flags, const QByteArray& proxy, const QByteArray& bypass) {
    QByteArray blob;
    appendDword(blob, 0x46);
    appendDword(blob, 0);
    appendDword(blob, flags);
    appendDword(blob, static_cast<DWORD>(proxy.size()));
    blob += proxy;
    appendDword(blob, static_cast<DWORD>(bypass.size()));
    blob += bypass;
    appendDword(blob, 0);
    blob += QByteArray(32, '\0');
    return blob;
}

class SystemProxyWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            QByteArray saved(static_cast<qsizetype>(size), '\0');
            if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(saved.data()), &size) ==
                ERROR_SUCCESS) {
                saved_ = saved.left(static_cast<qsizetype>(size));
                savedType_ = type;
            }
        }
    }

    void TearDown() override {
        if (key_ == nullptr) {
            return;
        }
        if (saved_) {
            RegSetValueExW(key_, kValue, 0, savedType_, reinterpret_cast<const BYTE*>(saved_->constData()),
                           static_cast<DWORD>(saved_->size()));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }

    void write(const QByteArray& blob) {
        ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.constData()),
                                 static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

    HKEY key_ = nullptr;
    std::optional<QByteArray> saved_;
    DWORD savedType_ = REG_BINARY;
};

TEST_F(SystemProxyWindowsTest, ReadsTheProxyTheUserSetAndNothingWhenItIsOff) {
    write(settingWith(2 | 1, "http=127.0.0.1:3128;https=127.0.0.1:3129", "*.corp.example;<local>"));
    const std::optional<UserProxySetting> on = userProxySetting();
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->proxy, QStringLiteral("http=127.0.0.1:3128;https=127.0.0.1:3129"));
    EXPECT_EQ(on->bypass, QStringLiteral("*.corp.example;<local>"));

    // "Use a proxy server" unticked: the address stays in the setting, unused.
    write(settingWith(1, "127.0.0.1:3128", {}));
    EXPECT_FALSE(userProxySetting().has_value());

    RegDeleteValueW(key_, kValue);
    EXPECT_FALSE(userProxySetting().has_value());
}

}  // namespace
}  // namespace norvex::sys
