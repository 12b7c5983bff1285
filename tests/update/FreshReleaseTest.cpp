// Signed releases that are genuine but not this installation's latest: an
// older one served again, an expired one, another product's, one without
// its freshness fields; and a manifest changed on disk while a run uses it.

#include "EngineFixture.h"
#include "ReleaseTool.h"
#include "platform/crypto/Crypto.h"
#include "update/RunTexts.h"
#include "version/IniFile.h"
#include "version/ReleaseChecks.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace norvex {
namespace {

const QString kManifest = QStringLiteral("/VelmoraCostVersion.ini");
const QString kSignature = QStringLiteral("/VelmoraCostVersion.ini.sig");

QString testKey() {
    return QStringLiteral(NORVEX_RELEASE_KEYS_DIR "/test-key-1.pem");
}

crypto::SigningKey signingKey() {
    return crypto::SigningKey::fromPem(test::readFile(testKey()));
}

// Replaces the value of one key of the manifest; an empty value removes the
// line. The keys of [Release] stand nowhere else in these manifests.
QByteArray withField(QByteArray manifest, const char* key, const QByteArray& value) {
    const QRegularExpression line(QStringLiteral("(?m)^%1=[^\\r\\n]*\\r?\\n").arg(QLatin1String(key)));
    QString text = QString::fromUtf8(manifest);
    const QRegularExpressionMatch found = line.match(text);
    EXPECT_TRUE(found.hasMatch()) << key;
    text.replace(found.capturedStart(), found.capturedLength(),
                 value.isEmpty() ? QString() : QStringLiteral("%1=%2\r\n").arg(QLatin1String(key), QString::fromUtf8(value)));
    return text.toUtf8();
}

class FreshReleaseTest : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        trustedKeys = {signingKey().publicKey()};
    }

    // The installation has accepted serial `recorded` (none: 0).
    void recordSerial(int recorded) { installAt("Ver2.1.3", recorded); }

    // The installation is at version `ver` and has accepted serial
    // `recorded` (none: 0).
    void installAt(const QByteArray& ver, int recorded) {
        QByteArray extra;
        if (recorded > 0) {
            extra = "ReleaseSerial=" + QByteArray::number(recorded) + "\r\n";
        }
        install.writeVersionFile("Ver=" + ver + "\r\nMainExe=start.sh\r\nSoftWareTag=VelmoraCost\r\n"
                                 "DownloadHost=" + server->url(QString()).toUtf8() + "\r\n" + extra);
    }

    // Version `ver` with one archive, signed by the vendor's tool with
    // serial 5; then `edit` changes the manifest and it is signed again as
    // it stands, so that only the freshness can refuse it.
    void publishRelease(const QByteArray& ver = "2.2.0",
                        const std::function<QByteArray(QByteArray)>& edit = {}) {
        publish("[VerInfo]\r\nVer=" + ver + "\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n",
                QStringLiteral("Patch2.2.0.zip"), {{"two.txt", "2"}});
        release::SignOptions options;
        options.keyFile = testKey();
        options.tag = QStringLiteral("VelmoraCost");
        options.serial = 5;
        FILE* quiet = std::fopen("/dev/null", "w");
        ASSERT_EQ(release::sign(release(), options, {quiet, stderr}), release::kExitOk);
        std::fclose(quiet);
        if (edit) {
            const QByteArray manifest = edit(test::readFile(release() + kManifest));
            test::writeFile(release() + kManifest, manifest);
            test::writeFile(release() + kSignature, formatSignatureFile(signingKey().sign(manifest)));
        }
    }

    QString recordedSerial() const {
        return IniFile(install.file(QStringLiteral("VelmoraCostVersion.ini")))
            .readString(QStringLiteral("VerInfo"), QStringLiteral("ReleaseSerial"), QString());
    }

    bool anArchiveWasRequested() const {
        return server->requestedPaths().contains(QStringLiteral("/DownLoad/VelmoraCost/Patch2.2.0.zip"));
    }
};

