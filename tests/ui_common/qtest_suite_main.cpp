/*
 * Collects the test classes that register themselves during static initialisation, then runs the
 * one that the command line names. main looks the name up, drops it from the arguments and hands
 * the rest to run, which creates the application object the entry asks for before it makes the
 * test. A missing or unknown name prints the list and exits with 2.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qtest_suite.h"

namespace {

struct Entry {
    qtest_suite::Application application;
    qtest_suite::MakeTest make;
};

// Keyed by the source file's name without its extension, which is also the name ctest gives it.
std::map<std::string, Entry>& registry() {
    // Built on first use, so registrations from other source files find it ready in whatever order
    // they run.
    static std::map<std::string, Entry> entries;
    return entries;
}

int listTests(const char* program) {
    std::fprintf(stderr, "usage: %s <test> [QTest arguments]\ntests:\n", program);
    for (const auto& [name, entry] : registry()) std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
}

int run(const Entry& entry, int argc, char** argv) {
    switch (entry.application) {
        case qtest_suite::Application::Widgets: {
            // The application comes first because a test may have widgets as members; being
            // declared later, the test is also destroyed first.
            QApplication app(argc, argv);
            app.setAttribute(Qt::AA_Use96Dpi, true);
            const auto test = entry.make();
            return QTest::qExec(test.get(), argc, argv);
        }
        case qtest_suite::Application::Core: {
            QCoreApplication app(argc, argv);
            const auto test = entry.make();
            return QTest::qExec(test.get(), argc, argv);
        }
        case qtest_suite::Application::None:
            break;
    }
    const auto test = entry.make();
    return QTest::qExec(test.get(), argc, argv);
}

}  // namespace

bool qtest_suite::add(const char* sourceFile, Application application, MakeTest make) {
    // "tests/a/list_test.cpp" gives "list_test", so a file of that name in another folder collides
    // and aborts.
    const auto name = std::filesystem::path(sourceFile).stem().string();
    if (!registry().emplace(name, Entry{application, make}).second) {
        std::fprintf(stderr, "qtest_suite: two test classes in files named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) return listTests(argv[0]);
    const auto found = registry().find(argv[1]);
    if (found == registry().end()) return listTests(argv[0]);
    // QTest sees the program name and the arguments after the test's name.
    std::vector<char*> arguments{argv[0]};
    // {"suite", "list_test", "-v2"} becomes {"suite", "-v2"} with a count of 2; the closing null
    // is not counted.
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    return run(found->second, count, arguments.data());
}
