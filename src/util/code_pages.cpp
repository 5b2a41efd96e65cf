/*
 * Brings the pages of the loaded file holding this code into memory ahead of use. mapOwnCode walks
 * the loaded objects, collects the readable, non-writable segments of the one containing its own
 * address, and asks the system to populate them, touching each page itself where that request is
 * unknown. The background variant queues this work on the global pool once. Outside Linux nothing
 * is mapped and the result is 0.
 */
#include "util/code_pages.h"

#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <cerrno>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

// Linux 5.14 and later; older headers lack the name.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#endif

namespace bovira::code {

#if defined(__linux__)
namespace {

struct Range
{
    std::uintptr_t begin;
    std::uintptr_t end;
};

struct Search
{
    std::uintptr_t marker;
    std::vector<Range> ranges;
};

// Finds the loaded file whose executable segment holds `marker`, and takes
// its segments that are neither writable nor past the file (.bss).
int findOwnObject(dl_phdr_info *info, std::size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    bool holdsMarker = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        // Segment addresses are relative to where the object was loaded, so the load base is added
        // before comparing.
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (search->marker >= begin && search->marker < begin + segment.p_memsz)
            holdsMarker = true;
    }
    // Returning 0 lets dl_iterate_phdr go on to the next object; the 1 at the end stops it once
    // the right one is found.
    if (!holdsMarker)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || (segment.p_flags & PF_R) == 0)
            continue;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        search->ranges.push_back({begin, begin + segment.p_filesz});
    }
    return 1;
}

} // namespace

std::size_t mapOwnCode()
{
    Search search{reinterpret_cast<std::uintptr_t>(&mapOwnCode), {}};
    dl_iterate_phdr(findOwnObject, &search);
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::size_t mapped = 0;
    for (const Range &range : search.ranges) {
        if (range.end <= range.begin)
            continue;
        // madvise needs a page-aligned start, so the range is widened to whole pages. With
        // 4096-byte pages, 0x1234 to 0x2100 becomes 0x1000 to 0x3000, and 8192 bytes are counted.
        const std::uintptr_t begin = range.begin & ~(page - 1);
        const std::uintptr_t end = (range.end + page - 1) & ~(page - 1);
        if (madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_READ) != 0) {
            // Only EINVAL leads to reading by hand; after another error the range is skipped and
            // left out of the total.
            if (errno != EINVAL)
                continue;
            // A system without the request: reading a byte of each page maps it.
            const volatile unsigned char *bytes = reinterpret_cast<const volatile unsigned char *>(begin);
            unsigned char sink = 0;
            for (std::uintptr_t offset = 0; offset < end - begin; offset += page)
                sink ^= bytes[offset];
            (void)sink;
        }
        mapped += end - begin;
    }
    return mapped;
}

#else

std::size_t mapOwnCode()
{
    return 0;
}

#endif

void mapOwnCodeInBackground()
{
    static std::atomic<bool> started{false};
    // exchange sets the flag and returns its old value in one step, so of several simultaneous
    // callers just one queues the work.
    if (started.exchange(true))
        return;
    QThreadPool::globalInstance()->start([] { mapOwnCode(); });
}

} // namespace bovira::code