struct FreshRow {
    const char* name;
    int recorded;  // the installation's serial; 0: none yet
    std::function<QByteArray(QByteArray)> edit;
    QStringList refusal;  // what the one box says; empty: the release is installed
    const char* serialAfter;
};

void PrintTo(const FreshRow& row, std::ostream* os) {
    *os << row.name;
}

class FreshnessTableTest : public FreshReleaseTest, public ::testing::WithParamInterface<FreshRow> {};

TEST_P(FreshnessTableTest, RefusesWhatIsNotTheLatestOfThisProduct) {
    const FreshRow& row = GetParam();
    recordSerial(row.recorded);
    publishRelease("2.2.0", row.edit);

    const UpdateRun::Outcome outcome = run();

    if (row.refusal.isEmpty()) {
        ASSERT_EQ(outcome, UpdateRun::Outcome::Completed) << view.ui.boxTexts().join(u'|').toStdString();
        EXPECT_EQ(installedVer(), "2.2.0");
        EXPECT_TRUE(QFile::exists(install.file(QStringLiteral("two.txt"))));
    } else {
        EXPECT_EQ(outcome, UpdateRun::Outcome::EndedEarly);
        const QStringList boxes = view.ui.boxTexts();
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
        for (const QString& words : row.refusal) {
            EXPECT_TRUE(boxes[0].contains(words)) << boxes[0].toStdString() << " lacks " << words.toStdString();
        }
        ASSERT_EQ(logLines().size(), 1);
        EXPECT_TRUE(logLines()[0].contains(boxes[0]));
        EXPECT_FALSE(anArchiveWasRequested());
        EXPECT_EQ(installedVer(), "Ver2.1.3");
        EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("two.txt"))));
    }
    EXPECT_EQ(recordedSerial(), QString::fromLatin1(row.serialAfter));
}

const auto field = [](const char* key, const char* value) {
    return [key, value](QByteArray manifest) { return withField(std::move(manifest), key, value); };
};

