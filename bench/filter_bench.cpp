// Filtering a file list of 10,000 rows as a name is typed and erased, one keystroke at a time,
// through the proxy both programs use and the desktop's list view; against a bare case-insensitive
// scan of the same names, in the same run. The goal: under 50 ms per keystroke.
//
//   filter_bench [rounds]     (default 20)

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arkwell/dashboard/file_list_model.h"
#include "arkwell/dashboard/file_list_view.h"
#include "bench_timing.h"
#include "ui_common/file_filter_proxy.h"

namespace {

constexpr int kRows = 10000;
constexpr double kGoalMs = 50.0;
const char* const kTyped = "report_0";

std::vector<ark::FileRecord> catalogue() {
    const char* const stems[] = {"report_", "Notes-", "photo ", "budget.", "REPORT-draft"};
    const char* const extensions[] = {".pdf", ".txt", ".png", ".xlsx"};
    std::vector<ark::FileRecord> files;
    files.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        ark::FileRecord file;
        file.ID = kRows - i;
        file.OriginalName = std::string(stems[i % 5]) + std::to_string(i) + extensions[i % 4];
        file.FileSize = std::int64_t(i) * 977;
        file.MinAccessLevel = 1 + i % 10;
        file.AddedAt = "2025-01-31T09:15:02Z";
        files.push_back(std::move(file));
    }
    return files;
}

// The texts of typing kTyped letter by letter and erasing it again.
std::vector<QString> keystrokes() {
    const QString typed = QString::fromLatin1(kTyped);
    std::vector<QString> texts;
    for (qsizetype n = 1; n <= typed.size(); ++n) texts.push_back(typed.left(n));
    for (qsizetype n = typed.size() - 1; n >= 0; --n) texts.push_back(typed.left(n));
    return texts;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "filter_bench: rounds must be 1 or more\n");
        return 1;
    }

    const std::vector<ark::FileRecord> files = catalogue();
    arkwell::FileListModel model(files, nullptr);
    ui::FileFilterProxy shown;
    shown.setSourceModel(&model);
    arkwell::FileListView view(&shown);
    view.resize(600, 400);
    view.show();
    QApplication::processEvents();

    const std::vector<QString> texts = keystrokes();
    std::vector<double> proxyTimes;
    std::vector<double> scanTimes;
    std::size_t kept = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : texts) {
            proxyTimes.push_back(ark::bench::secondsOf([&] {
                shown.setNameFilter(text);
                QApplication::processEvents();
            }));
            scanTimes.push_back(ark::bench::secondsOf([&] {
                // The bare work: each name made from the catalogue's text and searched once.
                kept = 0;
                for (const ark::FileRecord& file : files) {
                    kept += QString::fromStdString(file.OriginalName)
                                .contains(text, Qt::CaseInsensitive);
                }
            }));
            if (std::size_t(shown.rowCount()) != kept) {
                std::fprintf(stderr, "filter_bench: proxy shows %d rows, scan found %zu\n",
                             shown.rowCount(), kept);
                return 1;
            }
        }
    }

    const double proxyMs = ark::bench::median(proxyTimes) * 1e3;
    const double scanMs = ark::bench::median(scanTimes) * 1e3;
    double worstMs = 0;
    for (double seconds : proxyTimes) worstMs = std::max(worstMs, seconds * 1e3);
    std::printf("%d rows; %zu keystrokes per round, %d rounds\n", kRows, texts.size(), rounds);
    std::printf("%-34s %8.2f ms\n", "bare scan, median", scanMs);
    std::printf("%-34s %8.2f ms  %.2f x bare scan\n", "proxy and view, median", proxyMs,
                proxyMs / scanMs);
    std::printf("%-34s %8.2f ms\n", "proxy and view, slowest", worstMs);
    std::printf("goal: under %.0f ms per keystroke: %s\n", kGoalMs,
                worstMs < kGoalMs ? "PASS" : "MISS");
    return 0;
}
