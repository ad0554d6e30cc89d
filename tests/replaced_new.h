// The replaceable forms of new, all through TestAllocate(size, caller) (which the including file defines
// first and which throws std::bad_alloc; caller is where new was called from), and the forms of delete paired with them, so that a sanitizer sees
// malloc and free on both sides. Included by one file of a program.
#pragma once

#include <cstdlib>
#include <new>

void* operator new(std::size_t n) {
    return TestAllocate(n, __builtin_return_address(0));
}
void* operator new[](std::size_t n) {
    return TestAllocate(n, __builtin_return_address(0));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return TestAllocate(n, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return TestAllocate(n, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