INSTANTIATE_TEST_SUITE_P(
    Releases, FreshnessTableTest,
    ::testing::Values(
        FreshRow{"FirstSignedRelease", 0, {}, {}, "5"},
        FreshRow{"EqualSerial", 5, {}, {}, "5"},
        FreshRow{"HigherSerial", 4, {}, {}, "5"},
        FreshRow{"TagInOtherLetterCase", 5, field("SoftWareTag", "VELMORACOST"), {}, "5"},
        FreshRow{"Replayed", 6, {}, {QStringLiteral("发布序号 5"), QStringLiteral("发布序号 6")}, "6"},
        FreshRow{"Expired", 5, field("Expires", "2020-01-01T00:00:00Z"),
                 {QStringLiteral("2020-01-01"), QStringLiteral("过期"), QStringLiteral("请与软件供应商联系")},
                 "5"},
        FreshRow{"ForeignTag", 5, field("SoftWareTag", "OtherProduct"),
                 {QStringLiteral("OtherProduct"), QStringLiteral("另一个产品")}, "5"},
        FreshRow{"SerialMissing", 5, field("Serial", ""), {QStringLiteral("缺少"), QStringLiteral("Serial")}, "5"},
        FreshRow{"ExpiresMissing", 5, field("Expires", ""), {QStringLiteral("缺少"), QStringLiteral("Expires")}, "5"},
        FreshRow{"TagMissing", 5, field("SoftWareTag", ""), {QStringLiteral("缺少"), QStringLiteral("SoftWareTag")}, "5"},
        FreshRow{"SerialWithALeadingZero", 0, field("Serial", "05"),
                 {QStringLiteral("格式不正确"), QStringLiteral("Serial")}, ""},
        FreshRow{"ExpiresWithoutItsZone", 0, field("Expires", "2099-01-01T00:00:00"),
                 {QStringLiteral("格式不正确"), QStringLiteral("Expires")}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A vendor retracts a release by publishing the one before it under a
// higher serial: installed and recorded, as a replay of it cannot be.
TEST_F(FreshReleaseTest, ARetractionWithAHigherSerialAndALowerVersionIsRecorded) {
    recordSerial(4);
    publishRelease("2.1.0");

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed) << view.ui.boxTexts().join(u'|').toStdString();

    EXPECT_EQ(installedVer(), "2.1.0");
    EXPECT_EQ(recordedSerial(), "5");
    EXPECT_FALSE(anArchiveWasRequested());  // nothing listed is newer than 2.1.3
}

// An installation that has recorded no serial yet (fresh from the installer,
// or last updated by an updater that did not record one) cannot tell a
// retraction from a replay: an older version than its own is refused until
// it has a serial to compare with.
struct OlderRow {
    const char* name;
    bool keys;     // release keys built in
    int recorded;  // the installation's serial; 0: none yet
    const char* published;
    bool refused;
    const char* verAfter;
    const char* serialAfter;
    bool archiveInstalled;
};

void PrintTo(const OlderRow& row, std::ostream* os) {
    *os << row.name;
}

class OlderVersionTest : public FreshReleaseTest, public ::testing::WithParamInterface<OlderRow> {};

TEST_P(OlderVersionTest, IsARetractionOnlyWhereASerialIsRecorded) {
    const OlderRow& row = GetParam();
    if (!row.keys) {
        trustedKeys.clear();
    }
    installAt("2.0.0", row.recorded);
    const QByteArray versionFile = test::readFile(install.file(QStringLiteral("VelmoraCostVersion.ini")));
    publishRelease(row.published);

    const UpdateRun::Outcome outcome = run();

    const QStringList boxes = view.ui.boxTexts();
    if (row.refused) {
        EXPECT_EQ(outcome, UpdateRun::Outcome::EndedEarly);
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
        EXPECT_EQ(boxes[0], runtext::format(runtext::kReleaseOlderThanInstalled,
                                            {QString::fromLatin1(row.published), QStringLiteral("2.0.0")}));
        ASSERT_EQ(logLines().size(), 1);
        EXPECT_TRUE(logLines()[0].contains(boxes[0]));
        for (const QString& path : server->requestedPaths()) {
            EXPECT_TRUE(path.endsWith(kManifest) || path.endsWith(kSignature))
                << "asked for " << path.toStdString() << " after the manifest was refused";
        }
        EXPECT_EQ(test::readFile(install.file(QStringLiteral("VelmoraCostVersion.ini"))), versionFile);
    } else {
        ASSERT_EQ(outcome, UpdateRun::Outcome::Completed) << boxes.join(u'|').toStdString();
        EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("Error.Log"))));
    }
    EXPECT_EQ(installedVer(), row.verAfter);
    EXPECT_EQ(recordedSerial(), QString::fromLatin1(row.serialAfter));
    EXPECT_EQ(anArchiveWasRequested(), row.archiveInstalled);
    EXPECT_EQ(QFile::exists(install.file(QStringLiteral("two.txt"))), row.archiveInstalled);
}

INSTANTIATE_TEST_SUITE_P(
    Installations, OlderVersionTest,
    ::testing::Values(
        OlderRow{"OlderWithoutASerial", true, 0, "1.4.0", true, "2.0.0", "", false},
        OlderRow{"EqualWithoutASerial", true, 0, "2.0.0", false, "2.0.0", "5", false},
        OlderRow{"NewerWithoutASerial", true, 0, "2.1.0", false, "2.1.0", "5", true},
        OlderRow{"OlderUnderAHigherSerial", true, 4, "1.4.0", false, "1.4.0", "5", false},
        OlderRow{"OlderWithoutKeys", false, 0, "1.4.0", false, "1.4.0", "5", false}),
    [](const auto& row) { return std::string(row.param.name); });

