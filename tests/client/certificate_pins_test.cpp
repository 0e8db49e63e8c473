/*
 * Checks the store of trusted certificates by itself, without a window or a server. Each function
 * writes fingerprints for typed addresses and reads them back, and one also looks into the
 * settings file on disk. The settings folder is redirected once before the first test and emptied
 * before each function and data row, so no pin carries over.
 */
#include <QFile>
#include <QSettings>
#include <QTest>

#include "client/certificate_pins.h"
#include "client_ui.h"
#include "qtest_suite.h"

// The trusted certificates, kept in the client's settings under a temporary folder.
class CertificatePinsTest : public QObject {
    Q_OBJECT

    static constexpr const char* kFingerprint = "AB:CD:EF";

  private slots:
    // This must run before the first access to QSettings, or init() would clear the user's own
    // settings.
    void initTestCase() { settingsFolder_ = useTemporarySettings(); }
    void init() { QSettings().clear(); }

    void pinsAreWrittenToTheSettingsFolder() {
        client::CertificatePins().trust(QStringLiteral("vault.example:9000"),
                                        QString::fromLatin1(kFingerprint));
        const QString file = QSettings().fileName();
        // The added slash makes sure that the file lies inside the folder; a sibling whose name
        // merely begins the same way would pass without it.
        QVERIFY(file.startsWith(settingsFolder_ + QLatin1Char('/')));
        QFile written(file);
        // The file is read directly and not through QSettings, so the fingerprint must really have
        // reached the disk.
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains(kFingerprint));
    }

    void lookupFollowsTheTypedAddress_data() {
        QTest::addColumn<QString>("pinnedAs");
        QTest::addColumn<QString>("lookedUpAs");
        QTest::addColumn<bool>("found");
        QTest::newRow("same") << "vault.example:9000"
                              << "vault.example:9000" << true;
        // Blanks and tabs around a typed address are ignored, and letter case is ignored in the
        // two rows after this one.
        QTest::newRow("spaces around") << "vault.example:9000"
                                       << "  vault.example:9000\t" << true;
        QTest::newRow("host case") << "Vault.Example:9000"
                                   << "vault.EXAMPLE:9000" << true;
        QTest::newRow("ipv6 case") << "[FE80::1]:9000"
                                   << "[fe80::1]:9000" << true;
        // The port is part of the key, since another port may be another server.
        QTest::newRow("other port") << "vault.example:9000"
                                    << "vault.example:9001" << false;
        // Names are compared as text and not resolved, so two names for one machine need a pin
        // each.
        QTest::newRow("other name, same machine") << "localhost:9000"
                                                  << "127.0.0.1:9000" << false;
        QTest::newRow("slashes kept") << "vault.example//x:9000"
                                      << "vault.example/x:9000" << false;
        // A missing port is not filled in with a default for the lookup.
        QTest::newRow("host alone") << "vault.example:9000"
                                    << "vault.example" << false;
    }
    void lookupFollowsTheTypedAddress() {
        QFETCH(QString, pinnedAs);
        QFETCH(QString, lookedUpAs);
        QFETCH(bool, found);
        client::CertificatePins pins;
        pins.trust(pinnedAs, QString::fromLatin1(kFingerprint));
        QCOMPARE(pins.pinned(lookedUpAs), found ? QString::fromLatin1(kFingerprint) : QString());
        // Both lookups must agree: an address has answered privately exactly when a pin is found
        // for it.
        QCOMPARE(pins.answeredPrivately(lookedUpAs), found);
    }

    void trustingAgainReplacesTheFingerprint() {
        client::CertificatePins pins;
        const QString address = QStringLiteral("vault.example:9000");
        QVERIFY(!pins.answeredPrivately(address));
        pins.trust(address, QStringLiteral("11:11"));
        // The host differs from the first call just in case, so it must land on the same entry.
        // Kept as a second entry, it would leave "11:11" to be found below.
        pins.trust(QStringLiteral("VAULT.example:9000"), QStringLiteral("22:22"));
        QCOMPARE(pins.pinned(address), QStringLiteral("22:22"));
    }

  private:
    QString settingsFolder_;
};

ARK_QTEST_MAIN(CertificatePinsTest)
#include "certificate_pins_test.moc"
