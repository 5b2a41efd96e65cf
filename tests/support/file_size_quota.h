#pragma once

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>

namespace bovira::test {

// Limits the size of every file this process writes, like a disk or a quota
// that is full, until it goes out of scope: a write past the limit is cut
// short, and the next one fails with EFBIG.
class FileSizeQuota
{
public:
    explicit FileSizeQuota(rlim_t bytes);
    ~FileSizeQuota();
    FileSizeQuota(const FileSizeQuota &) = delete;
    FileSizeQuota &operator=(const FileSizeQuota &) = delete;

    // The system's text for a write refused so ("File too large").
    static QString refusal();

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace bovira::test
#endif
