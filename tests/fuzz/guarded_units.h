#pragma once

// Wide units placed flush against an inaccessible page, so that reading one
// unit past them faults even inside the C library, where AddressSanitizer
// does not look: std::wstring_view::find compares through wmemcmp, which it
// does not intercept.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

class GuardedUnits {
public:
    explicit GuardedUnits(std::wstring_view units) : size_(units.size()) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = size_ * sizeof(wchar_t);
        const std::size_t dataBytes = (bytes + page - 1) / page * page;
        mappedBytes_ = dataBytes + page;
        mapping_ = static_cast<char*>(mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mapping_ == MAP_FAILED) std::abort();
        char* const guard = mapping_ + dataBytes;
        if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
        units_ = reinterpret_cast<wchar_t*>(guard) - size_;
        std::copy(units.begin(), units.end(), units_);
    }
    ~GuardedUnits() { munmap(mapping_, mappedBytes_); }
    GuardedUnits(const GuardedUnits&) = delete;
    GuardedUnits& operator=(const GuardedUnits&) = delete;

    std::wstring_view View() const { return std::wstring_view(units_, size_); }

private:
    std::size_t size_;
    std::size_t mappedBytes_ = 0;
    char* mapping_ = nullptr;
    wchar_t* units_ = nullptr;
};
