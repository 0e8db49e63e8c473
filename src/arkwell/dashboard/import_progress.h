#pragma once

#include <QObject>
#include <map>

namespace arkwell {

// Files done of files to do, over every batch import running. Lives on the UI thread; tasks
// report to it through runOnUI.
class ImportProgress final : public QObject {
    Q_OBJECT

  public:
    // A batch of total files begins; returns its handle.
    int begin(int total);
    void fileDone(int batch);
    void end(int batch);

    [[nodiscard]] bool running() const { return !batches_.empty(); }
    [[nodiscard]] int done() const;
    [[nodiscard]] int total() const;

  signals:
    void changed();

  private:
    struct Batch {
        int done = 0;
        int total = 0;
    };
    std::map<int, Batch> batches_;
    int next_ = 0;
};

}  // namespace arkwell
