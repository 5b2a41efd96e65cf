/*
 * Lowers the process's soft file size limit on construction and puts the saved limits back on
 * destruction.
 */
#include "support/file_size_quota.h"

#include "util/checked_file.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>

namespace bovira::test {

FileSizeQuota::FileSizeQuota(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // As the program itself does at start.
    ignoreFileSizeSignal();
    rlimit limited = m_saved;
    // Only the soft limit drops: an unprivileged process could not raise a lowered hard limit
    // again.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeQuota::~FileSizeQuota()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
}

QString FileSizeQuota::refusal()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

} // namespace bovira::test
#endif
