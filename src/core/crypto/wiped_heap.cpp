// Linked into the programs only. Every block that C++ code gives back to the heap is wiped
// first: our own secrets live in wiping types, and this catches the copies libraries make where
// no type of ours reaches, such as the JSON lexer's record of the token it reads, which holds a
// password while a login request is parsed. The sanitizers bring allocators of their own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <malloc.h>
#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <new>

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    explicit_bzero(block, malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

#endif
