/*
 * Limits simultaneous uploads with one process-wide semaphore: take() tries for a place without
 * waiting, and the slot's destructor gives it back.
 */
#include "server/upload_slots.h"

#include <semaphore>

namespace ark {

namespace {
// Never destroyed: sessions may outlive main().
std::counting_semaphore<kMaxUploadsAtOnce>& freeSlots() {
    static auto* slots = new std::counting_semaphore<kMaxUploadsAtOnce>(kMaxUploadsAtOnce);
    return *slots;
}
}  // namespace

std::string uploadsBusyError() {
    return "The server is receiving " + std::to_string(kMaxUploadsAtOnce) +
           " uploads at once, as many as it takes. Upload again once one of them has finished.";
}

std::optional<UploadSlot> UploadSlot::take() {
    if (!freeSlots().try_acquire()) return std::nullopt;
    return UploadSlot();
}

UploadSlot::~UploadSlot() {
    // Moving a slot clears held_ in the old one, so a place is released just once.
    if (held_) freeSlots().release();
}

}  // namespace ark
