/*
 * Converts typed text to ark::SecretBytes and views such bytes as text; the view owns nothing and
 * is valid only while the bytes live unchanged.
 */
#include "ui_common/typed_secret.h"

#include <QByteArray>
#include <cstdint>

namespace ui {

ark::SecretBytes utf8Secret(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    ark::SecretBytes secret(utf8.cbegin(), utf8.cend());
    // utf8 alone holds its buffer, so data() makes no new copy and the wipe meets the very bytes
    // copied above.
    ark::SecureZero({reinterpret_cast<std::uint8_t*>(utf8.data()), std::size_t(utf8.size())});
    return secret;
}

std::string_view asText(const ark::SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace ui
