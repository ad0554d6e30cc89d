// Thread starts that fail on purpose; included by one file of a test program. While ThreadStartFails
// is set, every thread start of the program fails with that error number, or runs out of memory at -1.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <new>

std::atomic<int> ThreadStartFails{0};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                              void* arg) {
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<TCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    const int error = ThreadStartFails.load();
    if (error < 0) throw std::bad_alloc();
    return error != 0 ? error : create(thread, attr, body, arg);
}
