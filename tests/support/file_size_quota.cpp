#include "support/file_size_quota.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>

namespace bovira::test {

FileSizeQuota::FileSizeQuota(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = m_saved;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeQuota::~FileSizeQuota()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
}

QString FileSizeQuota::refusal()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

} // namespace bovira::test
#endif
