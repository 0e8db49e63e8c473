/*
 * Checks how command-line words turn into option values, and how the usage text describes those
 * options. An option table holds pointers to the variables it fills; parseOptions walks the words,
 * writes through the pointers and returns an outcome with an action and an error text. The tests
 * driven by data rows start from newly made variables and compare the outcome first, then the
 * values, which count only if the parse did not fail. The last test compares the usage text as a
 * whole.
 */
#include <QTest>

#include "arkwell/app/options.h"
#include "qtest_suite.h"
#include "ui_common/lock_after_option.h"

using arkwell::Option;
using arkwell::ParseOutcome;
using Action = ParseOutcome::Action;

// Lets Action be a test data column and be fetched again. The macro has to stand outside any
// namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(ParseOutcome::Action)

namespace {

// The list starts with the first option; no program name is put in front.
std::vector<std::string> toArgs(const QStringList& list) {
    std::vector<std::string> args;
    for (const QString& arg : list) args.push_back(arg.toStdString());
    return args;
}

// Parses args with the program's whole option table, which writes into options.
ParseOutcome parseInto(arkwell::ProgramOptions& options, const QStringList& args) {
    // The table points into options, so the caller's object has to live through the parse, and
    // holds the values afterwards.
    return arkwell::parseOptions(arkwell::optionTable(options), toArgs(args));
}

}  // namespace

class OptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // http and tcp show the defaults 8443 and 9000 wherever a row does not set them. In Fail rows
    // they are only filler, as the test returns before comparing them.
    void programOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("tcp");
        QTest::addColumn<QString>("error");

        // A row without an error text expects an empty one, and the test compares that too.
        const auto row = [](const char* name, QStringList args, Action action, int http, int tcp,
                            QString error = {}) {
            QTest::newRow(name) << args << action << http << tcp << error;
        };
        row("defaults", {}, Action::Run, 8443, 9000);
        row("next argument", {"-http", "9443", "-tcp", "9100"}, Action::Run, 9443, 9100);
        row("two dashes and equals", {"--http=9443", "--tcp=9100"}, Action::Run, 9443, 9100);
        // Both forms may share a command line: --tcp takes the next word, -http the part after its
        // equals sign. Zero is accepted as a value.
        row("mixed forms", {"--tcp", "9100", "-http=0"}, Action::Run, 0, 9100);
        // The second value overwrites the first, so tcp ends as 2 and a repeated option is no
        // error.
        row("last one wins", {"-tcp=1", "-tcp=2"}, Action::Run, 8443, 2);
        // Parsing ends at "file". The words behind it are not read, so http keeps 8443 although
        // "-http 1" follows.
        row("stops at a non-option", {"-tcp=9100", "file", "-http", "1"}, Action::Run, 8443, 9100);
        // A lone dash counts as a non-option: http was already set to 1, while "-tcp 2" is never
        // reached.
        row("stops at a lone dash", {"-http", "1", "-", "-tcp", "2"}, Action::Run, 1, 9000);
        row("stops after --", {"--", "-http", "1"}, Action::Run, 8443, 9000);
        // Behind the double dash even an unknown name raises no error, since nothing there is
        // looked at.
        row("ignores what follows --", {"--", "-bogus"}, Action::Run, 8443, 9000);
        row("short help", {"-h"}, Action::Help, 8443, 9000);
        row("long help", {"--help"}, Action::Help, 8443, 9000);
        // Values read before the help option stay written, hence tcp is 1 here.
        row("help after an option", {"-tcp", "1", "-help"}, Action::Help, 8443, 1);
        row("version", {"-version"}, Action::Version, 8443, 9000);
        row("long version", {"--version"}, Action::Version, 8443, 9000);
        // The first of the two decides, as the parse ends there.
        row("version before help", {"--version", "--help"}, Action::Version, 8443, 9000);
        row("version after an option", {"-tcp=1", "--version"}, Action::Version, 8443, 1);
        row("version after --", {"--", "--version"}, Action::Run, 8443, 9000);
        row("word for a number", {"-tcp", "abc"}, Action::Fail, 8443, 9000,
            "invalid value \"abc\" for option -tcp: not an integer");
        // The digits must fill the whole value; 12 is not picked out of "12x". The message shows
        // the option with one dash although two were typed.
        row("number with a tail", {"--http=12x"}, Action::Fail, 8443, 9000,
            "invalid value \"12x\" for option -http: not an integer");
        // An equals sign with nothing behind it gives an empty value, which fails as a number.
        // That is a different error from having no value at all, as in the "missing value" row.
        row("empty value", {"-http="}, Action::Fail, 8443, 9000,
            "invalid value \"\" for option -http: not an integer");
        // 99999999999 is above 2147483647, the largest 32-bit int, and is refused instead of being
        // cut down to fit.
        row("beyond int", {"-tcp", "99999999999"}, Action::Fail, 8443, 9000,
            "invalid value \"99999999999\" for option -tcp: not an integer");
        row("missing value", {"-tcp"}, Action::Fail, 8443, 9000, "option needs a value: -tcp");
        row("unknown option", {"-bogus"}, Action::Fail, 8443, 9000, "unknown option: -bogus");
        // The message names the option alone; the part from the equals sign on is left out.
        row("unknown with value", {"--platform=offscreen"}, Action::Fail, 8443, 9000,
            "unknown option: -platform");
        // A name may have one or two dashes before it. A third makes the word malformed, and the
        // message repeats it as it was typed.
        row("three dashes", {"---http", "1"}, Action::Fail, 8443, 9000,
            "bad option syntax: ---http");
        row("name missing", {"-=1"}, Action::Fail, 8443, 9000, "bad option syntax: -=1");
    }

    void programOptions() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(int, http);
        QFETCH(int, tcp);
        QFETCH(QString, error);

        arkwell::ProgramOptions options;
        const ParseOutcome outcome = parseInto(options, args);
        QCOMPARE(outcome.action, action);
        // Compared before the early return, so that failing rows have their message checked as
        // well.
        QCOMPARE(QString::fromStdString(outcome.error), error);
        if (action == Action::Fail) return;  // values are undefined after a failure
        QCOMPARE(options.http, http);
        QCOMPARE(options.tcp, tcp);
    }

    void headlessOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("megakey");
        QTest::addColumn<int>("tcp");

        QTest::newRow("desktop by default") << QStringList{} << false << "" << 9000;
        QTest::newRow("headless with key and ports")
            << QStringList{"--headless", "--megakey", "/keys/m.bin", "--tcp", "9100"} << true
            << "/keys/m.bin" << 9100;
        // The options may come in any order, and a flag also takes an explicit =true.
        QTest::newRow("equals forms")
            << QStringList{"-megakey=m.bin", "-headless=true"} << true << "m.bin" << 9000;
        // Giving a key does not switch the headless mode on; only its own flag does.
        QTest::newRow("key without headless")
            << QStringList{"-megakey", "m.bin"} << false << "m.bin" << 9000;
    }

    void headlessOptions() {
        QFETCH(QStringList, args);
        QFETCH(bool, headless);
        QFETCH(QString, megakey);
        QFETCH(int, tcp);

        arkwell::ProgramOptions options;
        // Every row here is valid, so there is no column for the action.
        QCOMPARE(parseInto(options, args).action, Action::Run);
        QCOMPARE(options.headless, headless);
        QCOMPARE(QString::fromStdString(options.megakey), megakey);
        QCOMPARE(options.tcp, tcp);
    }

    void tunnelTlsOnlyOption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("tlsOnly");
        QTest::addColumn<int>("tcp");

        QTest::newRow("off by default") << QStringList{} << false << 9000;
        QTest::newRow("one dash") << QStringList{"-tunnel-tls-only"} << true << 9000;
        QTest::newRow("two dashes before a port")
            << QStringList{"--tunnel-tls-only", "--tcp", "9100"} << true << 9100;
        // The later =false undoes the flag set before it, by the same rule that lets the last of
        // two numbers win.
        QTest::newRow("turned off again")
            << QStringList{"-tunnel-tls-only", "--tunnel-tls-only=false"} << false << 9000;
    }

    void tunnelTlsOnlyOption() {
        QFETCH(QStringList, args);
        QFETCH(bool, tlsOnly);
        QFETCH(int, tcp);

        arkwell::ProgramOptions options;
        QCOMPARE(parseInto(options, args).action, Action::Run);
        QCOMPARE(options.tunnelTlsOnly, tlsOnly);
        QCOMPARE(options.tcp, tcp);
    }

    void lockAfterOption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("error");

        QTest::newRow("ten by default") << QStringList{} << Action::Run << 10 << QString();
        // Zero is a valid value and the lowest one allowed.
        QTest::newRow("never") << QStringList{"-lock-after", "0"} << Action::Run << 0 << QString();
        QTest::newRow("one") << QStringList{"--lock-after=1"} << Action::Run << 1 << QString();
        // "-1" is taken as the value although it starts with a dash. It parses as an integer and
        // then fails on the lower bound, so the error says "below 0" and not "unknown option".
        QTest::newRow("negative") << QStringList{"-lock-after", "-1"} << Action::Fail << 10
                                  << "invalid value \"-1\" for option -lock-after: below 0";
        QTest::newRow("not a number")
            << QStringList{"-lock-after=soon"} << Action::Fail << 10
            << "invalid value \"soon\" for option -lock-after: not an integer";
    }

    // The client shares the option, so its table of one behaves as arkwell's does.
    void lockAfterOption() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(int, minutes);
        QFETCH(QString, error);

        // Runs each row twice, first with the whole table and then with lock-after alone, each
        // time on new options so that the first run cannot colour the second.
        for (const bool alone : {false, true}) {
            arkwell::ProgramOptions options;
            // The vector is spelled out so that both branches have the same type. Either table
            // writes into options.lockAfter, which lets one comparison below serve both.
            const auto table = alone ? std::vector<Option>{ui::lockAfterOption(options.lockAfter)}
                                     : arkwell::optionTable(options);
            const ParseOutcome outcome = arkwell::parseOptions(table, toArgs(args));
            QCOMPARE(outcome.action, action);
            QCOMPARE(QString::fromStdString(outcome.error), error);
            // The 10 in the failing rows is not compared.
            if (action == Action::Run) QCOMPARE(options.lockAfter, minutes);
        }
    }

    void uploadReserveOption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<QString>("error");

        // The values are in MiB: 1024 of them make 1 GiB, and the 10240 below makes 10 GiB.
        QTest::newRow("1 GiB by default") << QStringList{} << Action::Run << 1024 << QString();
        QTest::newRow("none") << QStringList{"-upload-reserve", "0"} << Action::Run << 0
                              << QString();
        QTest::newRow("10 GiB") << QStringList{"--upload-reserve=10240"} << Action::Run << 10240
                                << QString();
        // The same lower bound as for lock-after: a dash before the digit does not keep the word
        // from being read as the value.
        QTest::newRow("negative") << QStringList{"-upload-reserve", "-1"} << Action::Fail << 1024
                                  << "invalid value \"-1\" for option -upload-reserve: below 0";
    }

    void uploadReserveOption() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(int, mebibytes);
        QFETCH(QString, error);

        arkwell::ProgramOptions options;
        const ParseOutcome outcome = parseInto(options, args);
        QCOMPARE(outcome.action, action);
        QCOMPARE(QString::fromStdString(outcome.error), error);
        if (action == Action::Run) QCOMPARE(options.uploadReserve, mebibytes);
    }

    // These rows use a small table of one flag and one text option, so they do not depend on which
    // options the program has.
    void flagAndTextOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QString>("name");

        QTest::newRow("defaults") << QStringList{} << Action::Run << false << "none";
        QTest::newRow("flag alone") << QStringList{"--verbose"} << Action::Run << true << "none";
        // A flag leaves the next word alone. "false" is thus a non-option and ends the parse:
        // verbose is true, and "-name x" is never read, so name stays "none".
        QTest::newRow("flag takes no next argument")
            << QStringList{"-verbose", "false", "-name", "x"} << Action::Run << true << "none";
        QTest::newRow("flag with =false")
            << QStringList{"-verbose=false"} << Action::Run << false << "none";
        QTest::newRow("flag with =true")
            << QStringList{"-verbose=true"} << Action::Run << true << "none";
        // The word yes is not accepted as a flag's value. The last two columns are not compared
        // for this row.
        QTest::newRow("flag with a word")
            << QStringList{"-verbose=yes"} << Action::Fail << false << "none";
        QTest::newRow("text as next argument")
            << QStringList{"-name", "/tmp/key.bin"} << Action::Run << false << "/tmp/key.bin";
        // Only the first equals sign divides the word, so "--name=a=b" gives the option name and
        // the text "a=b".
        QTest::newRow("text after equals may hold =")
            << QStringList{"--name=a=b"} << Action::Run << false << "a=b";
        // A text option takes the next word whatever it looks like. Here "-verbose" becomes the
        // name, and the flag itself stays false.
        QTest::newRow("text may look like an option")
            << QStringList{"-name", "-verbose"} << Action::Run << false << "-verbose";
    }

    void flagAndTextOptions() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(bool, verbose);
        QFETCH(QString, name);

        // These starting values are the defaults: an option that is not given leaves its variable
        // as it was, which is what the first row checks.
        bool verboseValue = false;
        std::string nameValue = "none";
        // The type of the pointer decides the kind of option: bool for a flag, std::string for
        // text.
        const std::vector<Option> table{{"verbose", "Say more", &verboseValue},
                                        {"name", "A name", &nameValue}};
        const ParseOutcome outcome = arkwell::parseOptions(table, toArgs(args));
        QCOMPARE(outcome.action, action);
        if (action == Action::Fail) return;
        QCOMPARE(verboseValue, verbose);
        QCOMPARE(QString::fromStdString(nameValue), name);
    }

    // The text is compared in full, in the order of the table, so adding, moving or rewording a
    // program option means changing it here too. Defaults come from the variables as they stand,
    // which is why the options are newly made. A number shows its default even when that is 0, as
    // -keep does, while a flag that is off and an empty text show none.
    void usageListsEveryOptionWithItsDefault() {
        arkwell::ProgramOptions options;
        QCOMPARE(QString::fromStdString(arkwell::usage("arkwell", arkwell::optionTable(options))),
                 QStringLiteral("Usage of arkwell:\n"
                                "  -http int\n"
                                "        HTTPS Port (default 8443)\n"
                                "  -tcp int\n"
                                "        TCP Tunnel Port (default 9000)\n"
                                "  -tunnel-tls-only\n"
                                "        Refuse plain tunnel connections: serve TLS clients "
                                "only\n"
                                "  -upload-reserve int\n"
                                "        MiB of free disk space that tunnel uploads leave in the "
                                "vault's file system (0: none) (default 1024)\n"
                                "  -headless\n"
                                "        Run the server mode without a window, unlocked with "
                                "-megakey\n"
                                "  -megakey string\n"
                                "        Megakey file that unlocks the headless server\n"
                                "  -verify\n"
                                "        Check every file of the vault with -megakey (a "
                                "backup generation: its manifest first), print the problems "
                                "and exit\n"
                                "  -json\n"
                                "        With -verify: print the report as one JSON object\n"
                                "  -audit-checkpoint string\n"
                                "        With -verify: an audit checkpoint noted earlier; rows "
                                "cut after it are reported\n"
                                "  -audit-export\n"
                                "        Write the audit log as CSV with -megakey, checking its "
                                "chain, and exit\n"
                                "  -since string\n"
                                "        With -audit-export: only the rows from this day on "
                                "(YYYY-MM-DD, UTC)\n"
                                "  -backup string\n"
                                "        Add a generation of the vault to this backup folder "
                                "and exit; no -megakey\n"
                                "  -keep int\n"
                                "        With -backup: remove the oldest generations beyond "
                                "this many (0: keep all) (default 0)\n"
                                "  -restore string\n"
                                "        Lay this backup generation out as a vault in -into "
                                "and exit; no -megakey\n"
                                "  -into string\n"
                                "        With -restore: the empty or absent folder the vault "
                                "is restored to\n"
                                "  -protect-levels\n"
                                "        Seal every file under the keys of its level with "
                                "-megakey and exit\n"
                                "  -reseal\n"
                                "        Seal every file of an older key generation anew "
                                "under the newest one with -megakey and exit\n"
                                "  -lock-after int\n"
                                "        Minutes without input before a logged-in session "
                                "locks (0: never) (default 10)\n"
                                "  -mount string\n"
                                "        Mount the files of -user at this folder, read-only, "
                                "and serve it until it is unmounted; no window\n"
                                "  -user string\n"
                                "        With -mount: the account, whose password is asked "
                                "for\n"));

        // The three cases side by side: a flag has no type word and no default, an empty text has
        // only the type word, and a text with content has its default in quotes.
        bool on = false;
        std::string empty;
        std::string path = "key.bin";
        const std::vector<Option> table{
            {"quiet", "Say less", &on}, {"out", "Output", &empty}, {"key", "Key file", &path}};
        QCOMPARE(QString::fromStdString(arkwell::usage("tool", table)),
                 QStringLiteral("Usage of tool:\n"
                                "  -quiet\n"
                                "        Say less\n"
                                "  -out string\n"
                                "        Output\n"
                                "  -key string\n"
                                "        Key file (default \"key.bin\")\n"));
    }
};

// Parsing needs no application object, so this suite runs without one.
ARK_QTEST_APPLESS_MAIN(OptionsTest)
#include "options_test.moc"
