#pragma once

namespace headless {

// Blocks SIGINT and SIGTERM in the calling thread. Call it in main before any thread starts, so
// every later thread inherits the mask and the signals reach only the shutdown task.
void blockShutdownSignals();

// Starts the shutdown task: it waits for SIGINT or SIGTERM, logs the shutdown to the console log,
// stops the network services and ends the process with status 0.
void startShutdownTask();

}  // namespace headless
