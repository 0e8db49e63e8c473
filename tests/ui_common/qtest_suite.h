#pragma once

// Many QTest classes in one executable: each *_test.cpp registers its class under its file's
// name, and the suite's main runs the class that its first argument names, the remaining
// arguments going to QTest. Replaces QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN, with
// the same application object for each.

#include <QObject>
#include <memory>

namespace qtest_suite {

enum class Application { None, Core, Widgets };

using MakeTest = std::unique_ptr<QObject> (*)();

// Returns true, so that a registration can initialise a namespace-scope constant.
bool add(const char* sourceFile, Application application, MakeTest make);

}  // namespace qtest_suite

#define QTEST_SUITE_ADD(TestClass, application)                                      \
    namespace {                                                                      \
    const bool registered##TestClass = qtest_suite::add(                             \
        __FILE__, application,                                                       \
        []() -> std::unique_ptr<QObject> { return std::make_unique<TestClass>(); }); \
    }

#define ARK_QTEST_MAIN(TestClass) QTEST_SUITE_ADD(TestClass, qtest_suite::Application::Widgets)
#define ARK_QTEST_GUILESS_MAIN(TestClass) QTEST_SUITE_ADD(TestClass, qtest_suite::Application::Core)
#define ARK_QTEST_APPLESS_MAIN(TestClass) QTEST_SUITE_ADD(TestClass, qtest_suite::Application::None)
