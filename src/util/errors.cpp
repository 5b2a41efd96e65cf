/*
 * Keeps each message as UTF-8 bytes beside the text, so the pointer from what() stays valid while
 * the exception lives.
 */
#include "util/errors.h"

namespace bovira {

BoviraException::BoviraException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const BoviraException *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace bovira
