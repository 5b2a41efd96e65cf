#pragma once

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>

namespace bovira::test {

// Limits the size of every file this process writes, like a disk or a quota
// that is full, until it goes out of scope: a write past the limit is cut
// short, and the next one fails with EFBIG. The signal the system would end
// the process with is ignored from then on, as the program does at start.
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
};

} // namespace bovira::test
#endif
