/*
 * Adds up the files done and to do over batches that may overlap, each counted under its own
 * handle from begin until end.
 */
#include "arkwell/dashboard/import_progress.h"

namespace arkwell {

int ImportProgress::begin(int total) {
    const int batch = next_++;
    batches_[batch] = Batch{0, total};
    emit changed();
    return batch;
}

void ImportProgress::fileDone(int batch) {
    const auto found = batches_.find(batch);
    // A report for a batch that has already ended is ignored.
    if (found == batches_.end()) return;
    ++found->second.done;
    emit changed();
}

void ImportProgress::end(int batch) {
    // An ended batch leaves both sums: with batches at 3 of 10 and 2 of 2, ending the second turns
    // 5 of 12 into 3 of 10.
    if (batches_.erase(batch) > 0) emit changed();
}

int ImportProgress::done() const {
    int sum = 0;
    for (const auto& [handle, batch] : batches_) sum += batch.done;
    return sum;
}

int ImportProgress::total() const {
    int sum = 0;
    for (const auto& [handle, batch] : batches_) sum += batch.total;
    return sum;
}

}  // namespace arkwell
