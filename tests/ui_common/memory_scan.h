#pragma once

#include <QByteArray>
#include <QStringView>

// Whether the ASCII bytes of text lie anywhere in this process's writable memory, freed blocks
// included. It makes no byte copy of text itself, so it can look for leftovers of a secret.
[[nodiscard]] bool memoryHoldsAscii(QStringView text);

// The positive control of a scan for leftovers, which proves nothing unless it would have found
// them: plants a marker drawn at run time in a C++ heap block and one in a Qt byte array (the C
// heap), checks that memoryHoldsAscii finds each while it lives and no longer finds it once it is
// wiped. Returns what went wrong, or an empty array when the scan can be trusted.
[[nodiscard]] QByteArray memoryScanFault();

// Fails the test when the scan misses a planted secret. Run it after the scans for leftovers and
// before asserting what they found: the blocks it takes could otherwise cover a leftover.
#define VERIFY_MEMORY_SCAN_FINDS_SECRETS()                    \
    do {                                                      \
        const QByteArray scanFault = memoryScanFault();       \
        QVERIFY2(scanFault.isEmpty(), scanFault.constData()); \
    } while (false)

// Under AddressSanitizer the scan says nothing: freed blocks wait unwiped in its quarantine, the
// wiped heap gives way to its allocator, and its shadow spans terabytes of writable mappings.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryScansApply = false;
#else
inline constexpr bool kMemoryScansApply = true;
#endif
inline constexpr const char* kNoMemoryScanReason = "AddressSanitizer owns the heap here";
