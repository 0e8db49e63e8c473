/*
 * Searches the process's own writable mappings for a text, reading them through /proc/self/mem in
 * chunks of one mebibyte. memoryHoldsAscii does the search; memoryScanFault tests it by planting a
 * random marker in two kinds of heap block, expecting a hit, wiping the block and expecting none.
 * The text stays UTF-16 throughout, because a byte copy made for the search would itself be found.
 */
#include "memory_scan.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The caller guarantees that text.size() bytes can be read at this address. Each character is cut
// to one byte, so text has to be ASCII.
bool holdsAt(const char* at, QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (at[i] != char(text[i].unicode())) return false;
    }
    return true;
}

// Letters drawn at run time, so that no copy sits in the binary; held as UTF-16 only.
QString randomMarker(const char* kind) {
    QString marker = QStringLiteral("planted-%1-").arg(QLatin1StringView(kind));
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < 32; ++i) marker += QChar(u'a' + random->bounded(26));
    return marker;
}

// Writes marker's ASCII bytes into block one character at a time: the only byte copy there is.
void plant(char* block, QStringView marker) {
    for (qsizetype i = 0; i < marker.size(); ++i) block[i] = char(marker[i].unicode());
}

// Empty when the scan finds the marker planted in block and not once it is wiped.
QByteArray controlOf(const char* where, char* block, QStringView marker) {
    plant(block, marker);
    if (!memoryHoldsAscii(marker)) {
        return QByteArray("the memory scan misses a secret planted in ") + where +
               "; a scan that finds no secret proves nothing";
    }
    // Unlike a plain memset, this call is not dropped by the compiler when the block is not read
    // afterwards.
    explicit_bzero(block, std::size_t(marker.size()));
    if (memoryHoldsAscii(marker)) {
        return QByteArray("the memory scan still finds a secret wiped from ") + where;
    }
    return {};
}

}  // namespace

bool memoryHoldsAscii(QStringView text) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Aborts instead of returning false, which would read as "nothing found". An empty text would
    // also make the overlap below wrap around.
    if (!maps.open(QIODevice::ReadOnly) || text.isEmpty()) qFatal("cannot scan memory");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) qFatal("cannot open /proc/self/mem");
    std::vector<char> chunk(std::size_t(1) << 20);
    // Consecutive chunks share this many bytes, so a match across a boundary is seen whole. For 44
    // characters it is 43, and a full chunk of 1048576 bytes advances by 1048533.
    const auto overlap = std::size_t(text.size()) - 1;
    bool found = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("rw")) continue;
        const QList<QByteArray> range = fields[0].split('-');
        const std::uintptr_t end = range.value(1).toULongLong(nullptr, 16);
        for (std::uintptr_t from = range[0].toULongLong(nullptr, 16); !found && from < end;) {
            const std::size_t want = std::min<std::size_t>(chunk.size(), end - from);
            const ssize_t got = ::pread(mem, chunk.data(), want, off_t(from));
            if (got <= 0) break;
            const auto size = std::size_t(got);
            for (std::size_t i = 0; !found && i + std::size_t(text.size()) <= size; ++i) {
                // The scan buffer itself holds whatever it last read.
                const std::uintptr_t address = from + i;
                const auto buffer = reinterpret_cast<std::uintptr_t>(chunk.data());
                if (address >= buffer && address < buffer + chunk.size()) continue;
                found = holdsAt(chunk.data() + i, text);
            }
            // A piece this short cannot hold the text, and going on would not move forward. The
            // loop usually ends here, on the last 43 bytes of a mapping in that example.
            if (size <= overlap) break;
            from += size - overlap;
        }
        if (found) break;
    }
    ::close(mem);
    return found;
}

QByteArray memoryScanFault() {
    const QString cxxMarker = randomMarker("new");
    const auto cxxBlock = std::make_unique<char[]>(std::size_t(4096));
    QByteArray fault = controlOf("a C++ heap block", cxxBlock.get(), cxxMarker);
    if (!fault.isEmpty()) return fault;

    const QString qtMarker = randomMarker("qt");
    QByteArray qtBlock(qtMarker.size(), '\0');
    return controlOf("a Qt byte array", qtBlock.data(), qtMarker);
}
