#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ark {

// A string whose heap blocks are wiped when they are given back.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Text that holds a secret: a password, a decrypted message, the Base64 of file data. Every copy is
// wiped when destroyed or moved from, a short text kept inside the object itself included.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    // Takes the storage over without a copy.
    [[nodiscard]] static SecretText adopt(SecretString&& text) noexcept {
        SecretText adopted;
        adopted.text_ = std::move(text);
        return adopted;
    }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    operator std::string_view() const noexcept { return text_; }
    [[nodiscard]] std::string_view view() const noexcept { return text_; }
    [[nodiscard]] std::size_t size() const noexcept { return text_.size(); }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }

    void reserve(std::size_t capacity) { text_.reserve(capacity); }
    void append(std::string_view text) { text_.append(text); }
    // Makes the text size characters long and gives them out to be written in place.
    [[nodiscard]] std::span<std::uint8_t> writableBytes(std::size_t size) {
        text_.resize(size);
        return {reinterpret_cast<std::uint8_t*>(text_.data()), text_.size()};
    }

    friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

  private:
    void wipe() noexcept {
        SecureZero({reinterpret_cast<std::uint8_t*>(text_.data()), text_.capacity()});
        text_.clear();
    }

    SecretString text_;
};

}  // namespace ark