// Without release keys the fields are checked when they are there, and
// their absence changes nothing.
TEST_F(FreshReleaseTest, WithoutKeysTheFieldsCountWhenPresent) {
    trustedKeys.clear();
    recordSerial(6);
    publishRelease();
    EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
    EXPECT_FALSE(anArchiveWasRequested());

    publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n");
    ASSERT_EQ(run(), UpdateRun::Outcome::Completed) << view.ui.boxTexts().join(u'|').toStdString();
    EXPECT_EQ(installedVer(), "2.2.0");
    EXPECT_EQ(recordedSerial(), "6");
}

// A manifest is judged by its signature before a byte of it is parsed: a
// big unsigned one meets the signature's refusal, never the parse. Without
// keys the parse itself stops at the documented number of entries.
TEST_F(FreshReleaseTest, AnUnsignedHugeManifestIsRefusedBeforeItIsParsed) {
    QByteArray manifest = "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\n";
    for (int i = 0; i < kMaxManifestEntries + 10000; ++i) {
        manifest += "F" + QByteArray::number(i) + "=x\r\n";
    }
    ASSERT_LT(manifest.size(), kMaxManifestBytes);
    publish(manifest);

    EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
    ASSERT_EQ(view.ui.boxTexts().size(), 1);
    EXPECT_TRUE(view.ui.boxTexts()[0].startsWith(runtext::kManifestUntrustedBox));

    trustedKeys.clear();
    EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
    ASSERT_EQ(view.ui.boxTexts().size(), 2);
    EXPECT_TRUE(view.ui.boxTexts()[1].startsWith(runtext::kManifestFailedBox));
    EXPECT_TRUE(view.ui.boxTexts()[1].contains(QString::number(kMaxManifestEntries)));
    EXPECT_EQ(installedVer(), "Ver2.1.3");
}

// Transfers that, once the manifest has arrived, put an unsigned one of
// their own in place of the temporary copy, as a local writer racing the
// run would: at the signature's fetch and at every archive's.
class SwappingTransfers : public Transfers {
public:
    SwappingTransfers(Transfers& real, QString tempManifest, QByteArray forged)
        : real_(real), tempManifest_(std::move(tempManifest)), forged_(std::move(forged)) {}

    TransferResult fetch(const TransferRequest& request) override {
        if (request.address.endsWith(QStringLiteral(".sig"))) {
            test::writeFile(tempManifest_, forged_);
        }
        return real_.fetch(request);
    }

    FetchedArchive fetchArchive(const QString& name, std::uint64_t maxBytes) override {
        test::writeFile(tempManifest_, forged_);
        return real_.fetchArchive(name, maxBytes);
    }

private:
    Transfers& real_;
    QString tempManifest_;
    QByteArray forged_;
};

TEST_F(FreshReleaseTest, AManifestSwappedOnDiskDuringTheRunChangesNothing) {
    recordSerial(0);
    publishRelease();
    ASSERT_TRUE(published.publishArchive(QStringLiteral("Evil9.9.9.zip"), {{"evil.txt", "x"}}));
    const QByteArray forged =
        "[VerInfo]\r\nVer=9.9.9\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\nFile2=Evil9.9.9.zip\r\n"
        "[Release]\r\nSerial=99\r\nExpires=2099-01-01T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n";

    installation = readInstallation(install.sysPath());
    transfers = makeTransfers(installation, view, interrupt);
    SwappingTransfers swapping(*transfers, install.file(QStringLiteral("tempVelmoraCostVersion.ini")),
                               forged);
    UpdateRun swapped(installation, view, swapping, interrupt, trustedKeys);

    ASSERT_EQ(swapped.execute(), UpdateRun::Outcome::Completed) << view.ui.boxTexts().join(u'|').toStdString();

    EXPECT_EQ(installedVer(), "2.2.0");
    EXPECT_EQ(recordedSerial(), "5");
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("evil.txt"))));
    EXPECT_FALSE(server->requestedPaths().contains(QStringLiteral("/DownLoad/VelmoraCost/Evil9.9.9.zip")));
}

}  // namespace
}  // namespace norvex
