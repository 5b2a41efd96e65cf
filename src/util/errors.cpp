#include "util/errors.h"

namespace bovira {

BoviraException::BoviraException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

} // namespace bovira
