#pragma once

#include <ostream>

#include "core/catalogue/database.h"

namespace headless {

// Takes this process's share of the vault's storage folder until the process is gone, clearing
// what an interrupted import or upload left when no other process is working there. Tells the
// console, one line each, what it removed, the containers no catalogue entry names and any
// failure; a failure leaves the folder untouched and the program running.
void claimStorage(ark::DBManager& db, std::ostream& console);

}  // namespace headless
